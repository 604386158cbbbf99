/*
 * Tests the thread pool's scheduled items against a TestClock that the test advances by hand, so
 * due times are reached exactly, never by waiting. A single worker runs jobs in the order they are
 * posted, which lets Drain serve as a barrier: once its marker job runs, every earlier job has
 * run. The cases cover delays, absolute due times, firing order, Cancel before, during and racing
 * the due time, and Shutdown with pending items. One test uses the real monotonic clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "PoolTestSupport.h"

using namespace Kelvo::System;
using KelvoTest::EventCounter;
using KelvoTest::Gate;

namespace {

// One worker keeps jobs in post order, which Drain depends on.
ThreadPoolConfig OneWorker() {
   ThreadPoolConfig c;
   c.minThreads = 1;
   c.maxThreads = 1;
   return c;
}

// The clock outlives the pool so that no item fires when the clock goes.
struct SchedulerTest : ::testing::Test {
   // Members are destroyed in reverse order, so declaring the clock before the pool is what makes
   // it outlive the pool.
   TestClock clock;
   std::unique_ptr<ThreadPool> pool = CreateThreadPool(OneWorker());

   // True once every job handed to the single worker so far has run.
   bool Drain() {
      EventCounter drained;
      // The marker runs only after every job already queued on the single worker, so a wait that
      // succeeds proves those jobs have finished.
      pool->Post([&] { drained.Add(); });
      return drained.WaitFor(1);
   }
};

TEST_F(SchedulerTest, JobRunsOnlyOnceTheTestClockReachesItsDelay) {
   struct Case {
      int64_t delayUs;
      std::vector<int64_t> steps;  // advances that stay short of the delay
      int64_t finalStepUs;
   };
   // For delay 5'000, the steps add up to 4'999 without firing, and the final 1 reaches the due
   // time; 0 and -40 fire without any advance.
   const Case cases[] = {
      {1'000, {999}, 1},
      {5'000, {1'000, 2'000, 1'999}, 1},
      {250'000, {}, 300'000},
      {0, {}, 0},
      {-40, {}, 0},  // a negative delay counts as 0
   };
   for (const Case& c : cases) {
      EventCounter ran;
      auto item = pool->Schedule([&] { ran.Add(); }, c.delayUs);
      for (int64_t step : c.steps) {
         clock.Advance(step);
         ASSERT_TRUE(Drain());
         EXPECT_EQ(ran.Get(), 0) << c.delayUs;
      }
      clock.Advance(c.finalStepUs);
      EXPECT_TRUE(ran.WaitFor(1)) << c.delayUs;
      // Cancel after the job has run returns false.
      EXPECT_FALSE(item->Cancel()) << c.delayUs;
   }
}

// A due time computed from an earlier reading of the clock holds even when
// the clock moved before the item was scheduled.
TEST_F(SchedulerTest, ScheduleAtCountsFromTheGivenTimeNotFromTheCall) {
   const int64_t read = clock.Now();
   clock.Advance(600);
   EventCounter past, later;
   // The clock now reads read + 600, so read + 500 is already past and the job fires at once; read
   // + 1'000 is 400 away, so 399 leaves it pending and 1 more fires it.
   auto pastItem = pool->ScheduleAt([&] { past.Add(); }, read + 500);
   EXPECT_TRUE(past.WaitFor(1));
   auto laterItem = pool->ScheduleAt([&] { later.Add(); }, read + 1'000);
   clock.Advance(399);
   ASSERT_TRUE(Drain());
   EXPECT_EQ(later.Get(), 0);
   clock.Advance(1);
   EXPECT_TRUE(later.WaitFor(1));
   EXPECT_FALSE(laterItem->Cancel());
}

TEST_F(SchedulerTest, ItemsFireInDueOrderWhateverTheOrderOfScheduling) {
   std::mutex m;
   std::vector<int> order;
   EventCounter ran;
   std::vector<Kelvo::Ref<ScheduledItem>> items;
   for (int delayMs : {30, 10, 20, 10, 5}) {
      items.push_back(pool->Schedule([&, delayMs] {
         {
            std::lock_guard<std::mutex> g(m);
            order.push_back(delayMs);
         }
         ran.Add();  // last: the test may end once all five count
      }, delayMs * 1000));
   }
   // Advancing 30 ms makes all five due at once; the worker still runs them by due time, and the
   // two 10 ms items both run.
   clock.Advance(30'000);
   ASSERT_TRUE(ran.WaitFor(5));
   EXPECT_EQ(order, (std::vector<int>{5, 10, 10, 20, 30}));
}

TEST_F(SchedulerTest, CancelBeforeDueStopsTheJobAndFreesIt) {
   auto captured = std::make_shared<int>(0);
   auto item = pool->Schedule([captured] { ++*captured; }, 1'000);
   EXPECT_TRUE(item->Cancel());
   EXPECT_TRUE(item->Cancel());  // still never runs
   // A use count of 1 shows that Cancel released the pool's copy of the job and its capture.
   EXPECT_EQ(captured.use_count(), 1);
   clock.Advance(10'000);
   ASSERT_TRUE(Drain());
   EXPECT_EQ(*captured, 0);
}

TEST_F(SchedulerTest, CancelOfAStartedJobAnswersFalse) {
   Gate started, release;
   // started reports that the job is running, and release keeps it running while Cancel is tried.
   auto item = pool->Schedule([&] { started.Open(); release.Pass(); }, 10);
   clock.Advance(10);
   ASSERT_TRUE(started.Pass());
   EXPECT_FALSE(item->Cancel());
   release.Open();
   EXPECT_TRUE(pool->Shutdown(5'000'000));  // the job is done with the gates
}

// Cancel racing the clock: true exactly when the job never runs.
TEST_F(SchedulerTest, CancelRacingTheClockNeverLiesAboutTheJob) {
   constexpr int kItems = 200;
   std::vector<std::atomic<int>> runs(kItems);
   EventCounter ran;
   std::vector<Kelvo::Ref<ScheduledItem>> items;
   for (int i = 0; i < kItems; ++i) {
      // All 200 items fall due at 100, while Cancel runs from the main thread as the advancer
      // moves the clock.
      items.push_back(pool->Schedule([&, i] { runs[i].fetch_add(1); ran.Add(); }, 100));
   }
   std::vector<bool> cancelled(kItems);
   std::thread advancer([&] { clock.Advance(100); });
   for (int i = 0; i < kItems; ++i) cancelled[i] = items[i]->Cancel();
   advancer.join();
   int notCancelled = static_cast<int>(std::count(cancelled.begin(), cancelled.end(), false));
   // Waits for every uncancelled job, then drains so that a cancelled job run by mistake would
   // show up in runs.
   ASSERT_TRUE(ran.WaitFor(notCancelled));
   ASSERT_TRUE(Drain());
   for (int i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), cancelled[i] ? 0 : 1) << i;
}

TEST_F(SchedulerTest, ShutdownLeavesPendingItemsCancellable) {
   EventCounter ran;
   auto item = pool->Schedule([&] { ran.Add(); }, 1'000);
   EXPECT_TRUE(pool->Shutdown(1'000'000));
   // After Shutdown, advancing past the due time does not run the item, and Cancel still reports
   // that it never ran.
   clock.Advance(5'000);
   EXPECT_TRUE(item->Cancel());
   EXPECT_EQ(ran.Get(), 0);
}

TEST(SchedulerRealClockTest, DelayIsHonouredOnTheMonotonicClock) {
   std::atomic<int64_t> ranAt{0};
   EventCounter ran;
   auto pool = CreateThreadPool(OneWorker());
   int64_t scheduledAt = GetMonotonicTime();
   auto item = pool->Schedule([&] {
      ranAt = GetMonotonicTime();
      ran.Add();
   }, 5'000);
   // This item is due earlier than the first but is cancelled; the 5 ms sleep after the first job
   // fires shows that it never runs.
   auto cancelled = pool->Schedule([&] { ran.Add(); }, 2'000);
   EXPECT_TRUE(cancelled->Cancel());
   ASSERT_TRUE(ran.WaitFor(1));
   // The delay and GetMonotonicTime are compared in the same unit, so the job runs no earlier than
   // 5'000 after scheduling.
   EXPECT_GE(ranAt.load() - scheduledAt, 5'000);
   std::this_thread::sleep_for(std::chrono::milliseconds(5));
   EXPECT_EQ(ran.Get(), 1);
}

}  // namespace
