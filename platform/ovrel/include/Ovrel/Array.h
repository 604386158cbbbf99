// Arrays of values: Array<int>, Array<int64_t>, Array<E> for every enumeration
// E (holding the values' positions, comparable with any int array),
// Array<std::string>.
// Comparing with null or another class answers unequal.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Ovrel/Any.h"
#include "Ovrel/Type.h"

namespace Ovrel {

class Collection : public Any {
public:
   virtual size_t GetCollectionLength() const = 0;
};

template <class T, bool> class ArrayImplDetail;

template <>
class ArrayImplDetail<int, false> {
public:
   // Other must be an Array<int> (any enumeration array is one); then equal
   // when both value vectors are bytewise identical.
   static bool _IsEqual(const std::vector<int32_t>& values, const Any* other);
};

// The value vector of an array of values and what every such array answers
// from it: its values, its length, and a difference where it is unequal.
template <class T>
class VectorArray : public Collection {
public:
   const std::vector<T>& GetValues() const { return _values; }
   std::vector<T>& GetValues() { return _values; }

   size_t GetCollectionLength() const override { return _values.size(); }
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override {
      if (!this->_IsEqual(other, false)) diffs.Add(prefix);
   }

protected:
   VectorArray() = default;
   explicit VectorArray(std::vector<T> values) : _values(std::move(values)) {}
   VectorArray(const VectorArray&) = default;

   std::vector<T> _values;
};

template <>
class Array<int> : public VectorArray<int32_t> {
public:
   Array() = default;
   explicit Array(std::vector<int32_t> values) : VectorArray(std::move(values)) {}
   Array(const Array&) = default;

   int32_t Get(size_t i) const { return _values.at(i); }
   void Append(int32_t v) { _values.push_back(v); }

   Type* _GetType() const override;
   Any* _Clone() const override { return new Array(*this); }
   bool _IsEqual(const Any* other, bool) const override {
      return ArrayImplDetail<int, false>::_IsEqual(_values, other);
   }
};

template <>
class Array<int64_t> : public VectorArray<int64_t> {
public:
   Array() = default;
   Array(const Array&) = default;

   int64_t Get(size_t i) const { return _values.at(i); }
   void Append(int64_t v) { _values.push_back(v); }

   Type* _GetType() const override;
   Any* _Clone() const override { return new Array(*this); }
   // Other must be a 64-bit array with the same values in the same order.
   bool _IsEqual(const Any* other, bool) const override;
};

// Array of an enumeration: the positions of its values.
template <class E>
class Array : public Array<int> {
   static_assert(std::is_enum_v<E>, "Array<T> is defined for int, std::string and enumerations");

public:
   Array() = default;
   E GetAt(size_t i) const { return static_cast<E>(Array<int>::Get(i)); }
   void Append(E v) { Array<int>::Append(static_cast<int32_t>(v)); }

   Type* _GetType() const override {
      Type* t = GetEnumType<E>();
      return t ? t->GetArrayType() : nullptr;
   }
   Any* _Clone() const override { return new Array(*this); }
};

template <>
class Array<std::string> : public VectorArray<std::string> {
public:
   explicit Array(size_t count = 0) : VectorArray(std::vector<std::string>(count)) {}
   Array(const Array&) = default;

   const std::string& Get(size_t i) const { return _values.at(i); }
   void Set(size_t i, const std::string& s) { _values.at(i) = s; }
   void Append(std::string s) { _values.push_back(std::move(s)); }

   Type* _GetType() const override;
   Any* _Clone() const override { return new Array(*this); }
   bool _IsEqual(const Any* other, bool) const override;
};

}  // namespace Ovrel
