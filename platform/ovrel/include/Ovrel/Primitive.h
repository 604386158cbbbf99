// Boxed values: immutable, shared (_Clone returns the object itself), compared
// strictly (another class raises the type-mismatch exception). Booleans are
// two process-wide objects, Primitive<bool>::Factory::sTrue and sFalse.
#pragma once

#include <string>
#include <type_traits>

#include "Kelvo/System/Time.h"
#include "Ovrel/Any.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace Detail {
// Date-times are equal when they denote the same instant.
inline bool ValueEqual(const Kelvo::System::DateTime& a, const Kelvo::System::DateTime& b) {
   // Comparing UTC times makes a value at 12:00 +01:00 equal to one at 11:00 UTC, since both
   // denote the same instant.
   return a.GetUtcTime() == b.GetUtcTime();
}
// The general case for every other T is plain operator==. The DateTime overload above is not a
// template, so overload resolution prefers it for date-times.
template <class T>
bool ValueEqual(const T& a, const T& b) { return a == b; }
}  // namespace Detail

template <class T>
class Primitive : public Any {
public:
   explicit Primitive(T value) : _value(std::move(value)) {}
   const T& GetValue() const { return _value; }

   Type* _GetType() const override {
      if constexpr (std::is_enum_v<T>) return GetEnumType<T>();
      else return GetNoType<T>();
   }
   // Handing back the object itself instead of a copy relies on the value never changing after
   // construction.
   Any* _Clone() const override { return const_cast<Primitive*>(this); }
   bool _IsEqual(const Any* other, bool) const override {
      auto* o = dynamic_cast<const Primitive*>(other);
      // Another class, even another Primitive<T>, throws instead of answering false, so
      // Primitive<int> against Primitive<long> is an error rather than unequal.
      if (!o) ThrowMismatch(typeid(Primitive), other);
      return Detail::ValueEqual(_value, o->_value);
   }
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override {
      // A diff against a different class therefore throws too, instead of recording prefix.
      if (!_IsEqual(other, false)) diffs.Add(prefix);
   }

private:
   T _value;
};

template <>
class Primitive<bool> : public Any {
public:
   struct Factory {
      static Primitive* sTrue;
      static Primitive* sFalse;
   };
   // Get answers whatever Factory holds, so every true obtained through Get is the same object.
   static Primitive* Get(bool value) { return value ? Factory::sTrue : Factory::sFalse; }
   // Objects made directly are separate from the shared pair: equal by value, but not the same
   // object.
   explicit Primitive(bool value) : _value(value) {}
   bool GetValue() const { return _value; }

   Type* _GetType() const override;
   Any* _Clone() const override { return const_cast<Primitive*>(this); }
   bool _IsEqual(const Any* other, bool) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;

private:
   bool _value;
};

}  // namespace Ovrel
