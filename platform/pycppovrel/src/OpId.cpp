#include "PyCppOvrel/OpId.h"

#include <atomic>
#include <cstdint>
#include <random>

#include "Ovrel/Primitive.h"

namespace PyCppOvrel {

namespace {
thread_local std::string tCurrent;

std::string NewOpId() {
   static std::atomic<uint64_t> counter{std::random_device{}()};
   uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
   std::string id = "op-0000000000000000";  // 16 lowercase hex digits
   for (size_t at = id.size(); n != 0; n >>= 4) id[--at] = "0123456789abcdef"[n & 0xf];
   return id;
}

const std::string& Key() {
   static const std::string key(OpIdOnStack::kKey);
   return key;
}

// The context's operation id, or null when it has none (or an empty one).
const Ovrel::Primitive<std::string>* Find(Ovrel::RequestContext* context, Kelvo::Ref<Ovrel::Any>& held) {
   if (!context) return nullptr;
   held = context->Get(Key());
   auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(held.get());
   return s && !s->GetValue().empty() ? s : nullptr;
}

// The context's operation id ("" when it has none) into a string whose capacity is reused.
void ReadInto(Ovrel::RequestContext* context, std::string& out) {
   Kelvo::Ref<Ovrel::Any> v = context ? context->Get(Key()) : nullptr;
   auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(v.get());
   if (s)
      out.assign(s->GetValue());
   else
      out.clear();
}
}  // namespace

void OpIdOnStack::AddOpIdIfMissing(Ovrel::RequestContext* context) {
   Kelvo::Ref<Ovrel::Any> held;
   if (!context || Find(context, held)) return;
   context->Set(Key(), new Ovrel::Primitive<std::string>(NewOpId()));
}

std::string OpIdOnStack::EnsureOpId(Ovrel::RequestContext* context) {
   AddOpIdIfMissing(context);
   Kelvo::Ref<Ovrel::Any> held;
   const Ovrel::Primitive<std::string>* id = Find(context, held);
   return id ? id->GetValue() : std::string();
}

const std::string& OpIdOnStack::Current() { return tCurrent; }

OpIdOnStack::OpIdOnStack(Ovrel::RequestContext* context, bool makeCurrent) {
   if (!makeCurrent) return;
   _active = true;
   _previous = tCurrent;
   ReadInto(context, tCurrent);
}

OpIdOnStack::OpIdOnStack(Ovrel::RequestContext* context, EnsureAndMakeCurrent) : _active(true), _previous(tCurrent) {
   Kelvo::Ref<Ovrel::Any> held;
   if (const Ovrel::Primitive<std::string>* id = Find(context, held)) {
      tCurrent.assign(id->GetValue());
   } else if (context) {
      std::string made = NewOpId();
      tCurrent.assign(made);
      context->Set(Key(), new Ovrel::Primitive<std::string>(std::move(made)));
   } else {
      tCurrent.clear();
   }
}

OpIdOnStack::~OpIdOnStack() {
   if (_active) tCurrent = _previous;
}

}  // namespace PyCppOvrel
