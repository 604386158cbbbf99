// Where the task service runs its delayed work: view updates on the
// application's scheduler, the reaper and the listener's set-up on the
// thread pool. Both are the framework's thread pool scheduler unless a test
// installs a scheduler of its own (which then runs all of them).
#pragma once

#include <cstdint>

#include "Kelvo/System/ThreadPool.h"

namespace ZeltaTaskScheduling {

class Scheduler {
public:
   virtual ~Scheduler() = default;
   // onAppScheduler: the application's scheduler, else the thread pool.
   virtual Kelvo::Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job job, int64_t delayUs,
                                                             bool onAppScheduler) = 0;
};

Kelvo::Ref<Kelvo::System::ScheduledItem> ScheduleOnAppScheduler(Kelvo::System::Job job, int64_t delayUs);
Kelvo::Ref<Kelvo::System::ScheduledItem> ScheduleOnPool(Kelvo::System::Job job, int64_t delayUs);

// Null restores the framework's.
void SetSchedulerForTest(Scheduler* scheduler);

}  // namespace ZeltaTaskScheduling
