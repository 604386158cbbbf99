#include "Kelvo/System/ThreadPool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../src/ThreadPoolImpl.h"
#include "../src/UsableCpus.h"
#include "../src/WorkerPoolImpl.h"
#include "Kelvo/Exception.h"
#include "PoolTestSupport.h"

using namespace Kelvo::System;
using KelvoTest::EventCounter;
using KelvoTest::Gate;
using KelvoTest::Sized;
using KelvoTest::StartedWithMonitorClockStopped;
using KelvoTest::WaitUntil;

namespace {

TEST(ThreadPoolTest, EveryJobPostedFromManyThreadsRunsExactlyOnce) {
   constexpr int kPosters = 4, kJobsEach = 500;
   std::vector<std::atomic<int>> runs(kPosters * kJobsEach);
   EventCounter done;
   auto pool = CreateThreadPool(Sized(2, 4));
   std::vector<std::thread> posters;
   for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
         for (int j = 0; j < kJobsEach; ++j) {
            // Pauses let workers fall idle, so posts also meet sleeping workers.
            if (j % 25 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            pool->Post([&, i = p * kJobsEach + j] {
               runs[i].fetch_add(1);
               done.Add();
            });
         }
      });
   }
   for (auto& t : posters) t.join();
   ASSERT_TRUE(done.WaitFor(kPosters * kJobsEach));
   for (auto& r : runs) EXPECT_EQ(r.load(), 1);
}

// Each job posts the next and waits for it: needs one thread per level.
TEST(ThreadPoolTest, JobsWaitingOnJobsMakeThePoolGrowInsteadOfDeadlocking) {
   constexpr int kDepth = 6;
   std::vector<Gate> finished(kDepth);
   auto pool = CreateThreadPool(Sized(1, kDepth));
   std::function<void(int)> level = [&](int i) {
      if (i + 1 < kDepth) {
         pool->Post([&, i] { level(i + 1); });
         if (!finished[i + 1].Pass()) return;
      }
      finished[i].Open();
   };
   pool->Post([&] { level(0); });
   EXPECT_TRUE(finished[0].Pass());
   EXPECT_EQ(pool->GetThreadCount(), kDepth);
}

TEST(ThreadPoolTest, GrowthStopsAtMaxThreadsAndQueuedWorkWaits) {
   Gate release;
   EventCounter started, done;
   auto pool = CreateThreadPool(Sized(1, 3));
   for (int i = 0; i < 5; ++i) {
      pool->Post([&] {
         started.Add();
         release.Pass();
         done.Add();
      });
   }
   ASSERT_TRUE(started.WaitFor(3));
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_EQ(started.Get(), 3);
   EXPECT_EQ(pool->GetThreadCount(), 3);
   release.Open();
   EXPECT_TRUE(done.WaitFor(5));
}

