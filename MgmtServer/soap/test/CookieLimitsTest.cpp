// The bounds of the SDK handler's manager look-ups: the gate that runs at
// most so many at once with a bounded wait, and the brief memory of cookies
// the manager refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <thread>
#include <vector>

#include "Kelvo/System/Time.h"
#include "ZeltaLookupGate.h"
#include "ZeltaRefusedCookies.h"

namespace {

using Kelvo::Ref;

// Jobs that wait until opened.
class Door {
public:
   // Counts this job as waiting and notifies before blocking, so AwaitWaiting sees the new count;
   // the job then stays blocked until Open sets _open.
   void Wait() {
      std::unique_lock<std::mutex> lock(_mutex);
      ++_waiting;
      _changed.notify_all();
      _changed.wait(lock, [this] { return _open; });
   }
   // Setting _open under the mutex means a job that has not yet reached its wait still sees the
   // flag, and notify_all releases every job already blocked.
   void Open() {
      std::lock_guard<std::mutex> guard(_mutex);
      _open = true;
      _changed.notify_all();
   }
   // Waits (up to 30 s) until n jobs wait here.
   bool AwaitWaiting(int n) {
      std::unique_lock<std::mutex> lock(_mutex);
      // If fewer than n jobs arrive, this gives up after 30 s and returns false, so an ASSERT on
      // it fails the test instead of hanging it.
      return _changed.wait_for(lock, std::chrono::seconds(30), [&] { return _waiting >= n; });
   }
   int Waiting() {
      std::lock_guard<std::mutex> guard(_mutex);
      return _waiting;
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   int _waiting = 0;
   bool _open = false;
};

// Polls every 10 ms for up to 3000 rounds (about 30 s), then reports whether the count reached n.
bool AwaitCount(const std::atomic<int>& count, int n) {
   for (int i = 0; i < 3000 && count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
   return count.load() >= n;
}

// With a gate of 2 and 3, the test expects two jobs to run, three to wait and the sixth to be
// refused: 2 + 3 = 5 accepted.
TEST(LookupGate, RunsAtMostItsLimitWaitsBoundedAndRefusesTheRest) {
   Ref<ZeltaLookupGate> gate(new ZeltaLookupGate(2, 3));
   Door door;
   std::atomic<int> done{0};
   int accepted = 0;
   for (int i = 0; i < 6; ++i)
      accepted += gate->TryRun([&] {
         door.Wait();
         ++done;
      });
   EXPECT_EQ(accepted, 5);
   // Waits until both running jobs are blocked at the door, so the running and waiting counts read
   // below are stable.
   ASSERT_TRUE(door.AwaitWaiting(2));
   EXPECT_EQ(gate->GetRunningCount(), 2u);
   EXPECT_EQ(gate->GetWaitingCount(), 3u);
   EXPECT_EQ(door.Waiting(), 2);  // the waiting ones hold no thread
   door.Open();
   ASSERT_TRUE(AwaitCount(done, 5));
   // done is incremented inside the job, before the job has returned to the gate, so the running
   // count can still be nonzero; poll until it drains.
   for (int i = 0; i < 3000 && gate->GetRunningCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   EXPECT_EQ(gate->GetRunningCount(), 0u);
   EXPECT_EQ(gate->GetWaitingCount(), 0u);
   EXPECT_EQ(done.load(), 5);
}

TEST(LookupGate, AJobThatThrowsGivesItsPlaceOn) {
   // One running place and one waiting place: the throwing job runs, the next job waits, and a
   // third is refused. After the throw, the waiting job runs and a new job is accepted, which
   // shows the throwing job's place was released.
   Ref<ZeltaLookupGate> gate(new ZeltaLookupGate(1, 1));
   Door door;
   std::atomic<int> done{0};
   ASSERT_TRUE(gate->TryRun([&] {
      door.Wait();
      throw std::runtime_error("look-up failed");
   }));
   ASSERT_TRUE(door.AwaitWaiting(1));
   ASSERT_TRUE(gate->TryRun([&] { ++done; }));
   EXPECT_FALSE(gate->TryRun([&] { ++done; }));
   door.Open();
   EXPECT_TRUE(AwaitCount(done, 1));
   EXPECT_TRUE(gate->TryRun([&] { ++done; }));
   EXPECT_TRUE(AwaitCount(done, 2));
}

// A withdrawn job never runs and frees its waiting place at once; the others
// keep their arrival order; a job that started cannot be withdrawn.
TEST(LookupGate, AWithdrawnJobNeverRunsAndTheRestKeepTheirOrder) {
   // One running and three waiting places: job 0 blocks at the door, jobs 1 to 3 queue, and job 4
   // is refused until a place frees.
   Ref<ZeltaLookupGate> gate(new ZeltaLookupGate(1, 3));
   Door door;
   std::mutex mutex;
   std::vector<int> ran;
   // job(n) returns a closure that captures n by value; only job 0 blocks, and every job appends n
   // under the mutex.
   auto job = [&](int n) {
      return [&, n] {
         if (n == 0) door.Wait();
         std::lock_guard<std::mutex> guard(mutex);
         ran.push_back(n);
      };
   };
   // Each queued wrapper holds its own copy of held. The expected count of 3 after withdrawing job
   // 2 is held itself plus the copies in jobs 1 and 3.
   auto held = std::make_shared<int>(0);  // lives as long as a withdrawn job
   ZeltaLookupGate::Ticket tickets[5];
   ASSERT_TRUE(gate->TryRun(job(0), &tickets[0]));
   EXPECT_EQ(tickets[0], ZeltaLookupGate::kStarted);
   ASSERT_TRUE(door.AwaitWaiting(1));
   for (int n = 1; n <= 3; ++n) {
      auto run = job(n);
      ASSERT_TRUE(gate->TryRun([run, held] { run(); }, &tickets[n]));
      EXPECT_NE(tickets[n], ZeltaLookupGate::kStarted);
   }
   EXPECT_FALSE(gate->TryRun(job(4)));
   // The first withdrawal succeeds, the repeat fails because the job is gone, and job 0 cannot be
   // withdrawn because it has started.
   EXPECT_TRUE(gate->Withdraw(tickets[2]));
   EXPECT_FALSE(gate->Withdraw(tickets[2]));
   EXPECT_FALSE(gate->Withdraw(tickets[0]));
   EXPECT_EQ(held.use_count(), 3);  // the withdrawn job was dropped
   EXPECT_EQ(gate->GetWaitingCount(), 2u);
   // The waiting count is back to 2 of 3, so job 4 now fits.
   ASSERT_TRUE(gate->TryRun(job(4), &tickets[4]));  // its place is free again
   door.Open();
   for (int i = 0; i < 3000 && gate->GetRunningCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   // Job 1 has already run by this point, so its ticket can no longer be withdrawn.
   EXPECT_FALSE(gate->Withdraw(tickets[1]));
   std::lock_guard<std::mutex> guard(mutex);
   // Job 2 is absent and the others appear in arrival order.
   EXPECT_EQ(ran, (std::vector<int>{0, 1, 3, 4}));
}

TEST(RefusedCookies, RemembersEachCookieWithItsTokenForAWhile) {
   Kelvo::System::TestClock clock;
   // Up to 8 entries, each kept for 30'000'000 clock units. The cases show that a match needs both
   // the cookie and the token: "ab"+"c" does not match "a"+"bc" or "abc", so the pair is not
   // compared as a concatenation.
   ZeltaRefusedCookies refused(8, 30'000'000);
   refused.Remember("cookie-1", "token-1");
   refused.Remember("ab", "c");
   struct Case {
      const char* cookie;
      const char* token;
      bool refused;
   } cases[] = {
      {"cookie-1", "token-1", true},
      {"cookie-1", "", false},
      {"cookie-1", "token-2", false},
      {"cookie-2", "token-1", false},
      {"ab", "c", true},
      {"a", "bc", false},
      {"abc", "", false},
   };
   for (const Case& c : cases) EXPECT_EQ(refused.WasRefused(c.cookie, c.token), c.refused) << c.cookie << c.token;

   // At 29'000'000 the first entries are still within their lifetime. cookie-3 is stored now, so
   // it expires at 59'000'000, and only it survives the step to 30'000'000.
   clock.Advance(29'000'000);
   refused.Remember("cookie-3", "");
   EXPECT_TRUE(refused.WasRefused("cookie-1", "token-1"));
   clock.Advance(1'000'000);
   EXPECT_FALSE(refused.WasRefused("cookie-1", "token-1"));
   EXPECT_FALSE(refused.WasRefused("ab", "c"));
   EXPECT_TRUE(refused.WasRefused("cookie-3", ""));
   EXPECT_EQ(refused.GetCount(), 1u);
   // Total elapsed time is now 59'000'000, the end of cookie-3's lifetime, so nothing is left.
   clock.Advance(29'000'000);
   EXPECT_EQ(refused.GetCount(), 0u);
}

TEST(RefusedCookies, KeepsAtMostItsLimitForgettingTheOldestFirst) {
   Kelvo::System::TestClock clock;
   // The limit is 3. c2 is remembered twice, and the test expects the fifth call (c4) to push out
   // c1, the oldest, while c2, c3 and c4 stay refused.
   ZeltaRefusedCookies refused(3, 30'000'000);
   for (const char* cookie : {"c1", "c2", "c3", "c2", "c4"}) {
      refused.Remember(cookie, "");
      clock.Advance(1'000);
   }
   EXPECT_EQ(refused.GetCount(), 3u);
   EXPECT_FALSE(refused.WasRefused("c1", ""));
   for (const char* cookie : {"c2", "c3", "c4"}) EXPECT_TRUE(refused.WasRefused(cookie, "")) << cookie;
}

}  // namespace
