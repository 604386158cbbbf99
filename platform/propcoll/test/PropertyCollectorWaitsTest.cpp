// Which wait of a session an update goes to: a newer wait (a check too) ends
// the parked one, which takes no update: with a fault saying so whatever the
// versions, unless its client gave it up (its connection gone): then empty.
// A call held up on its way (its client hung up meanwhile, or a later
// request's wait arrived first) ends no wait and starts nothing afresh. An
// answer whose connection closed before it was written goes again to the
// wait that comes with the version before it, and one that was written does
// not.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "CollectorTestSupport.h"

using namespace CollectorTest;

namespace {

// A connection whose client is gone while gone holds (its close listeners
// not told yet).
Ref<Kelvo::System::ConnectionBinding> Connection(std::shared_ptr<std::atomic<bool>> gone = nullptr) {
   Ref<Kelvo::System::ConnectionBinding> binding(new Kelvo::System::ConnectionBinding(
      new Kelvo::System::TCPBindingInfo("127.0.0.1", 1), new Kelvo::System::TCPBindingInfo("127.0.0.1", 2)));
   if (gone) binding->SetClientGoneCheck([gone] { return gone->load(); });
   return binding;
}

TEST_F(PropertyCollectorTest, ANewerWaitEndsTheParkedOneWhichTakesNoUpdate) {
   struct Case {
      const char* name;
      bool olderGone;   // the older wait's client gave it up before the newer came
      bool freshStart;  // the newer wait comes without a version, else with the older's
      int seconds;      // of the newer wait
   };
   const Case cases[] = {
      {"its client gave it up and waits again", true, false, 60},
      {"its client gave it up and checks", true, false, 0},
      {"another waiter waits with its version", false, false, 60},
      {"another waiter checks with its version", false, false, 0},
      {"another waiter starts afresh", false, true, 5},
   };
   int round = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string session = "s" + std::to_string(++round);
      FilterIn(session, "view-a");
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(first);
      auto gone = std::make_shared<std::atomic<bool>>(false);
      Ref<Kelvo::System::ConnectionBinding> connection = Connection(gone);
      Ref<WaitAnswer> older;
      {
         Kelvo::System::BindingOnStack on(connection.get());
         older = ParkIn(session, first->version, 60);
      }
      *gone = c.olderGone;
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
      if (c.olderGone) {
         EXPECT_FALSE(older->fault);
      } else {
         auto* told = dynamic_cast<Ovrel::Core::RequestCanceled*>(older->fault.get());
         ASSERT_TRUE(told);
         EXPECT_EQ(told->msg, "Another wait of this session took its place");
      }
      // a fresh start's waiter is told so again, rather than starting afresh in turn
      if (c.freshStart) {
         EXPECT_THROW(WaitIn(session, first->version, 5), Ovrel::Core::RequestCanceled::Exception);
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

// Calls held up on their way (a cookie's look-up, a privilege check) that
// reach the collector after the session's wait parked: one whose client hung
// up meanwhile is answered empty, one whose request came before the parked
// wait's is told it lost its place; neither starts afresh nor ends the wait.
TEST_F(PropertyCollectorTest, ACallHeldUpOnItsWayTouchesNoLaterWait) {
   struct Case {
      const char* name;
      bool gone;  // its client hung up, else its request came before the parked wait's
   };
   const Case cases[] = {{"its client hung up", true}, {"its request came first", false}};
   int round = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string session = "held-up-" + std::to_string(++round);
      FilterIn(session, "view-a");
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(first);
      Ref<Kelvo::System::ConnectionBinding> heldUp = Connection(std::make_shared<std::atomic<bool>>(c.gone));
      Ref<Kelvo::System::ConnectionBinding> live = Connection();
      heldUp->NoteRequest();
      live->NoteRequest();
      Ref<WaitAnswer> parked;
      {
         Kelvo::System::BindingOnStack on(live.get());
         parked = ParkIn(session, first->version, 60);
      }
      for (const std::string& version : {std::string(), first->version}) {
         for (int seconds : {0, 60}) {
            SCOPED_TRACE((version.empty() ? "a fresh start for " : "a wait for ") + std::to_string(seconds) + " s");
            Kelvo::System::BindingOnStack on(heldUp.get());
            Ref<WaitAnswer> answer(new WaitAnswer());
            bool answered = true;
            if (c.gone) {
               EXPECT_FALSE(WaitOrPark(session, version, seconds, answer.get(), answered));
               EXPECT_FALSE(answered);
            } else {
               EXPECT_THROW(WaitOrPark(session, version, seconds, answer.get(), answered),
                            Ovrel::Core::RequestCanceled::Exception);
            }
         }
      }
      EXPECT_FALSE(parked->IsAnswered());
      _views["view-a"]->Set({RefOf(c.gone ? "view-b" : "view-c")});
      ASSERT_TRUE(parked->WaitFor(10));
      EXPECT_EQ(Describe(parked->result.get()), std::vector<std::string>{"modify view-a view=1"});
   }
}

TEST_F(PropertyCollectorTest, AnAnswerItsConnectionDidNotWriteGoesToTheNextWaitOnce) {
   for (bool written : {false, true}) {
      SCOPED_TRACE(written ? "written" : "not written");
      const std::string session = written ? "written" : "unwritten";
      FilterIn(session, "view-a");
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(first);
      Ref<Kelvo::System::ConnectionBinding> binding = Connection();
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
