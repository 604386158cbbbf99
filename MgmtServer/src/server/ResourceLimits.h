// The process's open-file limit (RLIMIT_NOFILE) as the server sets it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "Kelvo/Service/Logger.h"

namespace ZeltaMgmt {

// Reads and writes the limit; a seam for tests.
class FileLimitOps {
public:
   virtual ~FileLimitOps() = default;
   // false with errno set on failure.
   virtual bool Get(rlimit& limit) = 0;
   virtual bool Set(const rlimit& limit) = 0;
};

FileLimitOps& SystemFileLimitOps();

// Limit used when none is configured: (n / 3) * 500 + (n / 5) * 1000 + 1000
// for n processors, lowered to a finite hard limit.
int32_t DefaultMaxFds(int nprocs, rlim_t hardLimit);

// Applies the configured "maxFds" (below 1: the default above) to the soft
// limit, raising a finite hard limit when needed, and logs the result.
// Failures are logged; nothing throws.
void ApplyFileLimit(int32_t configuredMaxFds, Kelvo::Service::Logger* serverLogger, int nprocs,
                    FileLimitOps& ops = SystemFileLimitOps());

// Shares the open-file limit as it is now out among the parts that hold
// descriptors (Kelvo/System/DescriptorBudget.h), puts the shares in force and
// logs them.
void ShareOutDescriptors(Kelvo::Service::Logger* serverLogger);

}  // namespace ZeltaMgmt
