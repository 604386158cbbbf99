// Jobs in a BlockingWait hold up no other work: their work queue starts the
// next job in their place and the pool starts a worker in theirs; when the
// wait ends they count again, and the bounds hold.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../src/ThreadPoolImpl.h"
#include "../src/WorkQueueImpl.h"
#include "../src/WorkerPoolImpl.h"
#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"

using Kelvo::Ref;
using namespace Kelvo::System;
using KelvoTest::EventCounter;
using KelvoTest::Gate;
using KelvoTest::Sized;
using KelvoTest::StartedWithMonitorClockStopped;
using KelvoTest::WaitUntil;

namespace {

// Opens every gate when the test leaves, so that no job outlives a failed check.
struct OpenOnExit {
   std::vector<Gate*> gates;
   ~OpenOnExit() {
      for (Gate* g : gates) g->Open();
   }
};

void ShutDown(WorkerPoolImpl& workers) {
   workers.BeginShutdown();
   EXPECT_TRUE(workers.WaitForThreads(30'000'000));
}

// A queue of one job at once: the job in a wait leaves its place to the
// next, takes it back when the wait ends, and the queue then starts no
// further job until it is back within its bound.
TEST(BlockingWaitTest, AQueueJobInAWaitLeavesItsPlaceAndTakesItBack) {
   auto workers = StartedWithMonitorClockStopped(Sized(1, 8));
   Ref<WorkQueueImpl> queue(new WorkQueueImpl(workers, "wq.blocking", 1));
   Gate endWait, endFirst, endSecond;
   OpenOnExit opener{{&endWait, &endFirst, &endSecond}};
   EventCounter waiting, waitEnded, secondStarted, thirdStarted, finished;

   queue->Enqueue([&] {
      {
         BlockingWait wait;
         waiting.Add();
         endWait.Pass(std::chrono::minutes(2));
      }
      waitEnded.Add();
      endFirst.Pass(std::chrono::minutes(2));
      finished.Add();
   });
   ASSERT_TRUE(waiting.WaitFor(1));
   EXPECT_EQ(queue->GetCountedRunners(), 0);

   // The only worker waits: the pool starts another for the next job.
   queue->Enqueue([&] {
      secondStarted.Add();
      endSecond.Pass(std::chrono::minutes(2));
      finished.Add();
   });
   ASSERT_TRUE(secondStarted.WaitFor(1)) << "the waiting job held up the next one";
   EXPECT_EQ(queue->GetCountedRunners(), 1);

   endWait.Open();
   ASSERT_TRUE(waitEnded.WaitFor(1));
   EXPECT_EQ(queue->GetCountedRunners(), 2);  // above the bound until a job ends

   queue->Enqueue([&] {
      thirdStarted.Add();
      finished.Add();
   });
   endSecond.Open();
   ASSERT_TRUE(finished.WaitFor(1));
   // Back at the bound with the first job still running: the third waits.
   ASSERT_TRUE(WaitUntil([&] { return queue->GetCountedRunners() == 1; }));
   EXPECT_EQ(thirdStarted.Get(), 0);
   EXPECT_EQ(queue->GetPendingCount(), 2u);

   endFirst.Open();
   ASSERT_TRUE(thirdStarted.WaitFor(1));
   ASSERT_TRUE(finished.WaitFor(3));
   EXPECT_TRUE(WaitUntil([&] { return queue->GetCountedRunners() == 0 && queue->GetPendingCount() == 0; }));
   ShutDown(*workers);
}

// Workers in a wait do not count toward minThreads: work that comes meanwhile
// gets a worker at once, up to maxThreads; nested waits count once, and a
// wait off the pool's workers not at all.
TEST(BlockingWaitTest, WaitingWorkersAreReplacedAtOnceUpToMaxThreads) {
   auto workers = StartedWithMonitorClockStopped(Sized(1, 3));
   {
      BlockingWait offThePool;
      EXPECT_EQ(workers->GetBlockedWorkerCount(), 0);
   }
   Gate endWaits, endBusy;
   OpenOnExit opener{{&endWaits, &endBusy}};
   EventCounter waiting, started, finished;
   for (int i = 0; i < 2; ++i) {
      workers->Post([&] {
         BlockingWait outer;
         BlockingWait nested;
         waiting.Add();
         endWaits.Pass(std::chrono::minutes(2));
         finished.Add();
      });
   }
   ASSERT_TRUE(waiting.WaitFor(2));
   EXPECT_EQ(workers->GetBlockedWorkerCount(), 2);

   auto busy = [&] {
      started.Add();
      endBusy.Pass(std::chrono::minutes(2));
      finished.Add();
   };
   workers->Post(busy);
   ASSERT_TRUE(started.WaitFor(1)) << "no worker was started for the job";
   EXPECT_EQ(workers->GetWorkerCount(), 3);
   // At maxThreads the next job waits for a worker to come free.
   workers->Post(busy);
   EXPECT_EQ(workers->GetWorkerCount(), 3);
   endBusy.Open();
   ASSERT_TRUE(started.WaitFor(2));
   ASSERT_TRUE(finished.WaitFor(2));

   endWaits.Open();
   ASSERT_TRUE(finished.WaitFor(4));
   EXPECT_TRUE(WaitUntil([&] { return workers->GetBlockedWorkerCount() == 0; }));
   ShutDown(*workers);
}

// Waits never take the last minThreads workers: those beyond maxThreads -
// minThreads wait outside the pool's workers, and as many jobs as minThreads
// still start at once. When the waits end, every thread is back within
// maxThreads.
TEST(BlockingWaitTest, WaitsLeaveMinThreadsWorkersToOtherWork) {
   struct Case {
      int minThreads, maxThreads, waits;
      int inPool, outside;
   };
   const Case cases[] = {
      {2, 4, 7, 2, 5},  // more waits than maxThreads
      {2, 4, 2, 2, 0},  // within the bound
      {3, 3, 4, 0, 4},  // a fixed-size pool has no worker to spare for waits
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.minThreads << "-" << c.maxThreads << " pool, " << c.waits << " waits");
      auto workers = StartedWithMonitorClockStopped(Sized(c.minThreads, c.maxThreads));
      Gate endWaits, endBusy;
      OpenOnExit opener{{&endWaits, &endBusy}};
      EventCounter waiting, busy, finished;
      for (int i = 0; i < c.waits; ++i) {
         workers->Post([&] {
            {
               BlockingWait wait;
               waiting.Add();
               endWaits.Pass(std::chrono::minutes(2));
            }
            finished.Add();
         });
      }
      ASSERT_TRUE(waiting.WaitFor(c.waits)) << "a wait never started";
      EXPECT_EQ(workers->GetBlockedWorkerCount(), c.inPool);
      EXPECT_EQ(workers->GetWaitingOutsideCount(), c.outside);

      for (int i = 0; i < c.minThreads; ++i) {
         workers->Post([&] {
            busy.Add();
            endBusy.Pass(std::chrono::minutes(2));
            finished.Add();
         });
      }
      ASSERT_TRUE(busy.WaitFor(c.minThreads)) << "the waits held up other work";
      EXPECT_LE(workers->GetWorkerCount(), c.maxThreads);

      endWaits.Open();
      endBusy.Open();
      ASSERT_TRUE(finished.WaitFor(c.waits + c.minThreads));
      EXPECT_TRUE(WaitUntil([&] {
         return workers->GetBlockedWorkerCount() == 0 && workers->GetWaitingOutsideCount() == 0 &&
                workers->GetThreadCount() <= c.maxThreads;
      }));
      ShutDown(*workers);
   }
}

