/*
 * Tests a thread pool's work queues: jobs on one queue run in the order they were enqueued, no
 * more than the queue's limit run at once (a limit below one acts as one), a throwing job does not
 * stall the jobs behind it, and a queue its creator dropped still runs its jobs and is then freed.
 * Each test builds its own pool with Sized and its queues with Spec. Tests wait through
 * EventCounter and Gate and assert on WaitFor's result rather than blocking on it. The last test
 * checks that a job's JobTail continuation leaves the queue free for its next job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"

using namespace Kelvo::System;
using KelvoTest::EventCounter;
using KelvoTest::Gate;

namespace {

// Only the thread bounds are set; every other field keeps ThreadPoolConfig's default.
ThreadPoolConfig Sized(int minThreads, int maxThreads) {
   ThreadPoolConfig c;
   c.minThreads = minThreads;
   c.maxThreads = maxThreads;
   return c;
}

WorkQueueSpec Spec(const char* name, int32_t maxConcurrency) {
   WorkQueueSpec s;
   s.name = name;
   s.maxConcurrency = maxConcurrency;
   return s;
}

TEST(WorkQueueTest, JobsRunInFifoOrderOnAPoolOfManyWorkers) {
   std::mutex m;
   std::vector<int> order;
   EventCounter done;
   // Four to eight workers could run jobs side by side, so an ordered vector shows the limit of
   // one serialises them; the mutex is needed because successive jobs may run on different
   // workers.
   auto pool = CreateThreadPool(Sized(4, 8));
   auto queue = pool->CreateWorkQueue(Spec("fifo", 1));
   constexpr int kJobs = 300;
   for (int i = 0; i < kJobs; ++i) {
      queue->Enqueue([&, i] {
         {
            std::lock_guard<std::mutex> g(m);
            order.push_back(i);
         }
         done.Add();
      });
   }
   ASSERT_TRUE(done.WaitFor(kJobs));
   std::vector<int> expected(kJobs);
   for (int i = 0; i < kJobs; ++i) expected[i] = i;
   EXPECT_EQ(order, expected);
}

TEST(WorkQueueTest, AtMostMaxConcurrencyJobsRunAtOnce) {
   struct Case {
      int32_t maxConcurrency;
      int expectedBound;
   };
   // Limits of 0 and -5 are expected to behave as a limit of 1.
   const Case cases[] = {{1, 1}, {3, 3}, {0, 1}, {-5, 1}};
   auto pool = CreateThreadPool(Sized(8, 16));
   for (const Case& c : cases) {
      auto queue = pool->CreateWorkQueue(Spec("bounded", c.maxConcurrency));
      EXPECT_EQ(queue->GetName(), "bounded");
      Gate release;
      std::atomic<int> running{0}, peak{0};
      EventCounter started, done;
      constexpr int kJobs = 8;
      for (int i = 0; i < kJobs; ++i) {
         queue->Enqueue([&] {
            int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            // On failure compare_exchange_weak reloads seen, so the loop ends once peak is at
            // least now.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            started.Add();
            // Every started job blocks here until the gate opens, which keeps the running count at
            // the bound while the test checks it.
            release.Pass();
            running.fetch_sub(1);
            done.Add();
         });
      }
      ASSERT_TRUE(started.WaitFor(c.expectedBound)) << c.maxConcurrency;
      // Gives a job past the bound time to start, so an excess start shows up in started.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for an excess start
      EXPECT_EQ(started.Get(), c.expectedBound) << c.maxConcurrency;
      // No job has finished yet, so running jobs count as pending too: with a bound of 3 that is 3
      // running plus 5 waiting, 8 in all.
      EXPECT_EQ(queue->GetPendingCount(), static_cast<size_t>(kJobs)) << c.maxConcurrency;
      release.Open();
      ASSERT_TRUE(done.WaitFor(kJobs)) << c.maxConcurrency;
      EXPECT_EQ(peak.load(), c.expectedBound) << c.maxConcurrency;
   }
}

TEST(WorkQueueTest, PendingCountFallsToZeroAndAThrowingJobDoesNotStallTheQueue) {
   EventCounter done;
   auto pool = CreateThreadPool(Sized(2, 4));
   auto queue = pool->CreateWorkQueue(Spec("throwing", 1));
   queue->Enqueue([] { throw std::runtime_error("bad job"); });
   queue->Enqueue([&] { done.Add(); });
   ASSERT_TRUE(done.WaitFor(1));
   auto deadline = std::chrono::steady_clock::now() + KelvoTest::kWaitLimit;
   // done.Add runs inside the job, before the queue can lower its count, so the count is polled
   // until it reaches zero or kWaitLimit passes.
   while (queue->GetPendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
   }
   EXPECT_EQ(queue->GetPendingCount(), 0u);
}

TEST(WorkQueueTest, QueueDroppedByItsCreatorStillRunsItsJobs) {
   EventCounter done;
   Gate release;
   auto pool = CreateThreadPool(Sized(1, 2));
   {
      auto queue = pool->CreateWorkQueue(Spec("orphan", 1));
      // This job holds the queue's only slot until the gate opens, so the queue goes out of scope
      // with all four jobs still pending.
      queue->Enqueue([&] { release.Pass(); });
      for (int i = 0; i < 3; ++i) queue->Enqueue([&] { done.Add(); });
   }
   release.Open();
   EXPECT_TRUE(done.WaitFor(3));
}

// The references a queue's runners hold end with them: a queue its creator
// dropped is freed once its jobs ran, and at once when the pool refused them.
TEST(WorkQueueTest, DroppedQueueIsFreedOnceItsJobsRanOrWereRefused) {
   for (bool shutDownFirst : {false, true}) {
      SCOPED_TRACE(shutDownFirst ? "pool shut down before the jobs came" : "pool running");
      auto pool = CreateThreadPool(Sized(2, 2));
      if (shutDownFirst) {
         // With the pool already shut down, the jobs enqueued below are refused and ran stays 0.
         ASSERT_TRUE(pool->Shutdown(10'000'000));
      }
      std::atomic<int> ran{0};
      Kelvo::WeakRef<WorkQueue> weak;
      {
         auto queue = pool->CreateWorkQueue(Spec("freed", 2));
         weak = Kelvo::WeakRef<WorkQueue>(queue);
         for (int i = 0; i < 5; ++i) queue->Enqueue([&] { ++ran; });
      }
      ASSERT_TRUE(pool->Shutdown(10'000'000));  // the queued jobs run first
      EXPECT_EQ(ran.load(), shutDownFirst ? 0 : 5);
      // A null promotion shows that nothing holds the queue any more once its jobs ran or were
      // refused.
      EXPECT_EQ(weak.Promote(), nullptr);
   }
}

}  // namespace

namespace {

// A job's continuation (the worker serving its connection's next request)
// runs after the job: it holds no place of the queue, and the queue's next
// job starts on another worker meanwhile.
TEST(WorkQueueTest, ContinuationOfAJobLeavesTheQueueToItsNextJob) {
   auto pool = CreateThreadPool(Sized(2, 2));
   auto queue = pool->CreateWorkQueue(Spec("tail", 1));
   // both workers idle first: the continuation needs a free one beside it
   EventCounter warm;
   // Once a job has run and the workers have had time to settle, both are idle, so the queue's
   // next job can start beside the continuation.
   pool->Post([&] { warm.Add(); });
   ASSERT_TRUE(warm.WaitFor(1));
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EventCounter nextStarted, continued;
   queue->Enqueue([&] {
      queue->Enqueue([&] { nextStarted.Add(); });
      JobTail tail;
      // The continuation completes only if the queue's next job starts while it waits, which
      // requires the continuation to hold none of the queue's single slot.
      ASSERT_TRUE(JobTail::Continue([&] {
         if (nextStarted.WaitFor(1)) continued.Add();
      }));
   });
   EXPECT_TRUE(continued.WaitFor(1));
}

}  // namespace
