// Calls on the framework thread pool and their waiters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/Array.h"
#include "Ovrel/Faults.h"
#include "Kelvo/System/ThreadPool.h"
#include "PyCppOvrel/AsyncCallWaiter.h"
#include "support/ZeltaTest/Threads.h"

namespace {

using Kelvo::Ref;
using PyCppOvrel::AsyncCallWaiter;
using Names = Ref<Ovrel::Array<std::string>>;

// Upper bound in milliseconds for every wait and polling loop, so a hang fails the test instead of
// blocking it.
constexpr int64_t kLimitMs = 10'000;

class Lister : public Kelvo::ObjectImpl {
public:
   // Builds count names of prefix plus index; for example, ("c", 3) gives c0, c1, c2.
   Names List(const std::string& prefix, int count) {
      Names names(new Ovrel::Array<std::string>());
      for (int i = 0; i < count; ++i) names->Append(prefix + std::to_string(i));
      return names;
   }
};

TEST(AsyncCallWaiter, AnswersResultsOfFunctionsAndMembers) {
   Ref<Lister> lister(new Lister());
   // Start takes a member function with its target object, a lambda with its arguments, or a
   // lambda with none. Wait(-1) waits without a limit.
   auto member = AsyncCallWaiter<Names>::Start(&Lister::List, lister, std::string("c"), 3);
   auto lambda = AsyncCallWaiter<int>::Start([](int a, int b) { return a * b; }, 6, 7);
   auto empty = AsyncCallWaiter<Names>::Start([] { return Names(); });
   ASSERT_TRUE(member->Wait(-1));
   ASSERT_TRUE(lambda->Wait(kLimitMs));
   ASSERT_TRUE(empty->Wait(-1));
   EXPECT_EQ(member->GetResult()->GetValues(), (std::vector<std::string>{"c0", "c1", "c2"}));
   EXPECT_EQ(lambda->GetResult(), 42);
   // A null result is delivered as null, not as an error.
   EXPECT_EQ(empty->GetResult(), nullptr);
   EXPECT_TRUE(member->IsFinished());
}

TEST(AsyncCallWaiter, KeepsTheCallsExceptionForTheWaiter) {
   // A framework exception and an API fault are both kept and rethrown from GetResult with their
   // own type and content.
   auto framework = AsyncCallWaiter<int>::Start([]() -> int { throw Kelvo::NotFoundException("id: host-7"); });
   auto fault = AsyncCallWaiter<int>::Start([]() -> int { Ovrel::Fault::ThrowInvalidArgument("profile"); });
   ASSERT_TRUE(framework->Wait(-1));
   ASSERT_TRUE(fault->Wait(-1));
   for (int i = 0; i < 2; ++i) {  // every read throws it again
      try {
         framework->GetResult();
         ADD_FAILURE() << "no exception";
      } catch (Kelvo::NotFoundException& e) {
         EXPECT_STREQ(e.what(), "id: host-7");
      }
   }
   try {
      fault->GetResult();
      ADD_FAILURE() << "no fault";
   } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault())->invalidProperty.GetValue(), "profile");
   }
}

TEST(AsyncCallWaiter, WaitTimesOutWhileTheCallRuns) {
   ZeltaTest::Latch release;
   auto slow = AsyncCallWaiter<int>::Start([&release] {
      release.Wait();
      return 1;
   });
   const auto start = std::chrono::steady_clock::now();
   // Wait(30) returns false only after at least 30 ms, and Wait(0) just polls. Reading the result
   // early throws InvalidStateException, and a negative limit other than -1 is refused.
   EXPECT_FALSE(slow->Wait(30));
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
   EXPECT_FALSE(slow->Wait(0));
   EXPECT_THROW(slow->GetResult(), Kelvo::InvalidStateException);
   EXPECT_THROW(slow->Wait(-2), Kelvo::InvalidArgumentException);
   release.Open();
   ASSERT_TRUE(slow->Wait(-1));
   EXPECT_EQ(slow->GetResult(), 1);
}

