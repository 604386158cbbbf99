/*
 * Checks how MakeDescriptorBudget splits a descriptor limit, given the descriptors already open,
 * into a reserved part, manager connections and client connections, with three kinds of waits
 * carved out of the clients, and the text that reports the split.
 */
#include <gtest/gtest.h>

#include "Kelvo/System/DescriptorBudget.h"

namespace {

using Kelvo::System::DescriptorBudget;
using Kelvo::System::MakeDescriptorBudget;

// One expected split: the limit and open count fed in, then the shares the budget must hold.
struct Case {
   int limit, open;
   int reserved, manager, client, quarter, perOwner;
};

TEST(DescriptorBudgetTest, SharesAddUpToTheLimitWithAQuarterOfTheClientsNotWaiting) {
   // In every row the three shares fill the limit exactly, each wait kind is a quarter of the
   // clients rounded down, and the per-owner cap is half of that: 182 clients give 45 and 22.
   const Case cases[] = {
      {300, 50, 82, 36, 182, 45, 22},
      {600, 50, 87, 85, 428, 107, 53},
      {1000, 50, 112, 148, 740, 185, 92},
      {3000, 60, 247, 458, 2295, 573, 286},
      {1 << 20, 60, 65596, 1024, 981956, 245489, 122744},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.limit);
      DescriptorBudget b = MakeDescriptorBudget(c.limit, c.open);
      EXPECT_EQ(b.limit, c.limit);
      EXPECT_EQ(b.reserved, c.reserved);
      EXPECT_EQ(b.managerConnections, c.manager);
      EXPECT_EQ(b.clientConnections, c.client);
      EXPECT_EQ(b.reserved + b.managerConnections + b.clientConnections, c.limit);
      EXPECT_EQ(b.lookupWaits, c.quarter);
      EXPECT_EQ(b.shortWaits, c.quarter);
      EXPECT_EQ(b.longWaits, c.quarter);
      EXPECT_EQ(b.longWaitsPerOwner, c.perOwner);
      EXPECT_LE(b.lookupWaits + b.shortWaits + b.longWaits, b.clientConnections * 3 / 4);
   }
}

TEST(DescriptorBudgetTest, ATinyLimitStillGivesEveryPartOne) {
   // Here reserved takes all 40 descriptors, yet every other share is still 1, so the shares add
   // up to more than the limit.
   DescriptorBudget b = MakeDescriptorBudget(40, 30);
   EXPECT_EQ(b.reserved, 40);
   for (int share : {b.managerConnections, b.clientConnections, b.lookupWaits, b.shortWaits, b.longWaits,
                     b.longWaitsPerOwner})
      EXPECT_EQ(share, 1);
}

TEST(DescriptorBudgetTest, TheLogLineNamesEveryShare) {
   EXPECT_EQ(MakeDescriptorBudget(300, 50).ToString(),
             "Descriptor budget of 300: 182 client connections (of them 45 may wait for a cookie look-up, 45 on the "
             "manager, 45 for tasks, 22 of those of one user), 36 manager connections, 82 for files, libraries, "
             "listeners and a margin");
}

}  // namespace
