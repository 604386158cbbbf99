// A session's waits: a newer wait ends the parked one and an older wait
// that parks after it does not, nor one whose request came before that of
// the latest still waiting; a cancel ends the latest wait, parked or not
// parked yet, and no later one; an unwritten answer goes only to the wait
// that comes with the version before it while nothing followed it.
#include <gtest/gtest.h>

#include <vector>

#include "../src/SessionWaits.h"
#include "Ovrel/Type.h"

using Kelvo::Ref;
using Ovrel::PropcollDetail::SessionWaits;

namespace {

TEST(SessionWaitsTest, ANewerWaitEndsTheParkedOneAndAnOlderOneDoesNotPark) {
   SessionWaits waits;
   std::vector<uint64_t> older;
   const uint64_t first = waits.Arrive(older);
   EXPECT_TRUE(older.empty());
   ASSERT_TRUE(waits.Park(11, first));
   EXPECT_EQ(waits.Parked(), 11u);

   const uint64_t second = waits.Arrive(older);
   EXPECT_EQ(older, std::vector<uint64_t>{11});
   EXPECT_TRUE(waits.empty());
   EXPECT_FALSE(waits.IsLatest(first));
   EXPECT_TRUE(waits.IsLatest(second));

   // two waits in flight: the one that arrived first parks last
   const uint64_t third = waits.Arrive(older);
   EXPECT_TRUE(older.empty());
   ASSERT_TRUE(waits.Park(13, third));
   EXPECT_FALSE(waits.Park(12, second));
   EXPECT_EQ(waits.Parked(), 13u);

   EXPECT_FALSE(waits.Remove(12));
   EXPECT_TRUE(waits.Remove(13));
   EXPECT_FALSE(waits.Remove(13));
   EXPECT_TRUE(waits.TakeParked().empty());
   ASSERT_TRUE(waits.Park(14, third));
   EXPECT_EQ(waits.TakeParked(), std::vector<uint64_t>{14});
   EXPECT_TRUE(waits.empty());
}

TEST(SessionWaitsTest, ACancelEndsTheLatestWaitParkedOrNotAndNoLaterOne) {
   SessionWaits waits;
   std::vector<uint64_t> older;
   waits.Cancel();  // no wait yet
   const uint64_t collecting = waits.Arrive(older);
   EXPECT_TRUE(waits.IsWanted(collecting));
   waits.Cancel();
   EXPECT_TRUE(waits.IsCanceled(collecting));
   EXPECT_FALSE(waits.IsWanted(collecting));
   EXPECT_FALSE(waits.Park(11, collecting));
   EXPECT_TRUE(waits.empty());

   const uint64_t next = waits.Arrive(older);
   EXPECT_FALSE(waits.IsCanceled(next));
   ASSERT_TRUE(waits.Park(12, next));
   waits.Cancel();
   EXPECT_EQ(waits.TakeParked(), std::vector<uint64_t>{12});
   EXPECT_TRUE(waits.IsWanted(waits.Arrive(older)));
}

TEST(SessionWaitsTest, AWaitWhoseRequestCameBeforeThatOfTheLatestStillWaitingHasLostItsPlace) {
   SessionWaits waits;
   std::vector<uint64_t> older;
   EXPECT_FALSE(waits.CameBeforeLatest(5));
   const uint64_t inCall = waits.Arrive(older, 7);
   EXPECT_TRUE(waits.CameBeforeLatest(5));
   EXPECT_FALSE(waits.CameBeforeLatest(8));
   EXPECT_FALSE(waits.CameBeforeLatest(0));  // unknown
   ASSERT_TRUE(waits.Park(11, inCall));
   EXPECT_TRUE(waits.CameBeforeLatest(5));
   // answered: the next wait is no older, whatever its request's order
   EXPECT_TRUE(waits.Remove(11));
   EXPECT_FALSE(waits.CameBeforeLatest(5));
   const uint64_t answered = waits.Arrive(older, 9);
   EXPECT_TRUE(waits.CameBeforeLatest(8));
   waits.LeftCall(answered);
   EXPECT_FALSE(waits.CameBeforeLatest(8));
}

TEST(SessionWaitsTest, AnUnwrittenAnswerGoesOnceToTheWaitWithTheVersionBeforeIt) {
   Ovrel::InitializeStaticTypes();
   struct Case {
      const char* name;
      const char* given;  // the next wait's version
      uint64_t current;   // the session's version then
      bool gets;
   };
   const Case cases[] = {
      {"the version before", "4", 5, true},
      {"the answer's own version (it was read)", "5", 5, false},
      {"an older version", "3", 5, false},
      {"a restart", "", 5, false},
      {"a later answer went out", "4", 6, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SessionWaits waits;
      Ref<SessionWaits::UpdateSet> answer(new SessionWaits::UpdateSet());
      answer->version = "5";
      waits.KeepUnwritten(5, answer);
      Ref<SessionWaits::UpdateSet> got = waits.TakeUnwritten(c.given, c.current);
      EXPECT_EQ(got.get(), c.gets ? answer.get() : nullptr);
      // taken either way
      EXPECT_FALSE(waits.TakeUnwritten(c.given, c.current));
   }
}

}  // namespace
