/*
 * Counts the CPUs this thread may run on from its affinity mask, or else the hardware thread
 * count, never below one.
 */
#include "UsableCpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace Kelvo {
namespace System {

int UsableCpuCount() {
   cpu_set_t usable;
   CPU_ZERO(&usable);
   if (::sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
   return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace System
}  // namespace Kelvo
