#include "WorkQueueImpl.h"

#include <type_traits>
#include <utility>

#include "JobRunner.h"
#include "PoolLogger.h"

namespace Kelvo {
namespace System {

namespace {
// The queue whose job runs on this thread, and whether the job left its place.
struct RunningJob {
   WorkQueueImpl* queue = nullptr;
   bool placeLeft = false;
};
thread_local RunningJob tRunningJob;
}  // namespace

WorkQueueImpl::WorkQueueImpl(std::shared_ptr<WorkerPoolImpl> pool, std::string name, int32_t maxConcurrency)
   : _pool(std::move(pool)), _name(std::move(name)), _maxConcurrency(maxConcurrency < 1 ? 1 : maxConcurrency) {}

void WorkQueueImpl::Enqueue(Job job) {
   bool startRunner = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      _waiting.push_back(std::move(job));
      startRunner = CountNewRunnerLocked();
   }
   if (startRunner) PostRunner();
}

bool WorkQueueImpl::CountNewRunnerLocked() {
   if (_waiting.empty() || _runners >= _maxConcurrency) return false;
   ++_runners;
   return true;
}

void WorkQueueImpl::PostRunner() {
   if (_pool->Post(RunnerJob())) return;
   Ref<WorkQueueImpl> unrun;  // the runner's reference, dropped with the job
   unrun.Attach(this);

   // The pool is shut down: without a runner the waiting jobs would never start.
   std::deque<Job> dropped;
   {
      std::lock_guard<std::mutex> g(_mutex);
      --_runners;
      if (_runners == 0) dropped.swap(_waiting);
   }
   if (dropped.empty()) return;  // a running runner takes the job
   Service::Log(PoolLogger(), Service::kLogError,
                "Work queue '%1': the thread pool is shut down; dropped %2 job(s)", _name, dropped.size());
}

void WorkQueueImpl::LeavePlaceOfCurrentJob() {
   WorkQueueImpl* queue = tRunningJob.queue;
   if (!queue || tRunningJob.placeLeft) return;
   tRunningJob.placeLeft = true;
   bool startRunner = false;
   {
      std::lock_guard<std::mutex> g(queue->_mutex);
      --queue->_runners;
      startRunner = queue->CountNewRunnerLocked();
   }
   if (startRunner) queue->PostRunner();
}

void WorkQueueImpl::TakeBackPlaceOfCurrentJob() {
   WorkQueueImpl* queue = tRunningJob.queue;
   if (!queue || !tRunningJob.placeLeft) return;
   tRunningJob.placeLeft = false;
   std::lock_guard<std::mutex> g(queue->_mutex);
   ++queue->_runners;  // may pass the bound until jobs end
}

void WorkQueueImpl::RunNext() {
   Job job;
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_waiting.empty()) {
         --_runners;
         return;
      }
      job = std::move(_waiting.front());
      _waiting.pop_front();
      ++_executing;
   }
   const RunningJob outer = tRunningJob;  // a job may run another queue's job in place
   tRunningJob = RunningJob{this, false};
   RunJobGuarded(job, _pool->GetConfig().catchWorkItemExceptions, "a work queue job");
   job = nullptr;
   tRunningJob = outer;
   bool more = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      --_executing;
      // above the bound (a wait ended) this runner ends; the others take the rest
      more = !_waiting.empty() && _runners <= _maxConcurrency;
      if (!more) --_runners;
   }
   // One job per pool turn keeps other pool work from starving behind this queue.
   if (more) _pool->PostFollowUp(RunnerJob());
}

Job WorkQueueImpl::RunnerJob() {
   // The pool runs each job it accepts once; that run releases the reference.
   auto runner = [queue = this] {
      Ref<WorkQueueImpl> held;
      held.Attach(queue);
      held->RunNext();
   };
   static_assert(std::is_trivially_copyable_v<decltype(runner)> && sizeof(runner) <= 2 * sizeof(void*),
                 "kept inside std::function, without an allocation");
   IncRef();
   return runner;
}

size_t WorkQueueImpl::GetPendingCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _waiting.size() + _executing;
}

int32_t WorkQueueImpl::GetCountedRunners() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _runners;
}

std::string WorkQueueImpl::ToString() const { return "WorkQueue '" + _name + "'"; }

}  // namespace System
}  // namespace Kelvo
