/*
 * Checks the intrusive reference counting in Object.h and the cloning and rethrowing in
 * Exception.h. Ref handles share one count kept in the object, and each probe type bumps a
 * caller-owned counter in its destructor, so a test can see that deletion happens exactly once and
 * only after the last strong handle goes. WeakRef tests check that Promote succeeds only while a
 * strong handle exists, including under thread races. Exception tests throw and clone through base
 * references and check that the dynamic class and its fields survive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Object.h"

using namespace Kelvo;

namespace {

// The destructor increments the int the test owns, so the test can check that deletion happened
// exactly once and only after every Ref was released.
struct Probe : ObjectImpl {
   explicit Probe(int* deleted) : deleted(deleted) {}
   ~Probe() override { ++*deleted; }
   int* deleted;
};

// Other reaches Object only as a virtual base, and Both joins it with ObjectImpl, so the count is
// reached from a handle whose static type is not ObjectImpl.
struct Other : virtual Object {};
struct Both : Other, ObjectImpl {
   explicit Both(int* deleted) : deleted(deleted) {}
   ~Both() override { ++*deleted; }
   int* deleted;
};

}  // namespace

TEST(Ref, CountsAndDeletesAtZero) {
   int deleted = 0;
   {
      Ref<Probe> a(new Probe(&deleted));
      EXPECT_EQ(a->GetRefCount(), 1);
      Ref<Probe> b = a;
      EXPECT_EQ(a->GetRefCount(), 2);
      b = a;  // self-assignment through another handle keeps it alive
      // Assigning a handle to itself must not release before it retains, or the count would
      // briefly reach zero and delete the object; it stays at 2.
      a = a;
      EXPECT_EQ(a->GetRefCount(), 2);
      // Moving hands the reference over without touching the count: b becomes empty, and a and c
      // still hold 2.
      Ref<Probe> c(std::move(b));
      EXPECT_FALSE(b);
      EXPECT_EQ(a->GetRefCount(), 2);
      // Detach gives up the handle but leaves its reference counted (still 2), and Attach adopts
      // that reference without adding one, so leaving the scope drops the count from 2 to 0 and
      // deletes once.
      Probe* raw = c.Detach();
      EXPECT_EQ(raw->GetRefCount(), 2);
      c.Attach(raw);
      EXPECT_EQ(deleted, 0);
   }
   EXPECT_EQ(deleted, 1);
}

TEST(Ref, WorksThroughAnotherBase) {
   int deleted = 0;
   {
      Ref<Other> viaOther(new Both(&deleted));
      Ref<Object> viaObject(viaOther);
      // Both handles share the single count in Both, whichever base they were built from.
      EXPECT_EQ(dynamic_cast<Both*>(viaOther.get())->GetRefCount(), 2);
   }
   EXPECT_EQ(deleted, 1);
   Ref<Object> none;
   none.Reset();  // releasing none does nothing
   EXPECT_FALSE(none);
}

TEST(WeakRef, PromotesOnlyWhileAlive) {
   int deleted = 0;
   WeakRef<Probe> weak;
   {
      Ref<Probe> strong(new Probe(&deleted));
      weak = WeakRef<Probe>(strong);
      Ref<Probe> promoted = weak.Promote();
      EXPECT_EQ(promoted, strong);
      // A weak reference holds no strong count: only strong and promoted are counted, giving 2.
      EXPECT_EQ(strong->GetRefCount(), 2);
   }
   EXPECT_EQ(deleted, 1);
   // Once the last strong handle is gone, Promote yields an empty Ref instead of reviving the
   // object.
   EXPECT_FALSE(weak.Promote());
}

TEST(WeakRef, RacingPromoteAndReleaseNeverResurrectsADeadObject) {
   for (int round = 0; round < 200; ++round) {
      int deleted = 0;
      Ref<Probe> strong(new Probe(&deleted));
      WeakRef<Probe> weak(strong);
      std::thread t([&] {
         for (int i = 0; i < 50; ++i) {
            Ref<Probe> p = weak.Promote();
            if (p) {
               // A promotion that succeeds holds its own reference, so the count it sees is at
               // least 1.
               EXPECT_GE(p->GetRefCount(), 1);
            }
         }
      });
      strong.Reset();
      t.join();
      EXPECT_EQ(deleted, 1);
      EXPECT_FALSE(weak.Promote());
   }
}

namespace {

// The deletion counter is atomic because the final release may run on any promoter thread.
struct CountedProbe : ObjectImpl {
   explicit CountedProbe(std::atomic<int>* deleted) : deleted(deleted) {}
   ~CountedProbe() override { deleted->fetch_add(1); }
   std::atomic<int>* deleted;
};

}  // namespace

// Several threads promote while the last strong reference goes away: every
// promotion either fails or holds a live object, and exactly one release
// destroys it (a revived object would be deleted twice).
TEST(WeakRef, ManyPromotersAgainstTheLastReleaseDestroyOnce) {
   constexpr int kRounds = 300;
   constexpr int kPromoters = 3;
   for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> deleted{0};
      Ref<CountedProbe> strong(new CountedProbe(&deleted));
      WeakRef<CountedProbe> weak(strong);
      // Start barrier: each promoter adds 1 and spins until the main thread adds the fourth, so
      // all three begin promoting about when strong.Reset runs.
      std::atomic<int> ready{0};
      std::vector<std::thread> promoters;
      for (int t = 0; t < kPromoters; ++t) {
         promoters.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() <= kPromoters) {}
            for (int i = 0; i < 200; ++i) {
               Ref<CountedProbe> p = weak.Promote();
               // After one failed promotion the object is dead and no later promotion can succeed,
               // so the loop stops.
               if (!p) break;
               EXPECT_GE(p->GetRefCount(), 1);
            }
         });
      }
      while (ready.load() < kPromoters) {}
      ready.fetch_add(1);
      strong.Reset();
      for (auto& t : promoters) t.join();
      ASSERT_EQ(deleted.load(), 1) << "round " << round;
      EXPECT_FALSE(weak.Promote());
   }
}

TEST(AtomicRef, ExchangeReturnsThePrevious) {
   int deleted = 0;
   AtomicRef<Probe> slot;
   Ref<Probe> first(new Probe(&deleted));
   // Exchange on an empty slot stores first and returns an empty Ref.
   EXPECT_FALSE(slot.Exchange(first));
   // Exchanging in nullptr empties the slot and hands the previous reference back to the caller.
   Ref<Probe> old = slot.Exchange(nullptr);
   EXPECT_EQ(old, first);
   EXPECT_FALSE(slot.Load());
}

TEST(Exception, ThrowKeepsTheDynamicClass) {
   NotFoundException original("no such thing");
   const Exception& base = original;
   try {
      // Throw is called through an Exception reference, yet the handler for the derived
      // NotFoundException catches it.
      base.Throw();
      FAIL();
   } catch (const NotFoundException& e) {
      EXPECT_STREQ(e.what(), "no such thing");
   }
   // Clone returns a heap copy of the most-derived class, owned here by unique_ptr, carrying the
   // message and a non-empty backtrace.
   std::unique_ptr<Throwable> copy(base.Clone());
   EXPECT_NE(dynamic_cast<NotFoundException*>(copy.get()), nullptr);
   EXPECT_STREQ(copy->what(), "no such thing");
   EXPECT_FALSE(copy->GetBacktrace().empty());
   EXPECT_NE(copy->Dump().find("no such thing"), std::string::npos);
}

TEST(Exception, FieldsSurviveCloneAndStandardHandlersCatch) {
   SystemException sys(2, "open '/x'");
   std::unique_ptr<Throwable> copy(sys.Clone());
   EXPECT_EQ(dynamic_cast<SystemException&>(*copy).GetErrorCode(), 2);
   // The message is the given text, then ": ", then the system's text for the error code.
   EXPECT_STREQ(copy->what(), "open '/x': No such file or directory");

   NotInitializedException ni("Not initialized", "a", "b");
   try {
      // Thrown through a Throwable reference, the object is caught as std::exception and still
      // keeps both extra strings.
      static_cast<const Throwable&>(ni).Throw();
   } catch (const std::exception& e) {
      auto* typed = dynamic_cast<const NotInitializedException*>(&e);
      ASSERT_NE(typed, nullptr);
      EXPECT_EQ(typed->GetFirst(), "a");
      EXPECT_EQ(typed->GetSecond(), "b");
   }
   try {
      ThrowTypeMismatchException("string", "int");
   } catch (const TypeMismatchException& e) {
      EXPECT_STREQ(e.what(), "Expected type 'string', got 'int'");
   }
}
