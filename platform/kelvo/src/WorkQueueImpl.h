// A named FIFO queue whose jobs run on the pool, a bounded number at once.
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

private:
   void RunNext();
   // A pool job that runs RunNext once, holding a reference to the queue
   // until then as a plain pointer (a capture that std::function keeps
   // without allocating). Only for the pool, which runs what it accepts.
   Job RunnerJob();

   const std::shared_ptr<WorkerPoolImpl> _pool;
   const std::string _name;
   const int32_t _maxConcurrency;
   mutable std::mutex _mutex;
   std::deque<Job> _waiting;
   int32_t _runners = 0;    // pool jobs working for this queue
   size_t _executing = 0;   // jobs of this queue running now
};

}  // namespace System
}  // namespace Kelvo