TEST(ThreadPoolTest, IdleExtraWorkersRetireDownToMinThreads) {
   Gate release;
   EventCounter started;
   ThreadPoolImpl pool(Sized(1, 4), /*retireAfterUs=*/20'000);
   for (int i = 0; i < 4; ++i) {
      pool.Post([&] {
         started.Add();
         release.Pass();
      });
   }
   ASSERT_TRUE(started.WaitFor(4));
   EXPECT_EQ(pool.GetThreadCount(), 4);
   release.Open();
   auto deadline = std::chrono::steady_clock::now() + KelvoTest::kWaitLimit;
   while (pool.GetThreadCount() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_EQ(pool.GetThreadCount(), 1);
}

// After a burst, a steady trickle of jobs keeps calling the worker that fell
// idle last, so the others stay parked and retire: waking the longest idle
// one instead would keep every worker of the burst alive.
TEST(ThreadPoolTest, ExtraWorkersRetireUnderALighterSteadyLoad) {
   constexpr int kBurst = 6;
   Gate release;
   EventCounter started;
   ThreadPoolImpl pool(Sized(1, kBurst), /*retireAfterUs=*/100'000);
   for (int i = 0; i < kBurst; ++i) {
      pool.Post([&] {
         started.Add();
         release.Pass();
      });
   }
   ASSERT_TRUE(started.WaitFor(kBurst));
   ASSERT_EQ(pool.GetThreadCount(), kBurst);
   release.Open();
   // one job at a time, a millisecond apart: the burst's workers would each
   // be called well within their idle time if they took turns
   const auto deadline = std::chrono::steady_clock::now() + KelvoTest::kWaitLimit;
   int jobs = 0;
   while (pool.GetThreadCount() > 2 && std::chrono::steady_clock::now() < deadline) {
      EventCounter ran;
      pool.Post([&] { ran.Add(); });
      ASSERT_TRUE(ran.WaitFor(1)) << "job " << jobs;
      ++jobs;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   EXPECT_LE(pool.GetThreadCount(), 2) << "after " << jobs << " jobs";
}

TEST(ThreadPoolTest, ConfigurationIsClampedToUsableRanges) {
   struct Case {
      ThreadPoolConfig given;
      int minThreads, maxThreads, ioThreads;
   };
   const Case cases[] = {
      {Sized(4, 64, 2), 4, 64, 2},
      {Sized(0, 0, 0), 1, 1, 1},
      {Sized(-3, -1, -7), 1, 1, 1},
      {Sized(8, 2, 1), 8, 8, 1},
      {Sized(5000, 9000, 500), kMaxPoolThreads, kMaxPoolThreads, kMaxIoThreads},
   };
   for (const Case& c : cases) {
      ThreadPoolConfig got = ClampThreadPoolConfig(c.given);
      EXPECT_EQ(got.minThreads, c.minThreads) << c.given.minThreads;
      EXPECT_EQ(got.maxThreads, c.maxThreads) << c.given.maxThreads;
      EXPECT_EQ(got.ioThreads, c.ioThreads) << c.given.ioThreads;
   }
   auto pool = CreateThreadPool(Sized(0, -1, 0));
   EXPECT_EQ(pool->GetConfig().minThreads, 1);
   EXPECT_EQ(pool->GetThreadCount(), 1);
}

TEST(ThreadPoolTest, ExceptionsEscapingJobsAreLoggedAndTheWorkerGoesOn) {
   struct Case {
      bool catchExceptions;
      std::function<void()> thrower;
      const char* expectedLine;
   };
   const Case cases[] = {
      {true, [] { throw std::runtime_error("disk on fire"); },
       "error KELVO[%] [ThreadPool] Exception escaped a pool job: disk on fire"},
      {true, [] { throw Kelvo::NotFoundException("no such queue"); },
       "error KELVO[%] [ThreadPool] Exception escaped a pool job: no such queue"},
      {true, [] { throw 42; }, "error KELVO[%] [ThreadPool] Exception escaped a pool job: unknown exception"},
      {false, [] { throw std::runtime_error("disk on fire"); },
       "critical KELVO[%] [ThreadPool] Exception escaped a pool job (catchWorkItemExceptions is off; the thread "
       "goes on): disk on fire"},
   };
   for (const Case& c : cases) {
      std::string expected = c.expectedLine;
      expected.replace(expected.find('%'), 1, std::to_string(::getpid()));
      KelvoTest::LogCapture capture;
      ThreadPoolConfig config = Sized(1, 1);
      config.catchWorkItemExceptions = c.catchExceptions;
      EventCounter after;
      auto pool = CreateThreadPool(config);
      pool->Post(c.thrower);
      pool->Post([&] { after.Add(); });  // same single worker, after the throw
      ASSERT_TRUE(after.WaitFor(1)) << expected;
      EXPECT_NE(capture.Text().find(expected + "\n"), std::string::npos) << expected << "\nin:\n" << capture.Text();
   }
}

TEST(ThreadPoolTest, ShutdownRunsQueuedJobsThenRefusesNewWork) {
   Gate release;
   EventCounter ran;
   auto pool = CreateThreadPool(Sized(1, 1));
   pool->Post([&] { release.Pass(); ran.Add(); });
   for (int i = 0; i < 3; ++i) pool->Post([&] { ran.Add(); });
   std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      release.Open();
   });
   EXPECT_TRUE(pool->Shutdown(5'000'000));
   opener.join();
   EXPECT_EQ(ran.Get(), 4);
   EXPECT_EQ(pool->GetThreadCount(), 0);
}

TEST(ThreadPoolTest, WorkHandedToAShutDownPoolIsDroppedAndLogged) {
   using Hand = std::function<void(ThreadPool&, Job)>;
   struct Case {
      const char* name;
      Hand hand;
      const char* logged;
   };
   const Case cases[] = {
      {"Post", [](ThreadPool& p, Job j) { p.Post(std::move(j)); }, "; a posted job was dropped"},
      {"Enqueue",
       [](ThreadPool& p, Job j) {
          WorkQueueSpec spec;
          spec.name = "late";
          p.CreateWorkQueue(spec)->Enqueue(std::move(j));
       },
       "Work queue 'late': the thread pool is shut down; dropped 1 job(s)"},
      {"Schedule",
       [](ThreadPool& p, Job j) { EXPECT_TRUE(p.Schedule(std::move(j), 0)->Cancel()); },
       "; a scheduled job will not run"},
      {"AddFdCallback", [](ThreadPool& p, Job j) { p.AddFdCallback(0, std::move(j)); },
       "; a file-descriptor callback was dropped"},
      {"RegisterIoService", [](ThreadPool& p, Job j) { p.RegisterIoService("late", std::move(j)); },
       "; I/O service 'late' was dropped"},
   };
   for (const Case& c : cases) {
      KelvoTest::LogCapture capture;
      auto pool = CreateThreadPool(Sized(1, 1));
      ASSERT_TRUE(pool->Shutdown(1'000'000));
      auto captured = std::make_shared<int>(0);
      c.hand(*pool, [captured] { ++*captured; });
      EXPECT_EQ(captured.use_count(), 1) << c.name;  // released, not parked
      EXPECT_NE(capture.Text().find(c.logged), std::string::npos) << c.name << ": " << capture.Text();
   }
}

TEST(ThreadPoolTest, ShutdownAnswersFalseWhenAJobOutlastsTheTimeout) {
   Gate release, started;
   auto pool = CreateThreadPool(Sized(1, 1));
   pool->Post([&] { started.Open(); release.Pass(); });
   ASSERT_TRUE(started.Pass());
   EXPECT_FALSE(pool->Shutdown(5'000));
   release.Open();
   EXPECT_TRUE(pool->Shutdown(5'000'000));
}

TEST(ThreadPoolTest, IoServiceRunsItsBodyOncePerIoThreadAfterTheHandleIsDropped) {
   std::mutex m;
   std::set<std::thread::id> threads;
   EventCounter ran;
   Gate release;
   auto pool = CreateThreadPool(Sized(1, 2, 3));
   pool->RegisterIoService("io-test", [&] {  // handle dropped at once
      {
         std::lock_guard<std::mutex> g(m);
         threads.insert(std::this_thread::get_id());
      }
      ran.Add();
      release.Pass();
   });
   ASSERT_TRUE(ran.WaitFor(3));
   EXPECT_FALSE(pool->Shutdown(5'000));  // I/O threads still run
   release.Open();
   EXPECT_TRUE(pool->Shutdown(5'000'000));
   EXPECT_EQ(ran.Get(), 3);
   EXPECT_EQ(threads.size(), 3u);
}

TEST(ThreadPoolTest, GlobalPoolUsesTheConfigurationGivenBeforeFirstUse) {
   SetThreadPoolConfig(Sized(3, 5, 1));
   ThreadPool& pool = GetThreadPool();
   EXPECT_EQ(&pool, &GetThreadPool());
   EXPECT_EQ(pool.GetConfig().minThreads, 3);
   EXPECT_EQ(pool.GetConfig().maxThreads, 5);
   SetThreadPoolConfig(Sized(7, 9, 1));
   EXPECT_EQ(GetThreadPool().GetConfig().minThreads, 3);
   EventCounter ran;
   pool.Post([&] { ran.Add(); });
   EXPECT_TRUE(ran.WaitFor(1));
}

// Right after a job a worker briefly looks for more before it sleeps; a burst
// posted then must still reach every idle worker, not only that one.
TEST(ThreadPoolTest, BurstPostedRightAfterAJobStartsOnEveryIdleWorker) {
   constexpr int kWorkers = 4;
   auto pool = CreateThreadPool(Sized(kWorkers, kWorkers));  // no growth to hide a missed call
   for (int round = 0; round < 50; ++round) {
      EventCounter warm;
      pool->Post([&] { warm.Add(); });
      ASSERT_TRUE(warm.WaitFor(1));
      EventCounter started, finished;
      for (int i = 0; i < kWorkers; ++i) {
         pool->Post([&] {
            started.Add();
            // Each job holds its worker until all of them run at once.
            if (started.WaitFor(kWorkers)) finished.Add();
         });
      }
      ASSERT_TRUE(started.WaitFor(kWorkers)) << "round " << round << ": " << started.Get() << " started";
      ASSERT_TRUE(finished.WaitFor(kWorkers));
   }
}

// Posts that meet a worker at every point between finishing a job and
// sleeping are all run.
TEST(ThreadPoolTest, JobsPostedAsAWorkerFallsIdleAreNotMissed) {
   auto pool = CreateThreadPool(Sized(1, 1));
   for (int i = 0; i < 2000; ++i) {
      EventCounter ran;
      pool->Post([&] { ran.Add(); });
      ASSERT_TRUE(ran.WaitFor(1)) << "job " << i;
      auto gap = std::chrono::microseconds(i % 250);
      auto until = std::chrono::steady_clock::now() + gap;
      while (std::chrono::steady_clock::now() < until) {
      }
   }
}

// Workers waiting their turn for a handed-on lock are not stuck: the
// monitor, its clock stepped by hand, lets the stall run for the lock
// waiters' grace before it adds a worker.
TEST(ThreadPoolTest, WorkersWaitingTheirTurnForAHandedLockDoNotGrowThePool) {
   constexpr int kWorkers = 2, kJobs = 8;
   constexpr int64_t kStepLimitUs = 30'000'000;
   constexpr int kGraceWindows = WorkerPoolImpl::kLockWaitStallUs / WorkerPoolImpl::kStarvationUs;
   ThreadPoolConfig config = Sized(kWorkers, 16);
   auto workers = StartedWithMonitorClockStopped(config);
   std::mutex handed;
   Gate holding, release;
   EventCounter waiting, done;
   // The holder outlasts every step, and a failed check still lets it go.
   struct OpenOnExit {
      Gate& gate;
      ~OpenOnExit() { gate.Open(); }
   } releaseOnExit{release};
   auto takeTurn = [&] {
      std::unique_lock<std::mutex> lock(handed, std::defer_lock);
      {
         HandedLockWait wait;
         waiting.Add();
         lock.lock();
      }
      lock.unlock();
      done.Add();
   };
   workers->Post([&] {
      std::lock_guard<std::mutex> lock(handed);
      holding.Open();
      release.Pass(std::chrono::minutes(2));
      done.Add();
   });
   ASSERT_TRUE(holding.Pass());
   workers->Post(takeTurn);
   ASSERT_TRUE(waiting.WaitFor(1));
   // Every worker is busy and jobs wait: the monitor watches the stall.
   for (int i = 2; i < kJobs; ++i) workers->Post(takeTurn);
   for (int window = 1; window < kGraceWindows; ++window) {
      ASSERT_TRUE(workers->StepMonitor(kStepLimitUs)) << "window " << window;
      ASSERT_EQ(workers->GetWorkerCount(), kWorkers) << "after window " << window;
   }
   // The grace is over (a window later when the monitor saw the first jobs
   // start in its first window): the stall may be a holder stuck on queued work.
   for (int late = 0; late < 2 && workers->GetWorkerCount() == kWorkers; ++late) {
      ASSERT_TRUE(workers->StepMonitor(kStepLimitUs));
   }
   EXPECT_EQ(workers->GetWorkerCount(), kWorkers + 1);
   release.Open();
   EXPECT_TRUE(done.WaitFor(kJobs));
   EXPECT_EQ(workers->GetWorkerCount(), kWorkers + 1);
   workers->BeginShutdown();
   EXPECT_TRUE(workers->WaitForThreads(kStepLimitUs));
}

// The lock's holder waits for queued work: a stall that outlasts the lock
// waiters' grace still grows the pool, and everything finishes.
TEST(ThreadPoolTest, AStuckLockHolderStillGrowsThePoolWhileOthersWaitForTheLock) {
   std::mutex handed;
   Gate holding, queuedRan;
   EventCounter done;
   auto pool = CreateThreadPool(Sized(2, 4));
   pool->Post([&] {
      std::lock_guard<std::mutex> lock(handed);
      holding.Open();
      queuedRan.Pass();
      done.Add();
   });
   ASSERT_TRUE(holding.Pass());
   pool->Post([&] {
      HandedLockWait wait;
      std::lock_guard<std::mutex> lock(handed);
      done.Add();
   });
   pool->Post([&] {
      queuedRan.Open();
      done.Add();
   });
   EXPECT_TRUE(done.WaitFor(3));
   // A loaded machine may grow it once more before the waiter counts itself.
   EXPECT_GE(pool->GetThreadCount(), 3);
}

}  // namespace

namespace {

// The continuation runs on the same worker once the job has returned;
// what it posts as its last step waits for that worker.
TEST(ThreadPoolTest, JobTailContinuesOnTheWorkerAndItsLastPostWaitsForIt) {
   // The other worker sleeps through: a post that woke it would run there.
   auto pool = std::make_shared<WorkerPoolImpl>(Sized(2, 4), ThreadPoolImpl::kRetireAfterUs);
   pool->Start();
   std::mutex m;
   std::vector<std::string> order;
   auto note = [&](const char* step) {
      std::lock_guard<std::mutex> g(m);
      order.push_back(step);
   };
   std::thread::id jobThread, continuationThread, postedThread;
   // Both workers parked (none spinning): the job wakes one, the other sleeps
   // on, and no job waits for the pool's starvation monitor.
   ASSERT_TRUE(WaitUntil([&] { return pool->GetIdleWorkerCount() == 2; }));
   EventCounter done;
   pool->Post([&] {
      jobThread = std::this_thread::get_id();
      EXPECT_FALSE(JobTail::Continue([] {}));  // no tail open
      {
         JobTail tail;
         {
            JobTail::Pause methodRuns;
            EXPECT_FALSE(JobTail::Continue([] {}));
         }
         EXPECT_TRUE(JobTail::Continue([&] {
            continuationThread = std::this_thread::get_id();
            note("continuation");
            EXPECT_FALSE(JobTail::Continue([] {}));
            {
               PostingLastStep last;
               pool->Post([&] {
                  postedThread = std::this_thread::get_id();
                  note("posted job");
                  done.Add();
               });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            note("continuation end");
         }));
         EXPECT_FALSE(JobTail::Continue([] {}));  // one per tail
         note("last step");
      }
      note("job end");
   });
   ASSERT_TRUE(done.WaitFor(1));
   std::lock_guard<std::mutex> g(m);
   EXPECT_EQ(order, (std::vector<std::string>{"last step", "job end", "continuation", "continuation end",
                                               "posted job"}));
   EXPECT_EQ(continuationThread, jobThread);
   EXPECT_EQ(postedThread, jobThread);
   EXPECT_EQ(pool->GetWorkerCount(), 2);
   pool->BeginShutdown();
   EXPECT_TRUE(pool->WaitForThreads(ThreadPoolImpl::kDestroyWaitUs));
}

// With no other worker free, a tail that hands over a continuation starts
// one, so new work posted meanwhile runs while the continuation still waits
// (on a connection's next request). The monitor's clock stands still, so
// only the tail can add the second worker.
TEST(ThreadPoolTest, JobTailStartsASpareWorkerWhenNoOtherIsFree) {
   auto workers = StartedWithMonitorClockStopped(Sized(1, 2));
   EventCounter posted, done;
   std::atomic<bool> continued{false};
   workers->Post([&] {
      JobTail tail;
      continued = JobTail::Continue([&] {
         workers->Post([&] { posted.Add(); });
         if (posted.WaitFor(1)) done.Add();
      });
   });
   EXPECT_TRUE(done.WaitFor(1));
   EXPECT_TRUE(continued);
   EXPECT_EQ(workers->GetWorkerCount(), 2);
   workers->BeginShutdown();
   EXPECT_TRUE(workers->WaitForThreads(ThreadPoolImpl::kDestroyWaitUs));
}

// A spare worker that cannot be started is not tried again for every
// continuation: the tail hands nothing over and, within the back-off, starts
// no thread.
TEST(ThreadPoolTest, AFailedSpareStartIsNotRetriedWithinItsBackOff) {
   auto starts = std::make_shared<std::atomic<int>>(0);
   auto workers = StartedWithMonitorClockStopped(Sized(1, 4), [starts](std::function<void()> body) {
      if (starts->fetch_add(1) > 0)
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      std::thread(std::move(body)).detach();
   });
   EventCounter done;
   std::atomic<int> kept{0};
   auto tryToContinue = [&] {
      JobTail tail;
      if (JobTail::Continue([] {})) ++kept;
      done.Add();
   };
   workers->Post(tryToContinue);
   workers->Post(tryToContinue);
   EXPECT_TRUE(done.WaitFor(2));
   EXPECT_EQ(kept, 0);
   EXPECT_EQ(*starts, 2) << "the first worker, then one spare start that failed";
   EXPECT_EQ(workers->GetWorkerCount(), 1);
   workers->BeginShutdown();
   EXPECT_TRUE(workers->WaitForThreads(ThreadPoolImpl::kDestroyWaitUs));
}

// A worker keeps its connection only while another one is free for new
// work: at the pool's maximum none is started.
TEST(ThreadPoolTest, JobTailHandsNothingOverWhenNoOtherWorkerIsFree) {
   auto pool = CreateThreadPool(Sized(1, 1));
   EventCounter done;
   pool->Post([&] {
      JobTail tail;
      if (!JobTail::Continue([] {})) done.Add();
   });
   EXPECT_TRUE(done.WaitFor(1));
}

// Outside a continuation the scope changes nothing: the post wakes a worker
// while the posting job still runs.
TEST(ThreadPoolTest, PostingLastStepOutsideAContinuationIsAnOrdinaryPost) {
   auto pool = CreateThreadPool(Sized(2, 2));
   EventCounter ranMeanwhile, done;
   pool->Post([&] {
      {
         JobTail tail;
         PostingLastStep last;
         pool->Post([&] { ranMeanwhile.Add(); });
      }
      if (ranMeanwhile.WaitFor(1)) done.Add();
   });
   ASSERT_TRUE(ranMeanwhile.WaitFor(1));
   EXPECT_TRUE(done.WaitFor(1));
}

}  // namespace

namespace {

// Workers spin for work only with more than two usable cores: those the
// thread that makes the pool may run on, fewer than the machine's when the
// daemon is pinned.
TEST(ThreadPoolTest, WorkersSpinOnlyWithMoreThanTwoUsableCores) {
   cpu_set_t all;
   ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
   int first = 0;
   while (!CPU_ISSET(first, &all)) ++first;
   cpu_set_t one;
   CPU_ZERO(&one);
   CPU_SET(first, &one);

   ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
   const int pinnedCount = UsableCpuCount();
   auto pinned = std::make_shared<WorkerPoolImpl>(Sized(1, 1), ThreadPoolImpl::kRetireAfterUs);
   ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof all, &all), 0);
   auto unpinned = std::make_shared<WorkerPoolImpl>(Sized(1, 1), ThreadPoolImpl::kRetireAfterUs);

   EXPECT_EQ(pinnedCount, 1);
   EXPECT_EQ(UsableCpuCount(), CPU_COUNT(&all));
   EXPECT_FALSE(pinned->SpinsForWork());
   EXPECT_EQ(unpinned->SpinsForWork(), CPU_COUNT(&all) > 2);
}

}  // namespace
