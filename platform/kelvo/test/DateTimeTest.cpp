// Date-times with a UTC offset: instants, normalisation, the clock.
#include <gtest/gtest.h>

#include <chrono>

#include "Kelvo/System/Time.h"

namespace {

using Kelvo::System::DateTime;

// With a double seconds argument the seventh value is the UTC offset in minutes, and the fraction
// is split off into microseconds: 7.25 gives second 7 and microsecond 250000.
TEST(DateTime, FractionalSecondsAndOffsetForm) {
   DateTime d(2015, 3, 18, 15, 50, 50.0, 0);
   EXPECT_EQ(d.second, 50);
   EXPECT_EQ(d.microsecond, 0);
   EXPECT_EQ(d.utcOffset, 0);
   EXPECT_EQ(d.ToUtcString(), "2015-03-18T15:50:50.000000Z");
   // The offset 120 is kept as given, not folded into the other fields; GetSeconds joins second
   // and microsecond again into 7.25.
   DateTime f(2015, 3, 18, 15, 50, 7.25, 120);
   EXPECT_EQ(f.second, 7);
   EXPECT_EQ(f.microsecond, 250000);
   EXPECT_DOUBLE_EQ(f.GetSeconds(), 7.25);
   EXPECT_EQ(f.utcOffset, 120);
   // the whole-second form keeps its meaning: the last number is microseconds
   DateTime w{2026, 12, 14, 13, 53, 22, 123456};
   EXPECT_EQ(w.microsecond, 123456);
   EXPECT_EQ(w.utcOffset, 0);
}

// Each row gives microseconds since 1970-01-01 UTC with the offset taken away: 2024-03-01
// 01:30:00.5 at +120 minutes is 1709249400.5 seconds, and the last microsecond before the epoch is
// -1.
TEST(DateTime, InstantsCountFromTheEpochInUtc) {
   const struct { DateTime value; int64_t utcUs; const char* utc; } rows[] = {
      {DateTime(1970, 1, 1, 0, 0, 0), 0, "1970-01-01T00:00:00.000000Z"},
      {DateTime(2015, 3, 18, 15, 50, 50.0, 0), 1426693850LL * 1'000'000, "2015-03-18T15:50:50.000000Z"},
      // 01:30 at UTC+02:00 is 23:30 of the day before in UTC
      {DateTime(2024, 3, 1, 1, 30, 0.5, 120), 1709249400LL * 1'000'000 + 500'000, "2024-02-29T23:30:00.500000Z"},
      // a negative offset carries into the next year
      {DateTime(2025, 12, 31, 23, 0, 0.0, -90), 1767227400LL * 1'000'000, "2026-01-01T00:30:00.000000Z"},
      {DateTime(1969, 12, 31, 23, 59, 59, 999999), -1, "1969-12-31T23:59:59.999999Z"},
      // fields out of range carry over
      {DateTime(2023, 14, 1, 0, 75, 0), 1706750100LL * 1'000'000, "2024-02-01T01:15:00.000000Z"},
   };
   // Each row is checked four ways: its instant, its UTC text, the ToUtc copy (offset 0, same
   // instant), and the round trip from the instant back to a DateTime.
   for (const auto& r : rows) {
      EXPECT_EQ(r.value.GetUtcTime(), r.utcUs) << r.utc;
      EXPECT_EQ(r.value.ToUtcString(), r.utc);
      DateTime u = r.value.ToUtc();
      EXPECT_EQ(u.utcOffset, 0);
      EXPECT_EQ(u.GetUtcTime(), r.utcUs);
      EXPECT_EQ(Kelvo::System::DateTimeFromUtcTime(r.utcUs).ToUtcString(), r.utc);
   }
}

TEST(DateTime, ClockReadingsAgreeWithTheSystemClock) {
   auto now = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
         .count();
   };
   // Both readings must fall between two system clock samples taken around them; the local reading
   // differs only in its offset, so its UTC instant lies in the same window.
   const int64_t before = now();
   DateTime utc = Kelvo::System::GetUtcDateTime();
   DateTime local = Kelvo::System::GetLocalDateTime();
   const int64_t after = now();
   EXPECT_EQ(utc.utcOffset, 0);
   for (const DateTime& d : {utc, local}) {
      EXPECT_GE(d.GetUtcTime(), before);
      EXPECT_LE(d.GetUtcTime(), after);
   }
}

}  // namespace
