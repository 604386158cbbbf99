// The daemon's thread-pool sizes when its configuration gives none, for a
// host with the given number of CPUs (get_nprocs()).
#pragma once

namespace ZeltaMgmt {

struct ThreadPoolDefaults {
   int minThreads;
   int maxThreads;
   int ioThreads;
};

inline ThreadPoolDefaults DefaultThreadPoolSizes(int cpus) {
   return ThreadPoolDefaults{cpus + 4, 2 * cpus + 60, cpus / 16 * 2 + 2};
}

}  // namespace ZeltaMgmt
