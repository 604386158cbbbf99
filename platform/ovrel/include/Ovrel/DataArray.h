// Arrays of data objects, faults, any values and managed-object references.
// Copying an array clones its elements; DataArray<MoRef> shares them (a
// managed-object reference is immutable).
#pragma once

#include <vector>

#include "Ovrel/Array.h"

namespace Ovrel {

class DataArrayBase : public Collection {
public:
   DataArrayBase() = default;
   // An independent array holding clones of the elements, in order.
   DataArrayBase(const DataArrayBase& other);

   size_t GetCollectionLength() const override { return _elements.size(); }
   Any* GetAt(size_t i) const { return _elements.at(i).get(); }
   const std::vector<Kelvo::Ref<Any>>& GetElements() const { return _elements; }
   void AppendAny(Any* element) { _elements.emplace_back(element); }
   void Clear() { _elements.clear(); }
   void Reserve(size_t n) { _elements.reserve(n); }

   virtual Type* _GetItemType() const = 0;
   Type* _GetType() const override;
   // Other must be a data-object array of the same length whose elements
   // compare equal pairwise, in order.
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;

protected:
   struct Share {};
   // Holds the same element objects as other.
   DataArrayBase(const DataArrayBase& other, Share) : Collection(other), _elements(other._elements) {}

private:
   std::vector<Kelvo::Ref<Any>> _elements;
};

template <class T>
struct ItemTypeOf {
   static Type* Get() { return GetDoType<T>(); }
};
template <>
struct ItemTypeOf<Any> {
   static Type* Get() { return GetNoType<Any>(); }
};
template <>
struct ItemTypeOf<MoRef> {
   static Type* Get() { return GetNoType<MoRef>(); }
};

template <class T>
class DataArray : public DataArrayBase {
public:
   DataArray() = default;
   T* Get(size_t i) const { return static_cast<T*>(GetAt(i)); }
   void Append(T* element) { AppendAny(element); }

   Type* _GetItemType() const override { return ItemTypeOf<T>::Get(); }
   Any* _Clone() const override {
      if constexpr (std::is_same_v<T, MoRef>) return new DataArray(*this, Share{});
      else return new DataArray(*this);
   }

private:
   DataArray(const DataArray& other, Share s) : DataArrayBase(other, s) {}

public:
   DataArray(const DataArray& other) = default;
};

// The lazy array getter: returns the member's array, creating and storing an
// empty one first when there is none. Concurrent first calls on one member
// all return the same array.
void* GetOrCreateArrayImpl(void* slotAddress, Any* (*create)(), Any* (*load)(void*),
                           void (*store)(void*, Any*));

template <class A>
A* GetOrCreateArray(Kelvo::Ref<A>& member) {
   return static_cast<A*>(static_cast<Any*>(GetOrCreateArrayImpl(
      &member, [] { return static_cast<Any*>(new A()); },
      [](void* slot) { return static_cast<Any*>(static_cast<Kelvo::Ref<A>*>(slot)->get()); },
      [](void* slot, Any* a) { *static_cast<Kelvo::Ref<A>*>(slot) = static_cast<A*>(a); })));
}

}  // namespace Ovrel
