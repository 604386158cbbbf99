// Callback calls on a thread pool: each outcome reaches the callback once,
// Cancel before the start, a pool that drops the call, and callers that block
// on their calls from every thread of a small pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Ovrel/PooledInvoke.h"
#include "Ovrel/Primitive.h"

namespace {

using Kelvo::Ref;
using Kelvo::System::ScheduledItem;
using Ovrel::Any;
using Ovrel::PooledInvoke;

// Builds a pool with one to maxThreads threads; the tests that block pass 1, so a single Gate
// entry occupies every thread and later posts can only queue.
std::unique_ptr<Kelvo::System::ThreadPool> SmallPool(int maxThreads) {
   Kelvo::System::ThreadPoolConfig config;
   config.minThreads = 1;
   config.maxThreads = maxThreads;
   return Kelvo::System::CreateThreadPool(config);
}

// What the callback saw.
struct Seen {
   // Guards every field below, because the callback may run on a pool thread while the test thread
   // reads the fields.
   std::mutex mutex;
   int calls = 0;
   ScheduledItem* item = nullptr;
   std::string errorType, errorText;
   Ref<Any> result;
   std::thread::id thread;
   // The returned callback captures this, so a Seen must outlive every call started with it; each
   // test keeps it on the stack past Wait.
   Ovrel::InvokeCallback Callback() {
      return [this](ScheduledItem* it, Kelvo::Exception* e, Any* r) {
         std::lock_guard<std::mutex> g(mutex);
         ++calls;
         item = it;
         if (e) {
            // Records the dynamic class name of the exception, so a case can tell which Kelvo
            // exception a failure was reported as, not only its text.
            errorType = Kelvo::TypeName(typeid(*e));
            errorText = e->what();
         }
         // Stored even when an error is reported, so a case can check that a failing call passes
         // no result.
         result = r;
         thread = std::this_thread::get_id();
      };
   }
};

// Holds every thread of a pool until released.
class Gate {
public:
   // Posts one task per thread to hold; each task counts itself in, then sleeps until Open sets
   // _open.
   void Block(Kelvo::System::ThreadPool& pool, int threads) {
      for (int i = 0; i < threads; ++i)
         pool.Post([this] {
            std::unique_lock<std::mutex> hold(_mutex);
            ++_held;
            // notify_all because the same condition variable serves two waits: Block waiting for
            // the count and the held tasks waiting for _open.
            _changed.notify_all();
            _changed.wait(hold, [this] { return _open; });
         });
      std::unique_lock<std::mutex> hold(_mutex);
      // Returns only once every posted task is running, not merely queued, so the pool has no free
      // thread when the test goes on.
      _changed.wait(hold, [&] { return _held == threads; });
   }
   void Open() {
      std::lock_guard<std::mutex> hold(_mutex);
      // Set under the mutex, so a held task checking its predicate cannot miss this notify and
      // sleep forever.
      _open = true;
      _changed.notify_all();
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   int _held = 0;
   bool _open = false;
};

TEST(PooledInvoke, EachOutcomeReachesTheCallbackOnce) {
   struct Case {
      const char* name;
      PooledInvoke::Call call;
      const char* errorType;
      const char* errorText;
      const char* result;
   };
   const Case cases[] = {
      {"result", [](Ref<Any>& r) { r = new Ovrel::Primitive<std::string>("done"); }, "", "", "done"},
      {"no result", [](Ref<Any>&) {}, "", "", nullptr},
      {"framework exception", [](Ref<Any>&) { throw Kelvo::NotFoundException("gone"); }, "Kelvo::NotFoundException",
       "gone", nullptr},
      {"other exception", [](Ref<Any>&) { throw std::runtime_error("plain"); }, "Kelvo::InternalErrorException",
       "plain", nullptr},
      {"exception after a result", [](Ref<Any>& r) {
          r = new Ovrel::Primitive<std::string>("partial");
          throw Kelvo::IOException("broken");
       }, "Kelvo::IOException", "broken", nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Seen seen;
      Ref<ScheduledItem> item;
      // Start is called here without a pool argument.
      PooledInvoke::Start(c.name, c.call, seen.Callback(), nullptr, item);
      ASSERT_TRUE(item);
      // Start hands out a plain ScheduledItem; the cast reaches Wait and IsDone, which the checks
      // need.
      auto& pooled = dynamic_cast<PooledInvoke&>(*item);
      pooled.Wait();
      EXPECT_TRUE(pooled.IsDone());
      // A call that has finished cannot be cancelled, so Cancel answers false.
      EXPECT_FALSE(pooled.Cancel());
      pooled.Wait();  // a second wait returns at once
      std::lock_guard<std::mutex> g(seen.mutex);
      EXPECT_EQ(seen.calls, 1);
      // The callback is given the same item that Start returned.
      EXPECT_EQ(seen.item, item.get());
      EXPECT_EQ(seen.errorType, c.errorType);
      EXPECT_EQ(seen.errorText, c.errorText);
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(seen.result.get());
      // Both sides fall back to "(none)", so a missing or non-string result compares equal to a
      // null expected result.
      EXPECT_EQ(text ? text->GetValue() : "(none)", c.result ? c.result : "(none)");
   }
}

TEST(PooledInvoke, StartReturnsBeforeTheCallRunsAndTheCallReleasesWhatItHolds) {
   auto pool = SmallPool(1);
   Gate gate;
   // The gate holds the pool's only thread, so the call cannot start before the two checks after
   // Start.
   gate.Block(*pool, 1);
   Ref<Any> argument(new Ovrel::Primitive<std::string>("arg"));
   Kelvo::WeakRef<Any> watched(argument.get());
   std::atomic<bool> ran{false};
   Seen seen;
   Ref<ScheduledItem> item;
   // The lambda holds its own copy of argument; after the test drops its own reference, the call
   // and its result are the only holders left.
   PooledInvoke::Start("held", [&ran, kept = argument](Ref<Any>& r) {
      ran = true;
      r = kept;
   }, seen.Callback(), nullptr, item, pool.get());
   argument = nullptr;
   EXPECT_FALSE(ran.load());
   EXPECT_FALSE(dynamic_cast<PooledInvoke&>(*item).IsDone());
   gate.Open();
   dynamic_cast<PooledInvoke&>(*item).Wait();
   EXPECT_TRUE(ran.load());
   std::lock_guard<std::mutex> g(seen.mutex);
   EXPECT_EQ(seen.calls, 1);
   // Drops the callback's copy, so if the WeakRef can still be promoted, the finished call has
   // kept its captured copy.
   seen.result = nullptr;
   EXPECT_FALSE(watched.Promote()) << "the finished call still holds its argument";
}

TEST(PooledInvoke, CancelBeforeTheStartReportsTheCancellationAndTheCallNeverRuns) {
   auto pool = SmallPool(1);
   Gate gate;
   // The call stays queued behind the held thread, so Cancel finds it not yet started.
   gate.Block(*pool, 1);
   std::atomic<bool> ran{false};
   Seen seen;
   Ref<ScheduledItem> item;
   PooledInvoke::Start("cancelled", [&ran](Ref<Any>&) { ran = true; }, seen.Callback(), nullptr, item, pool.get());
   // Only the first Cancel succeeds; the second finds the call already done.
   EXPECT_TRUE(item->Cancel());
   EXPECT_FALSE(item->Cancel());
   {
      std::lock_guard<std::mutex> g(seen.mutex);
      EXPECT_EQ(seen.calls, 1) << "the cancellation is reported before Cancel returns";
      EXPECT_EQ(seen.errorType, "Ovrel::InvokeCancelledException");
      // The cancellation callback runs on the thread that called Cancel, not on a pool thread.
      EXPECT_EQ(seen.thread, std::this_thread::get_id());
      EXPECT_EQ(seen.item, item.get());
   }
   EXPECT_TRUE(dynamic_cast<PooledInvoke&>(*item).IsDone());
   gate.Open();
   dynamic_cast<PooledInvoke&>(*item).Wait();
   // After the gate opens and the pool shuts down, the queued entry has had its turn, so ran still
   // being false shows it skipped the cancelled call.
   pool->Shutdown(10'000'000);
   EXPECT_FALSE(ran.load());
   std::lock_guard<std::mutex> g(seen.mutex);
   EXPECT_EQ(seen.calls, 1);
}

TEST(PooledInvoke, ACallThePoolDropsIsReportedAsFailed) {
   auto pool = SmallPool(1);
   // The pool is shut down before Start, so it refuses the call; Start does not throw but reports
   // the refusal through the callback once.
   ASSERT_TRUE(pool->Shutdown(10'000'000));
   std::atomic<bool> ran{false};
   Seen seen;
   Ref<ScheduledItem> item;
   PooledInvoke::Start("dropped", [&ran](Ref<Any>&) { ran = true; }, seen.Callback(), nullptr, item, pool.get());
   dynamic_cast<PooledInvoke&>(*item).Wait();
   EXPECT_FALSE(ran.load());
   std::lock_guard<std::mutex> g(seen.mutex);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.errorType, "Kelvo::InvalidStateException");
}

TEST(PooledInvoke, AFailingCallbackIsLoggedAndTheWaitEnds) {
   // kLogNone keeps the failing callback's log entry quiet; Start gets no pool here.
   Ref<Kelvo::Service::Logger> logger(new Kelvo::Service::Logger("pooled-invoke-test", Kelvo::Service::kLogNone));
   Ref<ScheduledItem> item;
   PooledInvoke::Start("noisy", [](Ref<Any>&) {},
                       [](ScheduledItem*, Kelvo::Exception*, Any*) { throw std::runtime_error("callback broke"); },
                       logger.get(), item);
   dynamic_cast<PooledInvoke&>(*item).Wait();
   EXPECT_TRUE(dynamic_cast<PooledInvoke&>(*item).IsDone());
}

// Every pool thread runs a caller that starts a call on the same pool and
// blocks on it: the calls run on their waiting callers.
TEST(PooledInvoke, CallersBlockingOnTheirCallsFromEveryPoolThreadFinish) {
   // 16 callers on 2 threads: at most two callers run at a time, both blocked in Wait, so the
   // calls they wait on can only run if Wait runs them.
   constexpr int kCallers = 16;
   auto pool = SmallPool(2);
   std::mutex mutex;
   std::condition_variable allDone;
   int finished = 0;
   std::vector<int> answers(kCallers, -1);
   for (int i = 0; i < kCallers; ++i) {
      pool->Post([&, i] {
         Seen seen;
         Ref<ScheduledItem> item;
         PooledInvoke::Start("caller " + std::to_string(i),
                             [i](Ref<Any>& r) { r = new Ovrel::Primitive<int32_t>(i * 10); }, seen.Callback(),
                             nullptr, item, pool.get());
         dynamic_cast<PooledInvoke&>(*item).Wait();
         std::lock_guard<std::mutex> g(mutex);
         // answers[i] keeps -1 unless the result is an int32 Primitive, so a lost or wrong result
         // fails the i * 10 check below.
         if (auto* value = dynamic_cast<Ovrel::Primitive<int32_t>*>(seen.result.get())) answers[i] = value->GetValue();
         ++finished;
         allDone.notify_all();
      });
   }
   std::unique_lock<std::mutex> hold(mutex);
   // The 30 second bound turns a deadlock into a failure with the finished count instead of a
   // hanging test.
   ASSERT_TRUE(allDone.wait_for(hold, std::chrono::seconds(30), [&] { return finished == kCallers; }))
      << finished << " of " << kCallers << " callers finished";
   for (int i = 0; i < kCallers; ++i) EXPECT_EQ(answers[i], i * 10);
}

}  // namespace
