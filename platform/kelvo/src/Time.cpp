/*
 * Supplies monotonic and wall-clock time in microseconds, converts between calendar dates and day
 * counts from 1970-01-01, and formats dates. A TestClock replaces the monotonic readings with a
 * process-wide value that the test sets and advances. Each install, advance and removal calls the
 * one registered listener so that waiting code can react.
 */
#include "Kelvo/System/Time.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Kelvo {
namespace System {

namespace {
std::atomic<bool> gTestClockInstalled{false};
std::atomic<int64_t> gTestNow{0};
std::atomic<void (*)()> gAdvanceListener{nullptr};
}  // namespace

// Truncates nanoseconds to whole microseconds; while a TestClock is installed, the test's value is
// returned instead.
int64_t GetMonotonicTime() {
   if (gTestClockInstalled.load(std::memory_order_acquire)) return gTestNow.load(std::memory_order_acquire);
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Same as GetMonotonicTime but reads the coarse clock, which is cheaper to read and less
// fine-grained.
int64_t GetCoarseMonotonicTime() {
   if (gTestClockInstalled.load(std::memory_order_acquire)) return gTestNow.load(std::memory_order_acquire);
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
   return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;
constexpr int64_t kUsPerDay = 86'400 * kUsPerSecond;

// Rounds toward negative infinity: FloorDiv(-1, 12) is -1, where -1 / 12 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Counts days from 1970-01-01 with January and February treated as the end of the previous year,
// so a leap day is always the last day of its shifted year. Eras of 400 years keep negative years
// exact. For example, (1970, 1, 1) gives 0.
int64_t DaysFromCivil(int64_t y, int month, int d) {
   const unsigned m = static_cast<unsigned>(month);
   y -= m <= 2;
   const int64_t era = (y >= 0 ? y : y - 399) / 400;
   const unsigned yoe = static_cast<unsigned>(y - era * 400);
   const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
   const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
   return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: 0 gives 1970-01-01, and m and d come out in 1..12 and 1..31.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
   z += 719468;
   const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
   const unsigned doe = static_cast<unsigned>(z - era * 146097);
   const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
   const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
   const unsigned mp = (5 * doy + 2) / 153;
   d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
   m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
   y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

DateTime::DateTime(int year_, int month_, int day_, int hour_, int minute_, double seconds, int utcOffset_)
   : year(year_), month(month_), day(day_), hour(hour_), minute(minute_), utcOffset(utcOffset_) {
   // Seconds are rounded to microseconds, and non-positive values give 0. For example, 1.5 gives
   // second 1 and microsecond 500000.
   const int64_t us = seconds > 0 ? std::llround(seconds * kUsPerSecond) : 0;
   second = static_cast<int>(us / kUsPerSecond);
   microsecond = static_cast<int>(us % kUsPerSecond);
}

double DateTime::GetSeconds() const { return second + microsecond / static_cast<double>(kUsPerSecond); }

int64_t DateTime::GetUtcTime() const {
   // Months out of 1..12 carry into the year first; the rest adds up.
   const int64_t monthIndex = static_cast<int64_t>(year) * 12 + (month - 1);
   // Month 13 of 2023 becomes January 2024, and month 0 becomes December of the year before.
   const int64_t carriedYear = FloorDiv(monthIndex, 12);
   const int carriedMonth = static_cast<int>(monthIndex - carriedYear * 12) + 1;
   const int64_t days = DaysFromCivil(carriedYear, carriedMonth, 1) + (day - 1);
   // utcOffset is in minutes east of UTC and is subtracted, so 10:00 at offset 60 gives 09:00 UTC.
   const int64_t seconds = ((days * 24 + hour) * 60 + minute - utcOffset) * 60 + second;
   return seconds * kUsPerSecond + microsecond;
}

DateTime DateTime::ToUtc() const { return DateTimeFromUtcTime(GetUtcTime()); }

DateTime DateTimeFromUtcTime(int64_t utcUs) {
   // FloorDiv keeps the remainder non-negative, so -1 us becomes 1969-12-31 23:59:59.999999.
   const int64_t days = FloorDiv(utcUs, kUsPerDay);
   int64_t rest = utcUs - days * kUsPerDay;
   DateTime d;
   CivilFromDays(days, d.year, d.month, d.day);
   d.microsecond = static_cast<int>(rest % kUsPerSecond);
   rest /= kUsPerSecond;
   d.second = static_cast<int>(rest % 60);
   d.minute = static_cast<int>(rest / 60 % 60);
   d.hour = static_cast<int>(rest / 3600);
   return d;
}

DateTime GetLocalDateTime() {
   timespec ts;
   ::clock_gettime(CLOCK_REALTIME, &ts);
   tm t;
   ::localtime_r(&ts.tv_sec, &t);
   DateTime d(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
              static_cast<int>(ts.tv_nsec / 1000));
   // tm_gmtoff is in seconds east of UTC; dividing by 60 gives minutes, so 3600 gives 60.
   d.utcOffset = static_cast<int>(t.tm_gmtoff / 60);
   return d;
}

DateTime GetUtcDateTime() {
   timespec ts;
   ::clock_gettime(CLOCK_REALTIME, &ts);
   return DateTimeFromUtcTime(static_cast<int64_t>(ts.tv_sec) * kUsPerSecond + ts.tv_nsec / 1000);
}

// Has no fractional seconds and no offset.
std::string DateTime::ToShortString() const {
   char text[48];
   std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
   return text;
}

std::string DateTime::ToUtcString() const {
   // Converts to UTC first, so the Z suffix holds for any offset.
   const DateTime u = ToUtc();
   char text[64];
   std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", u.year, u.month, u.day, u.hour, u.minute,
                 u.second, u.microsecond);
   return text;
}

// Has millisecond precision only; Logger::Write stamps each record with this.
std::string FormatUtcNow() {
   timespec ts;
   ::clock_gettime(CLOCK_REALTIME, &ts);
   tm t;
   ::gmtime_r(&ts.tv_sec, &t);
   char buf[96];
   std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1'000'000));
   return buf;
}

// The time is stored before the installed flag with release order, so a reader that sees the flag
// also sees the start time. The listener lets waiting schedulers switch to the test clock.
TestClock::TestClock(int64_t startUs) {
   gTestNow.store(startUs, std::memory_order_release);
   gTestClockInstalled.store(true, std::memory_order_release);
   if (auto l = gAdvanceListener.load()) l();
}

// Readers go back to the real clock, and the listener wakes waiters so they wait on real time
// again.
TestClock::~TestClock() {
   gTestClockInstalled.store(false, std::memory_order_release);
   if (auto l = gAdvanceListener.load()) l();
}

int64_t TestClock::Now() const { return gTestNow.load(std::memory_order_acquire); }

void TestClock::Advance(int64_t us) {
   if (us < 0) us = 0;  // monotonic time never goes back
   gTestNow.fetch_add(us, std::memory_order_acq_rel);
   // The listener runs on the calling thread after the time has moved.
   if (auto l = gAdvanceListener.load()) l();
}

namespace ClockInternal {
bool IsTestClockInstalled() { return gTestClockInstalled.load(std::memory_order_acquire); }
// Holds one listener only; a later call replaces the earlier one.
void SetAdvanceListener(void (*listener)()) { gAdvanceListener.store(listener); }
}  // namespace ClockInternal

}  // namespace System
}  // namespace Kelvo
