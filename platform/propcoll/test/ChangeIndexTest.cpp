// The change index: a change of an object finds the owners of exactly the
// filters whose last snapshot reached it, each once, and a filter set again
// or removed no longer answers for what it reached before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/ChangeIndex.h"

using Ovrel::PropcollDetail::ChangeIndex;

namespace {

const int kSessionA = 0, kSessionB = 0;  // two owners, told apart by address
const ChangeIndex::Owner A = &kSessionA, B = &kSessionB;

std::vector<ChangeIndex::Owner> Owners(std::vector<ChangeIndex::Owner> owners) {
   std::sort(owners.begin(), owners.end());
   return owners;
}

TEST(ChangeIndex, AnObjectFindsTheOwnersOfTheFiltersThatReachedItOnce) {
   ChangeIndex index;
   index.Set("f1", A, {"task-1", "task-2", "view"});
   index.Set("f2", A, {"task-2"});
   index.Set("f3", B, {"task-2", "task-3"});
   struct Case {
      const char* object;
      std::vector<ChangeIndex::Owner> owners;
   };
   const Case cases[] = {{"task-1", {A}}, {"task-2", Owners({A, B})}, {"task-3", {B}}, {"view", {A}}, {"task-9", {}}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.object);
      EXPECT_EQ(index.OwnersReaching(c.object), c.owners);
   }
   EXPECT_EQ(index.GetFilterCount(), 3u);
   EXPECT_EQ(index.GetObjectCount(), 4u);
}

TEST(ChangeIndex, AFilterSetAgainOrRemovedAnswersOnlyForWhatItReachesNow) {
   ChangeIndex index;
   index.Set("f1", A, {"task-1", "task-2"});
   index.Set("f2", B, {"task-2"});
   index.Set("f1", A, {"task-3"});
   EXPECT_TRUE(index.OwnersReaching("task-1").empty());
   EXPECT_EQ(index.OwnersReaching("task-2"), std::vector<ChangeIndex::Owner>{B});
   EXPECT_EQ(index.OwnersReaching("task-3"), std::vector<ChangeIndex::Owner>{A});

   // a filter that reaches nothing, removed twice, and one never set
   index.Set("f2", B, {});
   index.Remove("f1");
   index.Remove("f1");
   index.Remove("never");
   for (const char* object : {"task-1", "task-2", "task-3"}) EXPECT_TRUE(index.OwnersReaching(object).empty());
   EXPECT_EQ(index.GetFilterCount(), 0u);
   EXPECT_EQ(index.GetObjectCount(), 0u);
}

}  // namespace