// A caller that gave up drops its waiter; the job keeps it until it ended.
TEST(AsyncCallWaiter, AbandonedWaiterLivesUntilItsJobEnded) {
   ZeltaTest::Latch release;
   std::atomic<bool> ended{false};
   Ref<Lister> lister(new Lister());
   Kelvo::WeakRef<AsyncCallWaiter<Names>> weak;
   {
      auto waiter = AsyncCallWaiter<Names>::Start(
         [&release, &ended](Ref<Lister> l) {
            release.Wait();
            Names names = l->List("late", 1);
            ended = true;
            return names;
         },
         lister);
      weak = waiter;
      // The waiter goes out of scope here while its job is still blocked on the latch.
      EXPECT_FALSE(waiter->Wait(10));
   }
   EXPECT_NE(weak.Promote(), nullptr);  // the job still holds it
   EXPECT_GT(lister->GetRefCount(), 1);  // and the call's arguments
   release.Open();
   // Polls up to kLimitMs times, one millisecond apart, until the job lets go of the waiter.
   for (int i = 0; i < kLimitMs && weak.Promote(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
   EXPECT_EQ(weak.Promote(), nullptr);
   EXPECT_TRUE(ended);
   // Back to one reference, so the job also released the arguments it held.
   EXPECT_EQ(lister->GetRefCount(), 1);
}

// Each call waits until all 16 run at once: they finish only because the
// pool adds threads for jobs that cannot start.
TEST(AsyncCallWaiter, SixteenWaitingCallsFinishOnAGrowingPool) {
   constexpr int kCalls = 16;
   std::mutex m;
   std::condition_variable cv;
   int running = 0;
   std::vector<Ref<AsyncCallWaiter<int>>> waiters;
   for (int i = 0; i < kCalls; ++i)
      waiters.push_back(AsyncCallWaiter<int>::Start([&, i] {
         std::unique_lock<std::mutex> g(m);
         ++running;
         cv.notify_all();
         // Each call blocks until all kCalls have incremented running. With fewer threads the
         // waits would time out and the calls would throw.
         if (!cv.wait_for(g, std::chrono::milliseconds(kLimitMs), [&] { return running == kCalls; }))
            throw Kelvo::InvalidStateException("the pool did not grow");
         return i;
      }));
   for (int i = 0; i < kCalls; ++i) {
      // Twice the limit leaves room for the calls' own kLimitMs wait.
      ASSERT_TRUE(waiters[i]->Wait(2 * kLimitMs));
      EXPECT_EQ(waiters[i]->GetResult(), i);
   }
}

// With every pool thread busy, a caller waiting without limit runs the call
// itself; the pool's copy of the job then finds nothing left to run.
TEST(AsyncCallWaiter, WaitWithoutLimitRunsACallNoPoolThreadTook) {
   Kelvo::System::ThreadPool& pool = Kelvo::System::GetThreadPool();
   auto release = std::make_shared<ZeltaTest::Latch>();
   auto busy = std::make_shared<std::atomic<int>>(0);
   // Opens the latch on any exit, including a failed assertion, so the blocked pool jobs always
   // end.
   struct OpenAtExit {
      std::shared_ptr<ZeltaTest::Latch> latch;
      ~OpenAtExit() { latch->Open(); }
   } openAtExit{release};
   // Posts one blocking job per maximum pool thread and waits until all of them run, leaving no
   // free thread.
   const int threads = pool.GetConfig().maxThreads;
   for (int i = 0; i < threads; ++i)
      pool.Post([release, busy] {
         ++*busy;
         release->Wait();
         --*busy;
      });
   const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
   while (busy->load() < threads && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   ASSERT_EQ(busy->load(), threads) << "the pool did not start a thread for every job";

   auto waiter = AsyncCallWaiter<std::thread::id>::Start([] { return std::this_thread::get_id(); });
   ASSERT_TRUE(waiter->Wait(-1));
   // The result is the test thread's own id, so the call ran inside Wait(-1).
   EXPECT_EQ(waiter->GetResult(), std::this_thread::get_id());
   release->Open();
   while (busy->load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
   // Once the pool frees up, its queued copy finds the call already done and the result is
   // unchanged.
   EXPECT_EQ(waiter->GetResult(), std::this_thread::get_id());
}

}  // namespace
