// Where one idle pool worker sleeps until it is called.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Kelvo {
namespace System {

// A futex word of its own per worker: the caller wakes exactly that worker,
// and the woken worker takes the pool's lock afresh instead of inheriting it
// marked contended from a condition-variable wait. Wake and Sleep need no
// lock; the owner of the slot keeps it alive while anyone may wake it.
class ParkingSlot {
public:
   using Clock = std::chrono::steady_clock;

   // Before the worker publishes the slot: the next Sleep blocks until a Wake.
   void Arm() { _word.store(0, std::memory_order_relaxed); }
   // Returns after a Wake since the last Arm, at until (when given), or
   // spuriously; the caller checks why under its own lock.
   void Sleep(const Clock::time_point* until);
   void Wake();

   // Whether a caller picked this worker; guarded by the pool's lock.
   bool called = false;

private:
   std::atomic<uint32_t> _word{0};
};

}  // namespace System
}  // namespace Kelvo
