#include "Kelvo/System/Time.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace Kelvo {
namespace System {

namespace {
std::atomic<bool> gTestClockInstalled{false};
std::atomic<int64_t> gTestNow{0};
std::atomic<void (*)()> gAdvanceListener{nullptr};
}  // namespace

int64_t GetMonotonicTime() {
   if (gTestClockInstalled.load(std::memory_order_acquire)) return gTestNow.load(std::memory_order_acquire);
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t GetCoarseMonotonicTime() {
   if (gTestClockInstalled.load(std::memory_order_acquire)) return gTestNow.load(std::memory_order_acquire);
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
   return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

DateTime GetLocalDateTime() {
   timespec ts;
   ::clock_gettime(CLOCK_REALTIME, &ts);
   tm t;
   ::localtime_r(&ts.tv_sec, &t);
   return DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000)};
}

std::string DateTime::ToShortString() const {
   char text[48];
   std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
   return text;
}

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

TestClock::TestClock(int64_t startUs) {
   gTestNow.store(startUs, std::memory_order_release);
   gTestClockInstalled.store(true, std::memory_order_release);
   if (auto l = gAdvanceListener.load()) l();
}

TestClock::~TestClock() {
   gTestClockInstalled.store(false, std::memory_order_release);
   if (auto l = gAdvanceListener.load()) l();
}

int64_t TestClock::Now() const { return gTestNow.load(std::memory_order_acquire); }

void TestClock::Advance(int64_t us) {
   if (us < 0) us = 0;  // monotonic time never goes back
   gTestNow.fetch_add(us, std::memory_order_acq_rel);
   if (auto l = gAdvanceListener.load()) l();
}

namespace ClockInternal {
bool IsTestClockInstalled() { return gTestClockInstalled.load(std::memory_order_acquire); }
void SetAdvanceListener(void (*listener)()) { gAdvanceListener.store(listener); }
}  // namespace ClockInternal

}  // namespace System
}  // namespace Kelvo
