// A named FIFO queue whose jobs run on the pool, a bounded number at once.
// A job in a BlockingWait does not count toward the bound; when its wait
// ends it counts again, and while the queue runs more jobs than the bound
// (such returns) it starts no further one.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Kelvo/System/ThreadPool.h"
#include "WorkerPoolImpl.h"

namespace Kelvo {
namespace System {

class WorkQueueImpl : public WorkQueue, public ObjectImpl {
public:
   // maxConcurrency below 1 counts as 1.
   WorkQueueImpl(std::shared_ptr<WorkerPoolImpl> pool, std::string name, int32_t maxConcurrency);

   const std::string& GetName() const override { return _name; }
   void Enqueue(Job job) override;
   size_t GetPendingCount() const override;
   std::string ToString() const override;

   // The queue whose job runs on this thread leaves the job's place to the
   // next one (the job enters a BlockingWait), or takes it back (the wait
   // ended). Nothing happens outside a queue's job or for a place already
   // left or kept.
   static void LeavePlaceOfCurrentJob();
   static void TakeBackPlaceOfCurrentJob();
   // For tests: the jobs counting toward maxConcurrency now (running or
   // about to run).
   int32_t GetCountedRunners() const;

private:
   void RunNext();
   // True, with the runner counted, when a waiting job needs a runner that
   // the bound allows.
   bool CountNewRunnerLocked();
   // Posts a counted runner to the pool; on a shut-down pool drops it, and
   // the waiting jobs once no runner is left.
   void PostRunner();
   // A pool job that runs RunNext once, holding a reference to the queue
   // until then as a plain pointer (a capture that std::function keeps
   // without allocating). Only for the pool, which runs what it accepts.
   Job RunnerJob();

   const std::shared_ptr<WorkerPoolImpl> _pool;
   const std::string _name;
   const int32_t _maxConcurrency;
   mutable std::mutex _mutex;
   std::deque<Job> _waiting;
   int32_t _runners = 0;    // pool jobs working for this queue, but for those in a BlockingWait
   size_t _executing = 0;   // jobs of this queue running now
};

}  // namespace System
}  // namespace Kelvo
