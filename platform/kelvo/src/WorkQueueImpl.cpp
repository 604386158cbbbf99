#include "WorkQueueImpl.h"

#include <type_traits>
#include <utility>

#include "JobRunner.h"
#include "PoolLogger.h"

namespace Kelvo {
namespace System {

WorkQueueImpl::WorkQueueImpl(std::shared_ptr<WorkerPoolImpl> pool, std::string name, int32_t maxConcurrency)
   : _pool(std::move(pool)), _name(std::move(name)), _maxConcurrency(maxConcurrency < 1 ? 1 : maxConcurrency) {}

void WorkQueueImpl::Enqueue(Job job) {
   bool startRunner = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      _waiting.push_back(std::move(job));
      if (_runners < _maxConcurrency) {
         ++_runners;
         startRunner = true;
      }
   }
   if (!startRunner) return;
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
   RunJobGuarded(job, _pool->GetConfig().catchWorkItemExceptions, "a work queue job");
   job = nullptr;
   bool more = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      --_executing;
      more = !_waiting.empty();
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

std::string WorkQueueImpl::ToString() const { return "WorkQueue '" + _name + "'"; }

}  // namespace System
}  // namespace Kelvo
