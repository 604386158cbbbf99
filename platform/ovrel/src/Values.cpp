/*
 * Implements equality, diffs and type lookup for boolean primitives, arrays and managed object
 * references, plus shared boolean instances and lazy creation of array members. Array types come
 * from the item type's GetArrayType. Each diff adds the whole prefix once when the values differ.
 * Managed object references compare by type name, id and server id.
 */
#include <cstring>
#include <mutex>

#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {
// Never released: shared by every thread for the life of the process.
Primitive<bool>* MakeShared(bool v) {
   auto* p = new Primitive<bool>(v);
   p->IncRef();
   return p;
}
}  // namespace

Primitive<bool>* Primitive<bool>::Factory::sTrue = MakeShared(true);
Primitive<bool>* Primitive<bool>::Factory::sFalse = MakeShared(false);

Type* Primitive<bool>::_GetType() const { return GetNoType<bool>(); }

bool Primitive<bool>::_IsEqual(const Any* other, bool) const {
   auto* o = dynamic_cast<const Primitive<bool>*>(other);
   // A value that is not a boolean primitive is thrown as a type mismatch, whereas the array
   // comparisons below answer false.
   if (!o) ThrowMismatch(typeid(Primitive<bool>), other);
   return _value == o->_value;
}

void Primitive<bool>::_DiffProperties(const Any* other, const std::string& prefix,
                                      PropertyDiffSet& diffs) const {
   // Any inequality adds the prefix itself rather than a sub-path.
   if (!_IsEqual(other, false)) diffs.Add(prefix);
}

bool ArrayImplDetail<int, false>::_IsEqual(const std::vector<int32_t>& values, const Any* other) {
   auto* o = dynamic_cast<const Array<int>*>(other);
   if (!o) return false;
   const auto& theirs = o->GetValues();
   if (values.size() != theirs.size()) return false;
   // Empty vectors are answered before memcmp because their data pointers may be null.
   if (values.empty()) return true;
   // Byte comparison works for int32_t, which has no padding; three elements compare 12 bytes.
   return std::memcmp(values.data(), theirs.data(), values.size() * sizeof(int32_t)) == 0;
}

Type* Array<int>::_GetType() const {
   Type* t = GetNoType<int32_t>();
   // Yields null when the item type is not registered.
   return t ? t->GetArrayType() : nullptr;
}

Type* Array<int64_t>::_GetType() const {
   Type* t = GetNoType<int64_t>();
   return t ? t->GetArrayType() : nullptr;
}

bool Array<int64_t>::_IsEqual(const Any* other, bool) const {
   auto* o = dynamic_cast<const Array<int64_t>*>(other);
   return o && _values == o->_values;
}

Type* Array<std::string>::_GetType() const {
   Type* t = GetNoType<std::string>();
   return t ? t->GetArrayType() : nullptr;
}

bool Array<std::string>::_IsEqual(const Any* other, bool) const {
   auto* o = dynamic_cast<const Array<std::string>*>(other);
   return o && _values == o->_values;
}

DataArrayBase::DataArrayBase(const DataArrayBase& other) : Collection(other) {
   _elements.reserve(other._elements.size());
   // Each element is cloned rather than shared, and null elements stay null.
   for (const auto& e : other._elements) _elements.emplace_back(e ? e->_Clone() : nullptr);
}

Type* DataArrayBase::_GetType() const {
   Type* item = _GetItemType();
   return item ? item->GetArrayType() : nullptr;
}

bool DataArrayBase::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = dynamic_cast<const DataArrayBase*>(other);
   // A non-array value or a different length is unequal without comparing elements.
   if (!o || o->_elements.size() != _elements.size()) return false;
   // Data objects and faults answer unequal for another class themselves;
   // other elements are checked here first.
   Type* item = _GetItemType();
   // An unknown item type gives kind 0, which turns the class check on.
   uint32_t kind = item ? item->GetKind() : 0;
   bool checkClass = kind != kKindData && kind != kKindFault;
   const Kelvo::Ref<Any>* as = _elements.data();
   const Kelvo::Ref<Any>* bs = o->_elements.data();
   const size_t n = _elements.size();
   for (size_t i = 0; i < n; ++i) {
      const Any* a = as[i].get();
      const Any* b = bs[i].get();
      // Identical pointers, including two nulls, count as equal.
      if (a == b) continue;
      if (!a || !b) return false;
      if (checkClass && typeid(*a) != typeid(*b)) {
         // Elements of different classes are compared through AreEqualAnysInt instead of their own
         // _IsEqual.
         if (!AreEqualAnysInt(a, b, 0, partialMatch)) return false;
         continue;
      }
      if (!a->_IsEqual(b, partialMatch)) return false;
   }
   return true;
}

void DataArrayBase::_DiffProperties(const Any* other, const std::string& prefix,
                                    PropertyDiffSet& diffs) const {
   if (!_IsEqual(other, false)) diffs.Add(prefix);
}

void* GetOrCreateArrayImpl(void* slot, Any* (*create)(), Any* (*load)(void*),
                           void (*store)(void*, Any*)) {
   // Members are published under one of a fixed set of locks chosen by
   // address, so concurrent first calls agree on one array.
   static std::mutex stripes[64];
   // Shifting by 4 drops the low address bits that aligned slots share; a slot at 0x1230 picks
   // stripe 0x123 % 64 = 35.
   std::lock_guard<std::mutex> g(stripes[(reinterpret_cast<uintptr_t>(slot) >> 4) % 64]);
   // Loading again under the lock means a second caller sees the first caller's store and creates
   // nothing.
   Any* a = load(slot);
   if (!a) {
      a = create();
      store(slot, a);
   }
   return a;
}

MoRef::MoRef(std::string typeName, std::string id, std::string serverGuid)
   : _typeName(std::move(typeName)), _id(std::move(id)), _serverGuid(std::move(serverGuid)) {}

ManagedObjectType* MoRef::GetMoType() const {
   // Resolves the type by name at call time; an unregistered name or a type that is not a managed
   // object type gives null.
   return dynamic_cast<ManagedObjectType*>(TypeMap::Get().GetTypeNoLock(_typeName));
}

Type* MoRef::_GetType() const { return GetNoType<MoRef>(); }

bool MoRef::_IsEqual(const Any* other, bool) const {
   auto* o = dynamic_cast<const MoRef*>(other);
   return o && o->_typeName == _typeName && o->_id == _id && o->_serverGuid == _serverGuid;
}

void MoRef::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
   if (!_IsEqual(other, false)) diffs.Add(prefix);
}

Kelvo::Ref<MoRef> MakeMoRef(const Type* type, const std::string& id) {
   // A null type gives an empty type name.
   return Kelvo::Ref<MoRef>(new MoRef(type ? type->GetName() : std::string(), id));
}

void ThrowMonf(MoRef* ref) {
   Kelvo::Ref<Fault::ManagedObjectNotFound> f(new Fault::ManagedObjectNotFound());
   // The fault carries the reference that was not found.
   f->obj = ref;
   f->Throw();
}

MethodFault* NarrowToMethodFault(Any* value) { return NarrowTo<MethodFault>(value); }

}  // namespace Ovrel
