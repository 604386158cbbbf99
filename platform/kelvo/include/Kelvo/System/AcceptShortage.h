// Accepts that fail for want of descriptors come in bursts that last as long
// as the shortage: a listener pauses and tries again, and logs a burst's first
// failure and, once it ends (an accept succeeds or the listener stops), how
// many tries failed, instead of a line a try. One per listener, used on its
// executor.
#pragma once

#include <cerrno>
#include <cstdint>
#include <utility>

namespace Kelvo {
namespace System {

class AcceptShortage {
public:
   // The errors of an accept that a free descriptor or some memory would
   // have let through.
   static bool IsShortage(int error) {
      return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
   }

   // A try failed for want of descriptors; true when it starts a burst.
   bool Failed() { return _failures++ == 0; }
   // The tries of the burst that ends now, 0 when none failed.
   uint64_t End() { return std::exchange(_failures, 0); }

private:
   uint64_t _failures = 0;
};

}  // namespace System
}  // namespace Kelvo
