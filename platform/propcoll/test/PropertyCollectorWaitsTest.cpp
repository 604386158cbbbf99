// Which wait of a session an update goes to: a newer wait (a check too) ends
// the parked one, empty when its client asks again with the same version,
// with a fault saying so when another waiter starts afresh, and the update
// goes to the newer; an answer whose connection closed before it was written
// goes again to the wait that comes with the version before it, and one that
// was written does not.
#include <gtest/gtest.h>

#include "CollectorTestSupport.h"

using namespace CollectorTest;

namespace {

TEST_F(PropertyCollectorTest, ANewerWaitEndsTheParkedOneWhichTakesNoUpdate) {
   struct Case {
      const char* name;
      bool freshStart;  // the newer wait comes without a version, else with the older's
      int seconds;      // of the newer wait
   };
   const Case cases[] = {
      {"its client waits again", false, 60},
      {"its client checks", false, 0},
      {"another waiter starts afresh", true, 5},
   };
   int round = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string session = "s" + std::to_string(++round);
      FilterIn(session, "view-a");
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(first);
      Ref<WaitAnswer> older = ParkIn(session, first->version, 60);
      Ref<WaitAnswer> newer;
      std::string version = first->version;
      if (c.freshStart) {
         Ref<PropertyCollector::UpdateSet> fresh = WaitIn(session, "", c.seconds);
         ASSERT_TRUE(fresh);
         version = fresh->version;
      } else if (c.seconds) {
         newer = ParkIn(session, version, c.seconds);
      } else {
         EXPECT_FALSE(WaitIn(session, version, 0));
      }
      ASSERT_TRUE(older->WaitFor(10)) << "the older wait was not ended";
      EXPECT_FALSE(older->result);
      if (c.freshStart) {
         auto* told = dynamic_cast<Ovrel::Core::RequestCanceled*>(older->fault.get());
         ASSERT_TRUE(told);
         EXPECT_EQ(told->msg, "Another wait of this session took its place");
         // and so is its waiter's next wait, which would otherwise start afresh in turn
         EXPECT_THROW(WaitIn(session, first->version, 5), Ovrel::Core::RequestCanceled::Exception);
      } else {
         EXPECT_FALSE(older->fault);
      }

      _views["view-a"]->Set({RefOf("view-b")});
      Ref<PropertyCollector::UpdateSet> update;
      if (newer) {
         ASSERT_TRUE(newer->WaitFor(10));
         update = newer->result;
      } else {
         update = WaitIn(session, version, 5);
      }
      ASSERT_TRUE(update);
      EXPECT_EQ(Describe(update.get()), std::vector<std::string>{"modify view-a view=1"});
      EXPECT_EQ(older->_count, 1);
      _views["view-a"]->Set({});
   }
}

TEST_F(PropertyCollectorTest, AnAnswerItsConnectionDidNotWriteGoesToTheNextWaitOnce) {
   for (bool written : {false, true}) {
      SCOPED_TRACE(written ? "written" : "not written");
      const std::string session = written ? "written" : "unwritten";
      FilterIn(session, "view-a");
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(first);
      Ref<Kelvo::System::ConnectionBinding> binding(new Kelvo::System::ConnectionBinding(
         new Kelvo::System::TCPBindingInfo("127.0.0.1", 1), new Kelvo::System::TCPBindingInfo("127.0.0.1", 2)));
      Ref<WaitAnswer> parked;
      {
         Kelvo::System::BindingOnStack connection(binding.get());
         parked = ParkIn(session, first->version, 60);
      }
      _views["view-a"]->Set({RefOf(written ? "view-b" : "view-c")});
      ASSERT_TRUE(parked->WaitFor(10));
      ASSERT_TRUE(parked->result);
      if (written) binding->MarkAnswerWritten();
      binding->MarkClosed();

      if (written) {
         EXPECT_THROW(WaitIn(session, first->version, 0), Ovrel::Core::InvalidCollectorVersion::Exception);
         continue;
      }
      Ref<PropertyCollector::UpdateSet> again = WaitIn(session, first->version, 0);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->version, parked->result->version);
      EXPECT_EQ(Describe(again.get()), std::vector<std::string>{"modify view-a view=1"});
      EXPECT_THROW(WaitIn(session, first->version, 0), Ovrel::Core::InvalidCollectorVersion::Exception);
      EXPECT_FALSE(WaitIn(session, again->version, 0));
   }
}

}  // namespace
