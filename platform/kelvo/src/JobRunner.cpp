/*
 * Runs a job and catches anything it throws, logging the exception instead of letting it unwind
 * the worker thread. catchExceptions changes only the log level and wording.
 */
#include "JobRunner.h"

#include <exception>

#include "PoolLogger.h"

namespace Kelvo {
namespace System {

namespace {
// The inner try keeps this noexcept: if logging itself throws, that is swallowed too.
void Report(bool catchExceptions, const char* what, const char* message) noexcept {
   try {
      if (catchExceptions) {
         Service::Log(PoolLogger(), Service::kLogError, "Exception escaped %1: %2", what, message);
      } else {
         Service::Log(PoolLogger(), Service::kLogCritical,
                      "Exception escaped %1 (catchWorkItemExceptions is off; the thread goes on): %2", what,
                      message);
      }
   } catch (...) {
      // Logging failed too; nothing more can be done without leaving the thread.
   }
}
}  // namespace

void RunJobGuarded(const Job& job, bool catchExceptions, const char* what) noexcept {
   try {
      if (job) job();
   } catch (const std::exception& e) {
      Report(catchExceptions, what, e.what());
   } catch (...) {
      Report(catchExceptions, what, "unknown exception");
   }
}

}  // namespace System
}  // namespace Kelvo
