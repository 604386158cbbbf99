// The delivery scheduler: one sweep queued for any number of sessions woken
// before it runs, a session delivered to once at a time, and one woken
// during its delivery delivered to again after it (not lost, not twice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/DeliveryScheduler.h"

using Ovrel::PropcollDetail::DeliveryScheduler;
using Woken = std::vector<std::string>;

namespace {

TEST(DeliveryScheduler, SessionsWokenBeforeASweepShareIt) {
   DeliveryScheduler scheduler;
   EXPECT_TRUE(scheduler.Wake("s1"));
   EXPECT_FALSE(scheduler.Wake("s2"));
   EXPECT_FALSE(scheduler.Wake("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), (Woken{"s1", "s2"}));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{});
   // after the sweep took them, a wake queues the next one
   EXPECT_TRUE(scheduler.Wake("s2"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{"s2"});
}

TEST(DeliveryScheduler, ASessionWokenDuringItsDeliveryIsDeliveredToOnceAfterIt) {
   DeliveryScheduler scheduler;
   ASSERT_TRUE(scheduler.Wake("s1"));
   ASSERT_EQ(scheduler.TakeWoken(), Woken{"s1"});
   ASSERT_TRUE(scheduler.Begin("s1"));
   EXPECT_TRUE(scheduler.IsDelivering("s1"));
   // woken twice meanwhile: no sweep now, and none for it
   EXPECT_FALSE(scheduler.Wake("s1"));
   EXPECT_FALSE(scheduler.Wake("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{});
   // another session is not held up by it
   EXPECT_TRUE(scheduler.Wake("s2"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{"s2"});
   EXPECT_TRUE(scheduler.Begin("s2"));
   EXPECT_FALSE(scheduler.End("s2"));
   // its end wakes it once
   EXPECT_TRUE(scheduler.End("s1"));
   EXPECT_FALSE(scheduler.IsDelivering("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{"s1"});
   ASSERT_TRUE(scheduler.Begin("s1"));
   EXPECT_FALSE(scheduler.End("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{});
}

TEST(DeliveryScheduler, ASecondBeginWaitsForTheFirstAndAStrayEndDoesNothing) {
   DeliveryScheduler scheduler;
   EXPECT_FALSE(scheduler.End("s1"));
   ASSERT_TRUE(scheduler.Begin("s1"));
   EXPECT_FALSE(scheduler.Begin("s1"));
   // the refused begin is made again after the first delivery
   EXPECT_TRUE(scheduler.End("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), Woken{"s1"});
   // an end woken while a sweep is queued already queues no second one
   ASSERT_TRUE(scheduler.Begin("s1"));
   EXPECT_FALSE(scheduler.Wake("s1"));
   EXPECT_TRUE(scheduler.Wake("s2"));
   EXPECT_FALSE(scheduler.End("s1"));
   EXPECT_EQ(scheduler.TakeWoken(), (Woken{"s1", "s2"}));
}

}  // namespace
