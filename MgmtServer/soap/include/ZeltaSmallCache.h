// A handful of recent lookups, kept by key identity: a linear scan over at
// most N slots, the oldest slot replaced when all are taken.
#pragma once

#include <cstddef>

template <class Key, class Value, size_t N>
class ZeltaSmallCache {
public:
   template <class Compute>
   Value Get(Key key, Compute compute) {
      for (size_t i = 0; i < _used; ++i)
         if (_slots[i].key == key) return _slots[i].value;
      Value value = compute(key);
      size_t at = _used < N ? _used++ : _next++ % N;
      _slots[at] = Slot{key, value};
      return value;
   }

private:
   struct Slot {
      Key key;
      Value value;
   };
   Slot _slots[N] = {};
   size_t _used = 0;
   size_t _next = 0;
};
