// Live schedulers, woken when a test clock is installed, advanced or removed.
#pragma once

namespace Kelvo {
namespace System {

class SchedulerImpl;

void RegisterScheduler(SchedulerImpl* scheduler);
// After it returns the clock no longer calls the scheduler.
void UnregisterScheduler(SchedulerImpl* scheduler);

}  // namespace System
}  // namespace Kelvo
