// A scheduler for the task service's timing tests: items wait until the test
// moves the test clock past their due time and then run on the test's thread,
// in due order (equal times in scheduling order).
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Kelvo/System/Time.h"
#include "TaskScheduling.h"

namespace TaskSvcTest {

class ManualScheduler : public ZeltaTaskScheduling::Scheduler {
public:
   struct Item : Kelvo::System::ScheduledItem, Kelvo::ObjectImpl {
      bool Cancel() override {
         int expected = kPending;
         return state.compare_exchange_strong(expected, kCancelled);
      }
      enum { kPending, kStarted, kCancelled };
      std::atomic<int> state{kPending};
      Kelvo::System::Job job;
      int64_t due = 0;
      uint64_t seq = 0;
      bool onAppScheduler = false;
   };

   ManualScheduler() { ZeltaTaskScheduling::SetSchedulerForTest(this); }
   ~ManualScheduler() override { ZeltaTaskScheduling::SetSchedulerForTest(nullptr); }

   Kelvo::Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job job, int64_t delayUs,
                                                     bool onAppScheduler) override {
      Kelvo::Ref<Item> item(new Item());
      item->job = std::move(job);
      item->due = Kelvo::System::GetMonotonicTime() + std::max<int64_t>(delayUs, 0);
      item->onAppScheduler = onAppScheduler;
      std::lock_guard<std::mutex> g(_m);
      item->seq = _next++;
      _items.push_back(item);
      return item;
   }

   // Moves the clock forward by us, running every item that becomes due at
   // its own time; items scheduled meanwhile run too when due in time.
   void Advance(Kelvo::System::TestClock& clock, int64_t us) {
      const int64_t target = clock.Now() + us;
      for (;;) {
         Kelvo::Ref<Item> next = TakeNextDue(target);
         if (!next) break;
         if (next->due > clock.Now()) clock.Advance(next->due - clock.Now());
         int expected = Item::kPending;
         if (next->state.compare_exchange_strong(expected, Item::kStarted)) next->job();
      }
      if (target > clock.Now()) clock.Advance(target - clock.Now());
   }

   // Delays from now of the items still pending on the given scheduler.
   std::vector<int64_t> PendingDelays(bool onAppScheduler) {
      std::lock_guard<std::mutex> g(_m);
      std::vector<int64_t> delays;
      for (const auto& item : _items)
         if (item->onAppScheduler == onAppScheduler && item->state.load() == Item::kPending)
            delays.push_back(item->due - Kelvo::System::GetMonotonicTime());
      return delays;
   }

private:
   Kelvo::Ref<Item> TakeNextDue(int64_t target) {
      std::lock_guard<std::mutex> g(_m);
      auto best = _items.end();
      for (auto it = _items.begin(); it != _items.end(); ++it) {
         if ((*it)->state.load() != Item::kPending || (*it)->due > target) continue;
         if (best == _items.end() || (*it)->due < (*best)->due ||
             ((*it)->due == (*best)->due && (*it)->seq < (*best)->seq))
            best = it;
      }
      if (best == _items.end()) return nullptr;
      Kelvo::Ref<Item> item = *best;
      _items.erase(best);
      return item;
   }

   std::mutex _m;
   uint64_t _next = 0;
   std::vector<Kelvo::Ref<Item>> _items;
};

}  // namespace TaskSvcTest
