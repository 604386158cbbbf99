/*
 * Sets the process's open-file soft limit, either from configuration or from a processor-based
 * default, then divides the resulting limit among the descriptor holders. Reads and writes go
 * through FileLimitOps, whose process-wide instance calls getrlimit and setrlimit. Failures are
 * logged and never thrown.
 */
#include "ResourceLimits.h"

#include <cerrno>
#include <cstring>

#include "Kelvo/System/DescriptorBudget.h"

namespace ZeltaMgmt {

using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;
using Kelvo::Service::Logger;

namespace {

class SystemOps : public FileLimitOps {
public:
   bool Get(rlimit& limit) override { return ::getrlimit(RLIMIT_NOFILE, &limit) == 0; }
   bool Set(const rlimit& limit) override { return ::setrlimit(RLIMIT_NOFILE, &limit) == 0; }
};

// Reads the limit; a failure is logged on the default logger.
bool ReadLimit(FileLimitOps& ops, rlimit& limit) {
   if (ops.Get(limit)) return true;
   Log(Logger::sDefaultLogger, kLogError, "Failed to get resource limit for RLIMIT_NOFILE: %1", std::strerror(errno));
   return false;
}

}  // namespace

FileLimitOps& SystemFileLimitOps() {
   static SystemOps ops;
   return ops;
}

int32_t DefaultMaxFds(int nprocs, rlim_t hardLimit) {
   // For example, 8 processors give 2 * 500 + 1 * 1000 + 1000 = 3000; with a hard limit of 2048
   // the result is 2048.
   int32_t computed = (nprocs / 3) * 500 + (nprocs / 5) * 1000 + 1000;
   if (hardLimit != RLIM_INFINITY && static_cast<rlim_t>(computed) > hardLimit)
      return static_cast<int32_t>(hardLimit);
   return computed;
}

void ApplyFileLimit(int32_t configuredMaxFds, Logger* serverLogger, int nprocs, FileLimitOps& ops) {
   int32_t maxFds = configuredMaxFds;
   rlimit limit{};
   // When no limit is configured, the hard limit bounds the default; if that read fails, maxFds
   // becomes -1 and only the current values are logged.
   if (maxFds < 1) maxFds = ReadLimit(ops, limit) ? DefaultMaxFds(nprocs, limit.rlim_max) : -1;
   if (!ReadLimit(ops, limit)) return;
   // Set is skipped when the soft limit already matches the wanted value.
   if (maxFds >= 1 && static_cast<rlim_t>(maxFds) != limit.rlim_cur) {
      rlimit wanted = limit;
      wanted.rlim_cur = static_cast<rlim_t>(maxFds);
      // A finite hard limit below the wanted value is raised along with it; an infinite hard limit
      // is left alone.
      if (limit.rlim_max != RLIM_INFINITY && wanted.rlim_cur > limit.rlim_max) wanted.rlim_max = wanted.rlim_cur;
      if (!ops.Set(wanted))
         Log(serverLogger, kLogError, "Failed to set RLIMIT_NOFILE to %1: %2", maxFds, std::strerror(errno));
      // Reads again so the log shows the limits in force, including after a failed Set.
      if (!ReadLimit(ops, limit)) return;
   }
   Log(serverLogger, kLogInfo, "rlim_cur: %1, rlim_max: %2", static_cast<uint64_t>(limit.rlim_cur),
       static_cast<uint64_t>(limit.rlim_max));
}

void ShareOutDescriptors(Logger* serverLogger) {
   const Kelvo::System::DescriptorBudget budget = Kelvo::System::MakeDescriptorBudget(
      Kelvo::System::CurrentFileLimit(), Kelvo::System::CountOpenDescriptors());
   Kelvo::System::SetDescriptorBudget(budget);
   Log(serverLogger, kLogInfo, "%1", budget.ToString());
}

}  // namespace ZeltaMgmt
