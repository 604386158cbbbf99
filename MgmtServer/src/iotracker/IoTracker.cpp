#include "ZeltaMgmt/IoTracker.h"

#include <Python.h>

#include <limits>

#include "IoTrackerState.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Time.h"

using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace IoTracker {

namespace Detail {

std::atomic<int64_t> gThresholdUs{-1};

namespace {

// Never destroyed: calls made while the process exits may still report.
Kelvo::Service::Logger* const gLogger = Kelvo::Service::StaticLogger("IoTracker").Detach();

bool HoldsInterpreterLock() { return Py_IsInitialized() && PyGILState_Check(); }

std::string BacktraceText() {
   std::string text;
   for (const std::string& frame : Kelvo::SymbolizeBacktrace(Kelvo::CaptureBacktrace(2))) {
      if (!text.empty()) text += '\n';
      text += frame;
   }
   return text;
}

}  // namespace

// Thresholds are whole seconds: the tick clock's resolution is plenty, and
// two reads of it cost a few nanoseconds where the fine clock costs tens.
int64_t Now() { return Kelvo::System::GetCoarseMonotonicTime(); }

void Report(const char* name, const std::string& path, int64_t durationUs) noexcept {
   try {
      Log(gLogger, kLogInfo, "%1 on '%2' took over %3 ms", name, path, durationUs / 1000);
      if (gThresholdUs.load(std::memory_order_relaxed) == 0 || !HoldsInterpreterLock()) return;
      if (!gLogger->IsEnabled(kLogWarning)) return;
      Log(gLogger, kLogWarning, "Python GIL is held to do expensive IO call by\n%1", BacktraceText());
   } catch (...) {
      // a report must never change the call it describes
   }
}

}  // namespace Detail

void Init(const Kelvo::Service::ConfigSection* section) {
   int64_t seconds = kDefaultThresholdSec;
   Kelvo::Ref<Kelvo::Service::ConfigSection> tracker;
   if (section && section->GetSection("ioTracker", tracker))
      seconds = tracker->GetInt64("thresholdSec", kDefaultThresholdSec);
   // The first backtrace loads the unwinder; do it here rather than inside
   // a report.
   Kelvo::CaptureBacktrace();
   constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000;
   const int64_t micros = seconds < 0 ? -1 : seconds > kMaxSeconds ? std::numeric_limits<int64_t>::max()
                                                                  : seconds * 1'000'000;
   Detail::gThresholdUs.store(micros, std::memory_order_relaxed);
   Log(Detail::gLogger, kLogInfo, "Initialized IoTracker. thresholdSec: %1", seconds);
}

int64_t GetThresholdUs() { return Detail::gThresholdUs.load(std::memory_order_relaxed); }

}  // namespace IoTracker
