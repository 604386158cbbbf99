// Condition variables used with the framework Mutex.
//
// A wait releases the mutex (which the caller holds), waits for a Signal or
// Broadcast given after the wait began, and takes the mutex again before it
// returns. Signal wakes the longest-waiting waiter, Broadcast every waiter
// of that moment; neither is kept for a later waiter. A wait never returns
// without its signal (no spurious wake-ups) except a timed wait whose time
// ran out, and a waiter that times out takes no signal meant for another.
// Times are real time (steady clock) in microseconds; a TestClock does not
// apply. The predicate forms test their predicate (with the mutex held)
// before each wait and return once it holds.
// Time-outs are clamped as DeadlineAfter says.
#pragma once

#include <chrono>
#include <cstdint>

#include "Kelvo/Object.h"
#include "Kelvo/System/Lock.h"

namespace Kelvo {
namespace System {

// The steady-clock time timeoutUs from now; the time is clamped to
// [0, 100 years].
inline std::chrono::steady_clock::time_point DeadlineAfter(int64_t timeoutUs) {
   constexpr int64_t kLongest = int64_t{100} * 365 * 24 * 3600 * 1'000'000;
   const int64_t us = timeoutUs < 0 ? 0 : timeoutUs > kLongest ? kLongest : timeoutUs;
   return std::chrono::steady_clock::now() + std::chrono::microseconds(us);
}

class Condition : public virtual Object {
public:
   virtual void Wait(Mutex& mutex) = 0;
   // False when timeoutUs passed without a signal (a negative time counts as 0).
   virtual bool TimedWait(Mutex& mutex, int64_t timeoutUs) = 0;
   virtual void Signal() = 0;
   virtual void Broadcast() = 0;

   template <class Predicate>
   void Wait(Mutex& mutex, Predicate done) {
      while (!done()) Wait(mutex);
   }
   // The predicate's last value: false when the time ran out first.
   template <class Predicate>
   bool TimedWait(Mutex& mutex, int64_t timeoutUs, Predicate done) {
      const auto deadline = DeadlineAfter(timeoutUs);
      while (!done()) {
         const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
         if (left.count() <= 0) return done();
         TimedWait(mutex, left.count());
      }
      return true;
   }
};

// The system factory's condition creation.
Ref<Condition> CreateCondition();

}  // namespace System
}  // namespace Kelvo
