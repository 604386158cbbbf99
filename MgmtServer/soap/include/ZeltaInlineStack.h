// A stack that keeps its first N entries inside itself and only allocates
// when it grows deeper.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

template <class T, size_t N>
class ZeltaInlineStack {
public:
   bool empty() const { return _size == 0; }
   size_t size() const { return _size; }

   void push_back(const T& value) {
      if (_size < N) _inline[_size] = value;
      else _spill.push_back(value);
      ++_size;
   }
   void pop_back() {
      --_size;
      if (_size >= N) _spill.pop_back();
   }
   const T& back() const { return _size <= N ? _inline[_size - 1] : _spill.back(); }

private:
   std::array<T, N> _inline{};
   std::vector<T> _spill;
   size_t _size = 0;
};
