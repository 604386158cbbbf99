#include "ParkingSlot.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>


namespace Kelvo {
namespace System {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

namespace {
uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }
}  // namespace

void ParkingSlot::Sleep(const Clock::time_point* until) {
   if (_word.load(std::memory_order_acquire) != 0) return;
   timespec deadline{};
   if (until) {
      // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures by
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
      if (ns <= 0) return;
      deadline.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
   }
   // EAGAIN (woken before the wait), EINTR and ETIMEDOUT all go back to the caller
   ::syscall(SYS_futex, FutexWord(_word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0u, until ? &deadline : nullptr,
             nullptr, FUTEX_BITSET_MATCH_ANY);
   // pairs with Wake's store for what the waker wrote before it
   (void)_word.load(std::memory_order_acquire);
}

void ParkingSlot::Wake() {
   _word.store(1, std::memory_order_release);
   ::syscall(SYS_futex, FutexWord(_word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

}  // namespace System
}  // namespace Kelvo
