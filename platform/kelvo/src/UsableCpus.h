// The number of CPUs the calling thread may run on: its affinity mask, which
// a pinned process (taskset, a cpuset) narrows, not the machine's count.
#pragma once

namespace Kelvo {
namespace System {

int UsableCpuCount();

}  // namespace System
}  // namespace Kelvo
