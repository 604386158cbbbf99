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
   Kelvo::Ref<Ovrel::Any> held;
   if (const Ovrel::Primitive<std::string>* id = Find(context, held))
      out.assign(id->GetValue());
   else
      out.clear();
}

// The context's operation id, made and added when it has none (or an empty
// one); "" without a context. held keeps the returned text alive.
const std::string& Ensure(Ovrel::RequestContext* context, Kelvo::Ref<Ovrel::Any>& held) {
   static const std::string none;
   if (!context) return none;
   if (const Ovrel::Primitive<std::string>* id = Find(context, held)) return id->GetValue();
   auto* made = new Ovrel::Primitive<std::string>(NewOpId());
   held = made;
   context->Set(Key(), made);
   return made->GetValue();
}
}  // namespace

void OpIdOnStack::AddOpIdIfMissing(Ovrel::RequestContext* context) {
   Kelvo::Ref<Ovrel::Any> held;
   Ensure(context, held);
}

std::string OpIdOnStack::EnsureOpId(Ovrel::RequestContext* context) {
   Kelvo::Ref<Ovrel::Any> held;
   return Ensure(context, held);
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
   tCurrent.assign(Ensure(context, held));
}

OpIdOnStack::~OpIdOnStack() {
   if (_active) tCurrent = _previous;
}

}  // namespace PyCppOvrel
