// The framework condition variable with the framework mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Kelvo/System/SystemFactory.h"

namespace {

using namespace Kelvo;
using namespace Kelvo::System;
using std::chrono::milliseconds;

constexpr int64_t kLongUs = 10'000'000;

// Waiters that each wait once (without a predicate) and record that they
// woke; the test thread sees, under the mutex, how many are queued.
class Waiters {
public:
   explicit Waiters(int64_t timeoutUs = -1) : _timeoutUs(timeoutUs) {}
   ~Waiters() {
      condition->Broadcast();
      for (auto& t : _threads) t.join();
   }
   // Starts one more waiter and returns once it waits.
   void Add() {
      const size_t index = _threads.size();
      _woken.push_back(false);
      _threads.emplace_back([this, index] {
         ScopedLock hold(*mutex);
         ++_waiting;
         bool signalled = _timeoutUs < 0 ? (condition->Wait(*mutex), true) : condition->TimedWait(*mutex, _timeoutUs);
         --_waiting;
         _woken[index] = signalled;
         ++_left;
      });
      WaitUntil([&] { return _waiting + _left == static_cast<int>(_threads.size()); });
   }
   // Waits (bounded) until pred holds, looking under the mutex.
   template <class Pred>
   bool WaitUntil(Pred pred) {
      for (int i = 0; i < 5000; ++i) {
         {
            ScopedLock hold(*mutex);
            if (pred()) return true;
         }
         std::this_thread::sleep_for(milliseconds(1));
      }
      return false;
   }
   std::vector<bool> Woken() {
      ScopedLock hold(*mutex);
      return _woken;
   }
   // Waits (bounded) until count waiters have left their wait.
   bool WaitForLeft(int count) {
      return WaitUntil([&] { return _left == count; });
   }

   Ref<Mutex> mutex = GetSystemFactory().CreateMutex();
   Ref<Condition> condition = GetSystemFactory().CreateCondition();

private:
   const int64_t _timeoutUs;
   std::vector<std::thread> _threads;
   std::vector<bool> _woken;
   int _waiting = 0;
   int _left = 0;
};

TEST(Condition, SignalWakesTheOldestWaiterOnlyAndBroadcastTheRest) {
   Waiters w;
   for (int i = 0; i < 3; ++i) w.Add();
   w.condition->Signal();
   ASSERT_TRUE(w.WaitForLeft(1));
   std::this_thread::sleep_for(milliseconds(50));  // no second waiter follows
   EXPECT_EQ(w.Woken(), (std::vector<bool>{true, false, false}));
   w.condition->Broadcast();
   ASSERT_TRUE(w.WaitForLeft(3));
   EXPECT_EQ(w.Woken(), (std::vector<bool>{true, true, true}));
}

TEST(Condition, SignalIsNotKeptForALaterWaiter) {
   Ref<Mutex> mutex = CreateMutex();
   Ref<Condition> condition = CreateCondition();
   condition->Signal();
   condition->Broadcast();
   ScopedLock hold(*mutex);
   const auto start = std::chrono::steady_clock::now();
   EXPECT_FALSE(condition->TimedWait(*mutex, 20'000));
   EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
   // the mutex is held again after the wait
   std::thread([&] { EXPECT_FALSE(mutex->TryLock()); }).join();
}

// A waiter whose time ran out takes no signal from a waiter still waiting.
TEST(Condition, TimedOutWaiterLeavesTheSignalToOthers) {
   Waiters shortWait(200'000);
   Waiters longWait;
   // both wait on one condition and mutex
   Ref<Mutex> mutex = CreateMutex();
   Ref<Condition> condition = CreateCondition();
   shortWait.mutex = longWait.mutex = mutex;
   shortWait.condition = longWait.condition = condition;
   shortWait.Add();
   longWait.Add();
   ASSERT_TRUE(shortWait.WaitForLeft(1));
   EXPECT_EQ(shortWait.Woken(), std::vector<bool>{false});
   condition->Signal();
   ASSERT_TRUE(longWait.WaitForLeft(1));
   EXPECT_EQ(longWait.Woken(), std::vector<bool>{true});
}

TEST(Condition, PredicateWaitsSeeStateSetBeforeAndAfterTheyBegin) {
   Ref<Mutex> mutex = CreateMutex();
   Ref<Condition> condition = CreateCondition();
   int stage = 0;
   std::thread producer([&] {
      for (int i = 1; i <= 3; ++i) {
         ScopedLock hold(*mutex);
         stage = i;
         condition->Broadcast();
      }
   });
   {
      ScopedLock hold(*mutex);
      condition->Wait(*mutex, [&] { return stage == 3; });
      EXPECT_EQ(stage, 3);
      // already true: no wait at all
      EXPECT_TRUE(condition->TimedWait(*mutex, 0, [&] { return stage == 3; }));
      EXPECT_FALSE(condition->TimedWait(*mutex, 20'000, [&] { return stage == 4; }));
      EXPECT_TRUE(condition->TimedWait(*mutex, kLongUs, [&] { return stage >= 3; }));
   }
   producer.join();
}

TEST(Condition, ManyWaitersAndSignalsLoseNoWakeUp) {
   Ref<Mutex> mutex = CreateMutex();
   Ref<Condition> condition = CreateCondition();
   int tokens = 0;
   int taken = 0;
   constexpr int kThreads = 4, kPerThread = 500;
   std::vector<std::thread> consumers;
   for (int t = 0; t < kThreads; ++t)
      consumers.emplace_back([&] {
         for (int i = 0; i < kPerThread; ++i) {
            ScopedLock hold(*mutex);
            ASSERT_TRUE(condition->TimedWait(*mutex, kLongUs, [&] { return tokens > 0; }));
            --tokens;
            ++taken;
         }
      });
   for (int i = 0; i < kThreads * kPerThread; ++i) {
      ScopedLock hold(*mutex);
      ++tokens;
      condition->Signal();
   }
   for (auto& c : consumers) c.join();
   EXPECT_EQ(taken, kThreads * kPerThread);
   EXPECT_EQ(tokens, 0);
}

}  // namespace
