/*
 * Routes the task plug-in's delayed jobs either to a scheduler that tests install or to the
 * process's thread pool.
 */
#include "TaskScheduling.h"

#include <atomic>

namespace ZeltaTaskScheduling {
namespace {

std::atomic<Scheduler*> gTestScheduler{nullptr};

Kelvo::Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job job, int64_t delayUs, bool onAppScheduler) {
   // Only a test scheduler is told which entry point was used; on the real path both entry points
   // go to the same thread pool.
   if (Scheduler* test = gTestScheduler.load(std::memory_order_acquire))
      return test->Schedule(std::move(job), delayUs, onAppScheduler);
   return Kelvo::System::GetThreadPool().Schedule(std::move(job), delayUs);
}

}  // namespace

Kelvo::Ref<Kelvo::System::ScheduledItem> ScheduleOnAppScheduler(Kelvo::System::Job job, int64_t delayUs) {
   return Schedule(std::move(job), delayUs, true);
}

Kelvo::Ref<Kelvo::System::ScheduledItem> ScheduleOnPool(Kelvo::System::Job job, int64_t delayUs) {
   return Schedule(std::move(job), delayUs, false);
}

// The release store pairs with the acquire load in Schedule, so a scheduler set here is seen whole
// by scheduling threads.
void SetSchedulerForTest(Scheduler* scheduler) { gTestScheduler.store(scheduler, std::memory_order_release); }

}  // namespace ZeltaTaskScheduling
