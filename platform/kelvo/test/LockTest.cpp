// Locks, lockable objects, the write-release notification and the guards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"

namespace {

using namespace Kelvo;
using namespace Kelvo::System;

TEST(RWLock, SharedHoldersCoexistAndExcludeWriters) {
   // Two shared holds coexist, any hold makes TryLock fail, Unlock ends one hold of either kind,
   // and Downgrade turns the exclusive hold into a shared one.
   Ref<RWLock> lock = CreateRWLock(3);
   lock->LockShared();
   EXPECT_TRUE(lock->TryLockShared());
   EXPECT_FALSE(lock->TryLock());
   EXPECT_TRUE(lock->IsLocked());
   EXPECT_FALSE(lock->IsLockedExclusive());
   lock->Unlock();
   lock->Unlock();
   EXPECT_FALSE(lock->IsLocked());
   EXPECT_TRUE(lock->TryLock());
   EXPECT_TRUE(lock->IsLockedExclusive());
   EXPECT_FALSE(lock->TryLockShared());
   lock->Downgrade();
   EXPECT_FALSE(lock->IsLockedExclusive());
   EXPECT_TRUE(lock->TryLockShared());
   lock->Unlock();
   lock->Unlock();
   // Two Unlock calls matched the two shared holds; with nothing held, Unlock and Downgrade both
   // throw.
   EXPECT_THROW(lock->Unlock(), InvalidStateException);
   EXPECT_THROW(lock->Downgrade(), InvalidStateException);
}

// The main thread holds a shared lock while the writer blocks in Lock; once the writer is queued
// TryLockShared fails, so the spin below ends, and the writer can only run after the last shared
// hold is released.
TEST(RWLock, WriterWaitsForReadersAndIsPreferredOverNewOnes) {
   Ref<RWLock> lock = CreateRWLock(1);
   lock->LockShared();
   std::atomic<bool> writing{false};
   std::thread writer([&] {
      lock->Lock();
      writing = true;
      lock->Unlock();
   });
   // wait until the writer is queued: then new readers must wait too
   while (lock->TryLockShared()) {
      lock->Unlock();
      std::this_thread::yield();
   }
   // Still false: the main thread's shared hold keeps the writer out.
   EXPECT_FALSE(writing);
   lock->Unlock();
   writer.join();
   EXPECT_TRUE(writing);
}

TEST(RWLock, ExclusiveHoldIsMutualExclusion) {
   Ref<RWLock> lock = CreateRWLock(3);
   int counter = 0;
   std::vector<std::thread> threads;
   // Four threads each add 2000 under the exclusive hold; any lost update would leave counter
   // below 4 × 2000 = 8000.
   for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
         for (int i = 0; i < 2000; ++i) {
            lock->Lock();
            ++counter;
            lock->Unlock();
         }
      });
   for (auto& t : threads) t.join();
   EXPECT_EQ(counter, 8000);
}

// Counts write-release notifications and records whether, at the call, the lock is held shared
// rather than exclusive.
class Notified : public RWLockableNotifiedObjectImpl {
public:
   int notifications = 0;
   bool heldSharedWhenNotified = false;
   void BeforeWriteLockRelease() override {
      ++notifications;
      heldSharedWhenNotified = IsLocked() && !IsLockedExclusive();
   }
};

// A shared hold ending does not notify; an exclusive hold ending by Unlock, Downgrade or a
// WriteGuard's destructor notifies once each, and on Unlock the hook runs while the lock is
// already held shared.
TEST(RWLockableNotified, NotifiesOnceWhenAnExclusiveHoldEnds) {
   Ref<Notified> o(new Notified());
   o->LockShared();
   o->Unlock();
   EXPECT_EQ(o->notifications, 0);

   o->Lock();
   o->Unlock();
   EXPECT_EQ(o->notifications, 1);
   EXPECT_TRUE(o->heldSharedWhenNotified);
   EXPECT_FALSE(o->IsLocked());

   o->Lock();
   o->Downgrade();
   EXPECT_EQ(o->notifications, 2);
   EXPECT_TRUE(o->IsLocked());
   o->Unlock();
   EXPECT_EQ(o->notifications, 2);
   {
      WriteGuard g(*o);
      EXPECT_TRUE(o->IsLockedExclusive());
   }
   EXPECT_EQ(o->notifications, 3);
   EXPECT_FALSE(o->IsLocked());
}

class Lockable : public LockableObjectImpl {};

// Guards on a lockable object and on a MutexValue: while held, TryLock from the same thread fails,
// and it succeeds once the scope ends.
TEST(Guards, ReleaseWhatTheyTook) {
   Ref<Lockable> o(new Lockable());
   {
      ScopedLockGuard g(*o);
      EXPECT_FALSE(o->TryLock());
   }
   EXPECT_TRUE(o->TryLock());
   o->Unlock();

   MutexValue m;
   {
      ScopedLockGuard g(m);
      EXPECT_FALSE(m.TryLock());
   }
   EXPECT_TRUE(m.TryLock());
   m.Unlock();

   int runs = 0;
   {
      // A default guard does nothing, a dismissed one never runs, and the throwing guard,
      // destroyed first, must not let its exception leave the scope, so runs ends at 1.
      ScopeGuard none;
      ScopeGuard once([&] { ++runs; });
      ScopeGuard dismissed([&] { runs += 10; });
      dismissed.Dismiss();
      ScopeGuard throwing([] { throw std::runtime_error("ignored"); });
   }
   EXPECT_EQ(runs, 1);
}

// ScopedLock takes a Ref, a raw pointer, a reference or a MutexValue; on an RWLock it holds
// exclusively, and a throw out of the scope still releases it.
TEST(Guards, ScopedLockHoldsAnyLockForItsScope) {
   Ref<Mutex> mutex = CreateMutex();
   Ref<RWLock> rw = CreateRWLock(0);
   {
      ScopedLock a(mutex);
      ScopedLock b(rw.get());
      EXPECT_FALSE(mutex->TryLock());
      EXPECT_TRUE(rw->IsLockedExclusive());
   }
   EXPECT_FALSE(rw->IsLocked());
   EXPECT_TRUE(mutex->TryLock());
   mutex->Unlock();
   MutexValue value;
   {
      ScopedLock c(value);
      EXPECT_FALSE(value.TryLock());
   }
   EXPECT_TRUE(value.TryLock());
   value.Unlock();
   // released when the scope unwinds
   try {
      ScopedLock held(*mutex);
      throw std::runtime_error("unwind");
   } catch (std::runtime_error&) {
   }
   EXPECT_TRUE(mutex->TryLock());
   mutex->Unlock();
}

}  // namespace
