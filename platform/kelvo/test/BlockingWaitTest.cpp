// Jobs in a BlockingWait hold up no other work: their work queue starts the
// next job in their place and the pool starts a worker in theirs; when the
// wait ends they count again, and the bounds hold.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/ThreadPoolImpl.h"
#include "../src/WaitPlaces.h"
#include "../src/WorkQueueImpl.h"
#include "../src/WorkerPoolImpl.h"
#include "Kelvo/System/DescriptorBudget.h"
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

// Puts a descriptor budget with the given wait places in force while it lives.
class WaitPlacesInForce {
public:
   WaitPlacesInForce(int shortWaits, int longWaits, int longWaitsPerOwner) : _saved(GetDescriptorBudget()) {
      DescriptorBudget budget = _saved;
      budget.shortWaits = shortWaits;
      budget.longWaits = longWaits;
      budget.longWaitsPerOwner = longWaitsPerOwner;
      SetDescriptorBudget(budget);
   }
   ~WaitPlacesInForce() { SetDescriptorBudget(_saved); }

private:
   const DescriptorBudget _saved;
};

// Each length of wait stops at its own bound, task waits also at their
// owner's share: the next one is refused at once with the bound that is
// full, while waits of the other length, of another owner, or that may not
// be refused still wait; once the waits ended the places are taken again.
TEST(BlockingWaitTest, WaitsOfEachLengthStopAtTheirOwnBound) {
   WaitPlacesInForce places(3, 4, 2);
   auto workers = StartedWithMonitorClockStopped(Sized(1, 3));
   Gate endWaits;
   OpenOnExit opener{{&endWaits}};
   EventCounter waiting, refused, finished;
   std::mutex mutex;
   std::vector<std::string> refusals;
   auto wait = [&](std::optional<WaitLength> length, std::string owner) {
      return [&, length, owner] {
         try {
            std::optional<BlockingWait> held;
            if (length) held.emplace(*length, owner);
            else held.emplace();
            waiting.Add();
            endWaits.Pass(std::chrono::minutes(2));
         } catch (const WaitRefusedException& e) {
            std::lock_guard<std::mutex> guard(mutex);
            refusals.push_back(e.what());
            refused.Add();
         }
         finished.Add();
      };
   };
   for (int i = 0; i < 3; ++i) workers->Post(wait(WaitLength::kRoundTrip, ""));
   for (const char* owner : {"user a", "user a", "user b", "user b"}) workers->Post(wait(WaitLength::kTask, owner));
   ASSERT_TRUE(waiting.WaitFor(7)) << "a wait within its bound never started";

   const struct {
      std::optional<WaitLength> length;
      const char* owner;
      const char* refusal;
   } past[] = {
      {WaitLength::kRoundTrip, "", "Too many calls are waiting on the manager (3, the most at once); try again later"},
      {WaitLength::kTask, "user c", "Too many calls are waiting for tasks (4, the most at once); try again later"},
   };
   int refusedSoFar = 0;
   for (const auto& p : past) {
      workers->Post(wait(p.length, p.owner));
      ASSERT_TRUE(refused.WaitFor(++refusedSoFar)) << p.refusal;
      std::lock_guard<std::mutex> guard(mutex);
      EXPECT_EQ(refusals.back(), p.refusal);
   }
   workers->Post(wait(std::nullopt, ""));
   ASSERT_TRUE(waiting.WaitFor(8)) << "a wait that may not be refused was";
   EXPECT_EQ(WaitPlaces::Taken(WaitLength::kRoundTrip), 3);
   EXPECT_EQ(WaitPlaces::Taken(WaitLength::kTask), 4);

   endWaits.Open();
   ASSERT_TRUE(finished.WaitFor(10));
   EXPECT_TRUE(WaitUntil([&] { return WaitPlaces::Taken(WaitLength::kRoundTrip) == 0; }));
   EXPECT_TRUE(WaitUntil([&] { return WaitPlaces::Taken(WaitLength::kTask) == 0; }));
   ShutDown(*workers);
}

// One owner's task waits stop at its share and leave the rest to others.
TEST(BlockingWaitTest, OneOwnerTakesNoMoreThanItsShareOfTaskWaits) {
   WaitPlacesInForce places(1, 4, 2);
   auto workers = StartedWithMonitorClockStopped(Sized(1, 2));
   Gate endWaits;
   OpenOnExit opener{{&endWaits}};
   EventCounter waiting, refused, finished;
   std::string refusal;
   auto task = [&](std::string owner) {
      return [&, owner] {
         try {
            BlockingWait wait(WaitLength::kTask, owner);
            waiting.Add();
            endWaits.Pass(std::chrono::minutes(2));
         } catch (const WaitRefusedException& e) {
            refusal = e.what();
            refused.Add();
         }
         finished.Add();
      };
   };
   for (int i = 0; i < 2; ++i) workers->Post(task("user a"));
   ASSERT_TRUE(waiting.WaitFor(2));
   workers->Post(task("user a"));
   ASSERT_TRUE(refused.WaitFor(1)) << "one owner took more than its share";
   EXPECT_EQ(refusal,
             "Too many calls are waiting for tasks in one user's name (2, the most at once); try again later");
   workers->Post(task("user b"));
   ASSERT_TRUE(waiting.WaitFor(3)) << "another owner's wait was refused";
   endWaits.Open();
   ASSERT_TRUE(finished.WaitFor(4));
   ShutDown(*workers);
}

}  // namespace
