// Kelvo::Optional<T>: a value followed by a one-byte is-set flag. Resetting
// clears the flag only; the value stays. Optional<bool> is a single signed
// byte: 0 false, 1 true, negative (0xFF) unset.
#pragma once

#include <cstdint>
#include <utility>

namespace Kelvo {

template <class T>
class Optional {
public:
   Optional() : _value(), _set(0) {}
   Optional(const T& value) : _value(value), _set(1) {}
   Optional(const T& value, bool set) : _value(value), _set(set ? 1 : 0) {}

   bool IsSet() const { return _set != 0; }
   const T& GetValue() const { return _value; }
   T& GetValue() { return _value; }
   void SetValue(const T& value) { _set = 1; _value = value; }
   void Reset() { _set = 0; }
   void Swap(Optional& other) {
      using std::swap;
      swap(_set, other._set);
      swap(_value, other._value);
   }
   // Both unset: equal; exactly one unset: unequal; else the values decide.
   bool operator==(const Optional& other) const {
      if (!_set || !other._set) return _set == other._set;
      return _value == other._value;
   }
   bool operator!=(const Optional& other) const { return !(*this == other); }

private:
   T _value;
   uint8_t _set;
};

template <>
class Optional<bool> {
public:
   Optional() = default;
   Optional(bool value) : _byte(value ? 1 : 0) {}

   bool IsSet() const { return _byte >= 0; }
   bool GetValue() const { return _byte > 0; }
   void SetValue(bool value) { _byte = value ? 1 : 0; }
   void Reset() { _byte = -1; }
   void Swap(Optional& other) { std::swap(_byte, other._byte); }
   int8_t GetByte() const { return _byte; }
   // Any value with the top bit set means unset.
   void SetByte(int8_t byte) { _byte = byte < 0 ? int8_t(-1) : (byte ? int8_t(1) : int8_t(0)); }
   bool operator==(const Optional& other) const { return _byte == other._byte; }
   bool operator!=(const Optional& other) const { return _byte != other._byte; }

private:
   int8_t _byte = -1;
};

}  // namespace Kelvo
