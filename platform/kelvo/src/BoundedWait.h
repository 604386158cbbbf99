// Condition-variable waits bounded in microseconds of real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kelvo {
namespace System {

// Longest single timed wait; longer waits loop, so huge values cannot
// overflow the clock arithmetic.
constexpr int64_t kLongestWaitUs = int64_t{24} * 3600 * 1'000'000;

// Waits until pred holds or timeoutUs passed (negative counts as 0); returns pred().
template <class Pred>
bool WaitForUs(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeoutUs, Pred pred) {
   using Clock = std::chrono::steady_clock;
   if (timeoutUs < 0) timeoutUs = 0;
   Clock::time_point start = Clock::now();
   for (;;) {
      if (pred()) return true;
      int64_t elapsed =
         std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      if (elapsed >= timeoutUs) return false;
      int64_t slice = timeoutUs - elapsed;
      if (slice > kLongestWaitUs) slice = kLongestWaitUs;
      cv.wait_for(lock, std::chrono::microseconds(slice));
   }
}

}  // namespace System
}  // namespace Kelvo
