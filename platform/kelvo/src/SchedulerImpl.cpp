/*
 * Keeps scheduled items in a map keyed by due time and sequence number, so the earliest item comes
 * first and items with the same due time fire in the order scheduled. A timer thread waits until
 * the first due time or a change, then moves each due item from pending to started and posts its
 * job to the worker pool. Cancel races with this through the same atomic state change, so only one
 * side gets the job. While a test clock is installed, the thread waits without a timeout and items
 * fire from OnClockChanged as the test advances time.
 */
#include "SchedulerImpl.h"

#include <limits>

#include "BoundedWait.h"
#include "SchedulerRegistry.h"
#include "ThreadName.h"
#include "PoolLogger.h"
#include "Kelvo/System/Time.h"

namespace Kelvo {
namespace System {

ScheduledItemImpl::ScheduledItemImpl(Job job, Key key, std::weak_ptr<SchedulerImpl> scheduler)
   : _job(std::move(job)), _key(key), _scheduler(std::move(scheduler)) {}

bool ScheduledItemImpl::TryStart() {
   int expected = kPending;
   return _state.compare_exchange_strong(expected, kStarted, std::memory_order_acq_rel);
}

// Returns true if this call cancelled the item or it was already cancelled, and false once it has
// started. Clearing the job frees what it holds, and the map entry is removed only while the
// scheduler still exists.
bool ScheduledItemImpl::Cancel() {
   int expected = kPending;
   if (!_state.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel)) {
      return expected == kCancelled;
   }
   _job = nullptr;
   if (auto scheduler = _scheduler.lock()) scheduler->Erase(_key);
   return true;
}

// _key.first is the due time in monotonic microseconds.
std::string ScheduledItemImpl::ToString() const {
   static const char* const kStateNames[] = {"pending", "started", "cancelled"};
   return "ScheduledItem due at " + std::to_string(_key.first) + " us (" +
          kStateNames[_state.load(std::memory_order_acquire)] + ")";
}

SchedulerImpl::SchedulerImpl(std::shared_ptr<WorkerPoolImpl> pool) : _pool(std::move(pool)) {}

SchedulerImpl::~SchedulerImpl() { Stop(); }

void SchedulerImpl::Start() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      _started = true;
   }
   // _started is set before the thread starts, and registration lets test-clock changes reach
   // OnClockChanged.
   _timer = std::thread([this] { TimerLoop(); });
   RegisterScheduler(this);
}

Ref<ScheduledItem> SchedulerImpl::Schedule(Job job, int64_t delayUs) {
   if (delayUs < 0) delayUs = 0;
   int64_t now = GetMonotonicTime();
   // Saturates: with now 1000 and a delay of INT64_MAX, due becomes INT64_MAX instead of wrapping
   // to a negative value.
   int64_t due = delayUs > std::numeric_limits<int64_t>::max() - now ? std::numeric_limits<int64_t>::max()
                                                                       : now + delayUs;
   return ScheduleAt(std::move(job), due);
}

Ref<ScheduledItem> SchedulerImpl::ScheduleAt(Job job, int64_t dueUs) {
   std::unique_lock<std::mutex> lock(_mutex);
   Ref<ScheduledItemImpl> item(
      new ScheduledItemImpl(std::move(job), {dueUs, _nextSequence++}, weak_from_this()));
   // A rejected item still takes a sequence number but never enters the map, so it stays pending
   // forever.
   if (_stopping || !_started) {
      lock.unlock();
      Service::Log(PoolLogger(), Service::kLogError,
                   "The thread pool is shut down; a scheduled job will not run");
      return item;  // pending but never due: Cancel answers true
   }
   _items.emplace(item->GetKey(), item);
   _changeSeen = true;
   lock.unlock();
   // Notifying after unlocking lets the timer thread take the mutex at once.
   _changed.notify_one();
   return item;
}

// Only the first call does the work. Unregistering before the join means the clock can no longer
// call in, and the remaining items are swapped out so they are released after the mutex is free.
void SchedulerImpl::Stop() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopping) return;
      _stopping = true;
   }
   UnregisterScheduler(this);
   _changed.notify_one();
   if (_timer.joinable()) _timer.join();
   std::map<ScheduledItemImpl::Key, Ref<ScheduledItemImpl>> left;
   {
      std::lock_guard<std::mutex> g(_mutex);
      left.swap(_items);
   }
}

void SchedulerImpl::Erase(const ScheduledItemImpl::Key& key) {
   // Declared before the guard, so it is destroyed after the guard unlocks and the item's release
   // runs without the mutex held.
   Ref<ScheduledItemImpl> erased;  // released outside the lock
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _items.find(key);
   if (it == _items.end()) return;
   erased = std::move(it->second);
   _items.erase(it);
}

void SchedulerImpl::FireDueLocked(int64_t now) {
   // Posting under the lock keeps due order across the timer thread and the test clock.
   while (!_items.empty() && _items.begin()->first.first <= now) {
      // Moving the reference out before erasing keeps the item alive for TryStart and TakeJob.
      Ref<ScheduledItemImpl> item = std::move(_items.begin()->second);
      _items.erase(_items.begin());
      if (!item->TryStart()) continue;  // cancelled meanwhile
      if (!_pool->Post(item->TakeJob())) {
         Service::Log(PoolLogger(), Service::kLogError,
                      "The thread pool is shut down; a due scheduled job was dropped");
      }
   }
}

// Fires due items on the caller's thread, then sets _changeSeen so the timer thread recomputes its
// wait.
void SchedulerImpl::OnClockChanged() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopping) return;
      FireDueLocked(GetMonotonicTime());
      _changeSeen = true;
   }
   _changed.notify_one();
}

void SchedulerImpl::TimerLoop() {
   NameCurrentThread("kelvo-timer");
   std::unique_lock<std::mutex> lock(_mutex);
   auto woken = [this] { return _stopping || _changeSeen; };
   while (!_stopping) {
      // Cleared before firing, so a change made after this point ends the coming wait.
      _changeSeen = false;
      int64_t now = GetMonotonicTime();
      FireDueLocked(now);
      if (_items.empty() || ClockInternal::IsTestClockInstalled()) {
         _changed.wait(lock, woken);  // a test clock wakes this through OnClockChanged
      } else {
         // Waits for the gap to the earliest due time, or until stopping or a change. For example,
         // due 5000 and now 3000 gives a 2000 us wait.
         WaitForUs(_changed, lock, _items.begin()->first.first - now, woken);
      }
   }
}

}  // namespace System
}  // namespace Kelvo
