// Shared between the tracker's configuration and the exported definitions:
// the threshold, the time source and the report of one slow call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace IoTracker {
namespace Detail {

// Microseconds; negative: tracking off.
extern std::atomic<int64_t> gThresholdUs;

// The framework's monotonic time in microseconds (tick resolution).
int64_t Now();

// Logs a call that took durationUs (at or above the threshold). Never throws;
// errno is the caller's to keep.
void Report(const char* name, const std::string& path, int64_t durationUs) noexcept;

}  // namespace Detail
}  // namespace IoTracker