// Sets the process's soft open-file limit while it lives.
class SoftFileLimit {
public:
   explicit SoftFileLimit(rlim_t soft) {
      EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &_saved), 0);
      rlimit lowered = _saved;
      lowered.rlim_cur = soft;
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
   }
   ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &_saved); }

private:
   rlimit _saved{};
};

// Refusable waits beyond the workers stop at a quarter of the open-file
// limit: the next one is refused at once, a wait that may not be refused
// still waits, and once the waits ended refusable ones are taken again.
TEST(BlockingWaitTest, RefusableWaitsStopAtTheirBoundOutsideThePool) {
   SoftFileLimit limit(40);
   ASSERT_EQ(MaxWaitsOutsideThePool(), 10);
   auto workers = StartedWithMonitorClockStopped(Sized(1, 3));
   Gate endWaits;
   OpenOnExit opener{{&endWaits}};
   EventCounter waiting, refused, finished;
   auto refusable = [&] {
      try {
         BlockingWait wait{BlockingWait::RefuseBeyondBound{}};
         waiting.Add();
         endWaits.Pass(std::chrono::minutes(2));
      } catch (const WaitRefusedException& e) {
         EXPECT_NE(std::string(e.what()).find("Too many calls are waiting (10 "), std::string::npos) << e.what();
         refused.Add();
      }
      finished.Add();
   };
   for (int i = 0; i < 12; ++i) workers->Post(refusable);
   ASSERT_TRUE(waiting.WaitFor(12)) << "a wait within the bound never started";
   EXPECT_EQ(workers->GetBlockedWorkerCount(), 2);
   EXPECT_EQ(workers->GetWaitingOutsideCount(), 10);

   workers->Post(refusable);
   ASSERT_TRUE(refused.WaitFor(1)) << "the wait past the bound was not refused";
   EXPECT_EQ(workers->GetWaitingOutsideCount(), 10);
   workers->Post([&] {
      {
         BlockingWait wait;
         waiting.Add();
         endWaits.Pass(std::chrono::minutes(2));
      }
      finished.Add();
   });
   ASSERT_TRUE(waiting.WaitFor(13));
   EXPECT_EQ(workers->GetWaitingOutsideCount(), 11);

   endWaits.Open();
   ASSERT_TRUE(finished.WaitFor(14));
   EXPECT_TRUE(WaitUntil([&] { return workers->GetWaitingOutsideCount() == 0; }));
   // the waits ended: a refusable one is taken again
   workers->Post(refusable);
   ASSERT_TRUE(finished.WaitFor(15));
   EXPECT_EQ(waiting.Get(), 14);
   EXPECT_EQ(refused.Get(), 1);
   ShutDown(*workers);
}

}  // namespace
