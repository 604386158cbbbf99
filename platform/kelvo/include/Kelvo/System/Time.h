// Monotonic time in microseconds, with an injectable clock for tests.
//
// While a TestClock is installed, GetMonotonicTime returns its value and the
// thread pool's scheduler fires delayed items only as the test advances it.
#pragma once

#include <cstdint>
#include <string>

namespace Kelvo {
namespace System {

int64_t GetMonotonicTime();
// The same time read from the kernel's tick clock: resolution one tick (a
// few milliseconds), cost a fraction of GetMonotonicTime's. For timing that
// only compares against thresholds far above a tick. A TestClock applies.
int64_t GetCoarseMonotonicTime();

struct DateTime {
   int year, month, day, hour, minute, second, microsecond;
   // "2026-12-14 13:53:22" (the fields as they are, no time zone).
   std::string ToShortString() const;
};
DateTime GetLocalDateTime();
// "2026-12-14T13:53:22.123Z" (UTC, milliseconds).
std::string FormatUtcNow();

class TestClock {
public:
   explicit TestClock(int64_t startUs = 1'000'000);
   ~TestClock();  // uninstalls; the real clock applies again
   TestClock(const TestClock&) = delete;
   TestClock& operator=(const TestClock&) = delete;

   int64_t Now() const;
   // Moves time forward (a negative step counts as 0) and, before returning,
   // hands every item that became due to the pool to run.
   void Advance(int64_t us);
};

// Internal: the scheduler subscribes to clock changes.
namespace ClockInternal {
bool IsTestClockInstalled();
void SetAdvanceListener(void (*listener)());
}  // namespace ClockInternal

}  // namespace System
}  // namespace Kelvo
