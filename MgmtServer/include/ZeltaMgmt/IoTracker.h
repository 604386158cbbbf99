// The I/O tracker: the program exports its own definitions of the C
// library's file functions (open, openat, creat, fopen, realpath, unlink,
// unlinkat, access, faccessat and the stat family, with their 64-bit and
// fortified forms). Each passes the call on to the C library and, once
// tracking is on, times it; a call that took at least the threshold is
// logged by the logger "IoTracker" at level 5 ("<name> on '<path>' took over
// <n> ms"), and at level 4 with the thread's backtrace when the calling
// thread holds the Python interpreter lock.
//
// Tracking is off (threshold -1) from process start until Init. The
// definitions keep the result and errno of every call. Calls are timed on the
// framework's tick clock (Kelvo::System::GetCoarseMonotonicTime): durations
// are exact to a few milliseconds, thresholds are whole seconds. A C library
// without the function (never glibc) makes the call fail with ENOSYS.
#pragma once

#include <cstdint>

#include "Kelvo/Service/Config.h"

namespace IoTracker {

constexpr int64_t kDefaultThresholdSec = 10;

// Reads "ioTracker/thresholdSec" of the section (10 when the child section,
// the entry or the section itself is absent) and sets the threshold to it in
// microseconds: negative switches tracking off, 0 reports every call. Logs
// "Initialized IoTracker. thresholdSec: <n>" at level 5. Each call replaces
// the threshold.
void Init(const Kelvo::Service::ConfigSection* section);

// The threshold in microseconds; negative while tracking is off.
int64_t GetThresholdUs();

}  // namespace IoTracker
