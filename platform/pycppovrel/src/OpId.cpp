#include "PyCppOvrel/OpId.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <random>

#include "Ovrel/Primitive.h"

namespace PyCppOvrel {

namespace {
thread_local std::string tCurrent;

std::string NewOpId() {
   static std::atomic<uint64_t> counter{std::random_device{}()};
   char buf[32];
   std::snprintf(buf, sizeof buf, "op-%016" PRIx64, counter.fetch_add(1, std::memory_order_relaxed));
   return buf;
}

std::string Read(Ovrel::RequestContext* context) {
   if (!context) return std::string();
   Kelvo::Ref<Ovrel::Any> v = context->Get(OpIdOnStack::kKey);
   auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(v.get());
   return s ? s->GetValue() : std::string();
}

// The same into a string whose capacity is reused.
void ReadInto(Ovrel::RequestContext* context, std::string& out) {
   Kelvo::Ref<Ovrel::Any> v = context ? context->Get(OpIdOnStack::kKey) : nullptr;
   auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(v.get());
   if (s)
      out.assign(s->GetValue());
   else
      out.clear();
}
}  // namespace

std::string OpIdOnStack::EnsureOpId(Ovrel::RequestContext* context) {
   std::string id = Read(context);
   if (!id.empty() || !context) return id;
   id = NewOpId();
   context->Set(kKey, new Ovrel::Primitive<std::string>(id));
   return id;
}

const std::string& OpIdOnStack::Current() { return tCurrent; }

OpIdOnStack::OpIdOnStack(Ovrel::RequestContext* context, bool makeCurrent) {
   if (!makeCurrent) return;
   _active = true;
   _previous = tCurrent;
   ReadInto(context, tCurrent);
}

OpIdOnStack::~OpIdOnStack() {
   if (_active) tCurrent = _previous;
}

}  // namespace PyCppOvrel
