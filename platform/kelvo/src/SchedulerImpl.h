// Runs jobs on the pool once their due time on the monotonic clock passed.
// While a TestClock is installed, items fire only as the test advances it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Kelvo/System/ThreadPool.h"
#include "WorkerPoolImpl.h"

namespace Kelvo {
namespace System {

class SchedulerImpl;

class ScheduledItemImpl : public ScheduledItem, public ObjectImpl {
public:
   using Key = std::pair<int64_t, uint64_t>;  // due time, sequence

   ScheduledItemImpl(Job job, Key key, std::weak_ptr<SchedulerImpl> scheduler);

   bool Cancel() override;
   std::string ToString() const override;

   // Pending -> started; the winner takes the job.
   bool TryStart();
   Job TakeJob() { return std::move(_job); }
   const Key& GetKey() const { return _key; }

private:
   enum State { kPending, kStarted, kCancelled };
   std::atomic<int> _state{kPending};
   Job _job;  // touched only by whoever moved the state away from pending
   const Key _key;
   const std::weak_ptr<SchedulerImpl> _scheduler;
};

class SchedulerImpl : public std::enable_shared_from_this<SchedulerImpl> {
public:
   explicit SchedulerImpl(std::shared_ptr<WorkerPoolImpl> pool);
   ~SchedulerImpl();
   SchedulerImpl(const SchedulerImpl&) = delete;
   SchedulerImpl& operator=(const SchedulerImpl&) = delete;

   void Start();
   // Negative delays count as 0; due times saturate instead of overflowing.
   Ref<ScheduledItem> Schedule(Job job, int64_t delayUs);
   Ref<ScheduledItem> ScheduleAt(Job job, int64_t dueUs);
   // Ends the timer thread; items still pending never run.
   void Stop();

   void Erase(const ScheduledItemImpl::Key& key);
   // Posts every due item; then the timer thread looks at the clock again.
   void OnClockChanged();

private:
   void FireDueLocked(int64_t now);
   void TimerLoop();

   const std::shared_ptr<WorkerPoolImpl> _pool;
   std::mutex _mutex;
   std::condition_variable _changed;
   std::map<ScheduledItemImpl::Key, Ref<ScheduledItemImpl>> _items;
   uint64_t _nextSequence = 0;
   bool _changeSeen = false;
   bool _stopping = false;
   bool _started = false;
   std::thread _timer;
};

}  // namespace System
}  // namespace Kelvo
