#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "Kelvo/System/ConnectionPlaces.h"

namespace {

using Kelvo::System::ConnectionPlace;
using Kelvo::System::ConnectionPlaces;
using namespace std::chrono_literals;

class ConnectionPlacesTest : public ::testing::Test {
protected:
   // A connection's place that records when it is asked to give way.
   ConnectionPlace Connection(const std::string& name) {
      ConnectionPlace place = _places.TryTake();
      place.SetGiveWay([this, name] { _asked.push_back(name); });
      return place;
   }
   // A listener's wait that keeps the place handed to it.
   ConnectionPlace Wait(uint64_t& wait) {
      return _places.TakeOrWait([this](ConnectionPlace given) { _handed.push_back(std::move(given)); }, wait);
   }

   std::atomic<int> _cap{3};
   ConnectionPlaces _places{[this] { return _cap.load(); }};
   const ConnectionPlace::Clock::time_point _t0 = ConnectionPlace::Clock::now();
   std::vector<std::string> _asked;
   std::vector<ConnectionPlace> _handed;
};

TEST_F(ConnectionPlacesTest, HoldsNoMoreThanTheCapReadAtEachDecision) {
   ConnectionPlace a = _places.TryTake(), b = _places.TryTake(), c = _places.TryTake();
   ASSERT_TRUE(a && b && c);
   EXPECT_FALSE(_places.TryTake());
   EXPECT_EQ(_places.InUse(), 3);

   _cap = 4;  // a budget set later
   ConnectionPlace d = _places.TryTake();
   EXPECT_TRUE(d);
   _cap = 2;
   a.Release();
   EXPECT_FALSE(a);
   EXPECT_EQ(_places.InUse(), 3);
   EXPECT_FALSE(_places.TryTake());  // 3 held, above the new cap
   b.Release();
   c.Release();
   EXPECT_TRUE(_places.TryTake());  // 1 held, below the cap (the place is dropped at once)
   EXPECT_EQ(_places.InUse(), 1);
}

TEST_F(ConnectionPlacesTest, APlaceFreedAtCloseGoesToTheWaitingListener) {
   ConnectionPlace a = Connection("a"), b = Connection("b"), c = Connection("c");
   uint64_t first = 0, second = 0;
   EXPECT_FALSE(Wait(first));
   EXPECT_FALSE(Wait(second));
   EXPECT_EQ(_places.Waiting(), 2);
   EXPECT_FALSE(_places.TryTake());  // the waiting listeners come first
   EXPECT_TRUE(_asked.empty());      // nobody is idle

   b.Release();
   ASSERT_EQ(_handed.size(), 1u);
   EXPECT_TRUE(_handed[0]);
   EXPECT_EQ(_places.InUse(), 3);  // b's place is now the listener's
   EXPECT_EQ(_places.Waiting(), 1);

   _places.CancelWait(second);
   a.Release();
   EXPECT_EQ(_handed.size(), 1u);  // a cancelled wait gets nothing
   EXPECT_EQ(_places.InUse(), 2);
   _handed.clear();
   EXPECT_EQ(_places.InUse(), 1);  // a handed place dropped is free
}

TEST_F(ConnectionPlacesTest, TheConnectionIdleLongestIsAskedFirstAndABusyOneNever) {
   ConnectionPlace busy = Connection("busy"), later = Connection("later"), earlier = Connection("earlier");
   busy.SetIdle(_t0);
   busy.SetBusy();  // receiving a request
   later.SetIdle(_t0 + 2ms);
   earlier.SetIdle(_t0 + 1ms);
   EXPECT_EQ(_places.Idle(), 2);

   uint64_t wait = 0;
   EXPECT_FALSE(Wait(wait));
   EXPECT_EQ(_asked, std::vector<std::string>{"earlier"});  // one per waiting listener

   earlier.Decline();  // a request began meanwhile
   EXPECT_EQ(_asked, (std::vector<std::string>{"earlier", "later"}));
   later.Release();  // it closed
   ASSERT_EQ(_handed.size(), 1u);
   EXPECT_EQ(_places.Waiting(), 0);

   // The one that declined is asked again once idle anew, the busy one never.
   uint64_t next = 0;
   EXPECT_FALSE(Wait(next));
   EXPECT_EQ(_asked.size(), 2u);
   earlier.SetIdle(_t0 + 3ms);
   EXPECT_EQ(_asked.back(), "earlier");
   earlier.Release();
   EXPECT_EQ(_handed.size(), 2u);
   EXPECT_EQ(std::count(_asked.begin(), _asked.end(), "busy"), 0);
}

TEST_F(ConnectionPlacesTest, AConnectionThatTurnsIdleWhileAListenerWaitsIsAsked) {
   ConnectionPlace a = Connection("a"), b = Connection("b"), c = Connection("c");
   uint64_t wait = 0;
   EXPECT_FALSE(Wait(wait));
   EXPECT_TRUE(_asked.empty());
   b.SetIdle(_t0);  // its answer went out
   c.SetIdle(_t0 - 1ms);
   EXPECT_EQ(_asked, std::vector<std::string>{"b"});  // the listener is covered: c is not asked
   b.Release();
   EXPECT_EQ(_handed.size(), 1u);
}

}  // namespace
