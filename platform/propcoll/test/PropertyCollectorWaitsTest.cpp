// Which wait of a session an update goes to: a newer wait ends the parked
// one empty, and the update goes to the newer; an answer whose connection
// closed before it was written goes again to the wait that comes with the
// version before it, and one that was written does not.
#include <gtest/gtest.h>

#include "CollectorTestSupport.h"

using namespace CollectorTest;

namespace {

TEST_F(PropertyCollectorTest, ANewerWaitEndsTheParkedOneWhichTakesNoUpdate) {
   FilterIn("s1", "view-a");
   Ref<PropertyCollector::UpdateSet> first = WaitIn("s1", "", 5);
   ASSERT_TRUE(first);
   Ref<WaitAnswer> older = ParkIn("s1", first->version, 60);
   Ref<WaitAnswer> newer = ParkIn("s1", first->version, 60);
   ASSERT_TRUE(older->WaitFor(10)) << "the older wait was not ended";
   EXPECT_FALSE(older->result);
   EXPECT_FALSE(older->fault);
   EXPECT_FALSE(newer->IsAnswered());

   _views["view-a"]->Set({RefOf("view-b")});
   ASSERT_TRUE(newer->WaitFor(10));
   ASSERT_TRUE(newer->result);
   EXPECT_EQ(Describe(newer->result.get()), std::vector<std::string>{"modify view-a view=1"});
   EXPECT_EQ(older->_count, 1);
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
