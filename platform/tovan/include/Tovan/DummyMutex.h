// A lock type whose operations do nothing.
#pragma once

namespace Tovan {

struct DummyMutex {
   void lock() {}
   void unlock() {}
   bool try_lock() { return true; }
};

}  // namespace Tovan
