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

// A calendar date and time of day (proleptic Gregorian calendar) at a UTC
// offset: the fields are the local time of a place utcOffset minutes east
// of UTC (0: the fields are UTC). The value of a dateTime property. Two
// values denote the same instant when their GetUtcTime values are equal.
// Years are meant to lie within +-290,000 (GetUtcTime's range).
struct DateTime {
   int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
   int utcOffset = 0;

   DateTime() = default;
   DateTime(int year_, int month_, int day_, int hour_, int minute_, int second_, int microsecond_ = 0)
      : year(year_), month(month_), day(day_), hour(hour_), minute(minute_), second(second_),
        microsecond(microsecond_) {}
   // Seconds with their fraction (to the nearest microsecond; a negative
   // value counts as 0) and the offset in minutes east of UTC. Give the
   // seconds as a double: with an int this is the form above.
   DateTime(int year_, int month_, int day_, int hour_, int minute_, double seconds, int utcOffset_);

   // second and microsecond as one number.
   double GetSeconds() const;
   // Microseconds since 1970-01-01T00:00:00Z (negative before).
   int64_t GetUtcTime() const;
   // The same instant with the fields in UTC (utcOffset 0); fields out of
   // their range (minute 75, day 0) carry over into the next larger ones.
   DateTime ToUtc() const;
   // "2026-12-14 13:53:22" (the fields as they are, no time zone).
   std::string ToShortString() const;
   // "2026-12-14T13:53:22.123456Z" (the instant in UTC, microseconds).
   std::string ToUtcString() const;
};
// Now, as local time (with its offset) and as UTC.
DateTime GetLocalDateTime();
DateTime GetUtcDateTime();
// The UTC instant of microseconds since 1970-01-01T00:00:00Z.
DateTime DateTimeFromUtcTime(int64_t utcUs);
// Days since 1970-01-01 of a date and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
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
