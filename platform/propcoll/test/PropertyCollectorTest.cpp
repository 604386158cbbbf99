// The runtime's property collector on a small in-test adapter server: list
// views as the watched objects (their "view" property names other objects),
// filters with and without traversal, long-poll waits, time-outs, cancel and
// the end of waits when the collector is unregistered; calls in sessions
// (their waits parked and answered through the call's response), reads
// through the server's validators and response filters, the end of a
// session and the cap on filters.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CollectorTestSupport.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/RuntimeData.h"

using namespace CollectorTest;

namespace {

TEST_F(PropertyCollectorTest, EnterThenARecordedAssignReachesTheWaiter) {
   Ref<MoRef> filter;
   // Created outside any session. The fixture's Wait calls run the same way.
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), false).get(), false, filter);
   ASSERT_TRUE(filter);
   Ref<PropertyCollector::UpdateSet> first = Wait("", 5);
   ASSERT_TRUE(first);
   // "view=N" counts the entries of the view's list: view-a starts empty, so 0, and two refs later
   // give 2.
   EXPECT_EQ(Describe(first.get()), std::vector<std::string>{"enter view-a view=0"});

   auto waiter = std::async(std::launch::async, [&] { return Wait(first->version, 10); });
   // Gives the waiter time to start its wait before the change is made.
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   _views["view-a"]->Set({RefOf("view-b"), RefOf("view-c")});
   ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
   Ref<PropertyCollector::UpdateSet> second = waiter.get();
   EXPECT_EQ(Describe(second.get()), std::vector<std::string>{"modify view-a view=2"});
   EXPECT_NE(second->version, first->version);

   // an assignment that leaves the value as it was reports nothing
   _views["view-a"]->Set({RefOf("view-b"), RefOf("view-c")});
   // Assigning the same two refs again is no change, so a zero-second wait returns nothing.
   EXPECT_FALSE(Wait(second->version, 0));
}

TEST_F(PropertyCollectorTest, TraversalEntersAndLeavesTheReachedObjects) {
   _views["view-a"]->Set({RefOf("view-b")});
   Ref<MoRef> filter;
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), true).get(), false, filter);
   Ref<PropertyCollector::UpdateSet> set = Wait("", 5);
   // A traversing filter enters the objects view-a names, not view-a itself.
   EXPECT_EQ(Describe(set.get()), std::vector<std::string>{"enter view-b view=0"});
   _views["view-a"]->Set({RefOf("view-c")});
   set = Wait(set->version, 5);
   // One update both enters the newly reached view-c and has view-b, no longer listed, leave.
   EXPECT_EQ(Describe(set.get()), (std::vector<std::string>{"enter view-c view=0", "leave view-b"}));
   // an object that disappears leaves
   _server->Remove("view-c");
   // view-c is listed again after it was removed from the server, so it cannot be reached and
   // leaves.
   _views["view-a"]->Set({RefOf("view-c")});
   set = Wait(set->version, 5);
   EXPECT_EQ(Describe(set.get()), std::vector<std::string>{"leave view-c"});

   _collector->DestroyPropertyFilter(filter.get());
   // The filter is gone after the first destroy, so destroying it again raises
   // ManagedObjectNotFound.
   EXPECT_THROW(_collector->DestroyPropertyFilter(filter.get()), Ovrel::Fault::ManagedObjectNotFound::Exception);
}

TEST_F(PropertyCollectorTest, WaitEndsAtMaxWaitSecondsOnCancelAndOnUnregister) {
   Ref<MoRef> filter;
   _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), false).get(), false, filter);
   std::string version = Wait("", 1)->version;

   auto start = std::chrono::steady_clock::now();
   EXPECT_FALSE(Wait(version, 1));
   // The 950 ms allow for clock slack around the one-second deadline.
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
   EXPECT_THROW(Wait("no-such-version", 1), Ovrel::Core::InvalidCollectorVersion::Exception);

   auto canceled = std::async(std::launch::async, [&] { return Wait(version, 30); });
   // a cancel before the wait parks ends nothing: cancel until it ends
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   // Cancels every 20 ms for up to five seconds, because a cancel that arrives before the wait
   // parks ends nothing.
   do _collector->CancelWaitForUpdates();
   while (canceled.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
          std::chrono::steady_clock::now() < deadline);
   ASSERT_EQ(canceled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
   EXPECT_THROW(canceled.get(), Ovrel::Core::RequestCanceled::Exception);

   // parked or not yet, the wait ends canceled once the collector is unregistered
   auto stopped = std::async(std::launch::async, [&] { return Wait(version, 30); });
   // Unregistering the collector must end the waiting call with RequestCanceled, whether or not it
   // has parked yet.
   _server->UnregisterObject(dynamic_cast<Ovrel::ManagedObject*>(_collector.get()));
   ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
   EXPECT_THROW(stopped.get(), Ovrel::Core::RequestCanceled::Exception);
   // The fixture's collector is dropped now that it is no longer registered.
   _collector = nullptr;
}

TEST(PropertyCollectorConfig, LimitDefaultsWithoutApplication) {
   // Without an application configuring it, the wait limit is 900 seconds and the per-session
   // filter cap is 500.
   EXPECT_EQ(Ovrel::GetPropertyCollectorConfig().maxWaitSecondsLimit, 900);
   EXPECT_EQ(Ovrel::GetPropertyCollectorConfig().maxFiltersPerSession, 500);
}

TEST_F(PropertyCollectorTest, AWaitInACallParksAndIsAnsweredByAChangeOrItsDeadline) {
   FilterIn("s1", "view-a");
   std::string version = WaitIn("s1", "", 5)->version;

   Ref<WaitAnswer> changed = ParkIn("s1", version, 30);
   // The call has parked: it returned without an answer, which comes later through the call's
   // response.
   EXPECT_FALSE(changed->IsAnswered());
   _views["view-a"]->Set({RefOf("view-b")});
   ASSERT_TRUE(changed->WaitFor(10));
   ASSERT_FALSE(changed->fault);
   EXPECT_EQ(Describe(changed->result.get()), std::vector<std::string>{"modify view-a view=1"});

   auto start = std::chrono::steady_clock::now();
   Ref<WaitAnswer> timed = ParkIn("s1", changed->result->version, 1);
   ASSERT_TRUE(timed->WaitFor(10));
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
   EXPECT_FALSE(timed->result);
   EXPECT_FALSE(timed->fault);

   Ref<WaitAnswer> canceled = ParkIn("s1", changed->result->version, 30);
   InSession("s1", [&] { _collector->CancelWaitForUpdates(); });
   ASSERT_TRUE(canceled->WaitFor(10));
   EXPECT_TRUE(dynamic_cast<Ovrel::Core::RequestCanceled*>(canceled->fault.get()));
   // The canceled wait's response was answered exactly once.
   EXPECT_EQ(canceled->_count, 1);
}

TEST_F(PropertyCollectorTest, SessionsSeeOnlyTheirOwnFiltersVersionsAndCancels) {
   Ref<MoRef> a = FilterIn("s1", "view-a");
   Ref<MoRef> b = FilterIn("s2", "view-b");
   Ref<PropertyCollector::UpdateSet> first = WaitIn("s1", "", 5);
   EXPECT_EQ(Describe(first.get()), std::vector<std::string>{"enter view-a view=0"});
   Ref<PropertyCollector::UpdateSet> second = WaitIn("s2", "", 5);
   EXPECT_EQ(Describe(second.get()), std::vector<std::string>{"enter view-b view=0"});

   Ref<WaitAnswer> s1 = ParkIn("s1", first->version, 30);
   Ref<WaitAnswer> s2 = ParkIn("s2", second->version, 30);
   // another session's cancel and changes leave the wait parked
   InSession("s2", [&] { _collector->CancelWaitForUpdates(); });
   ASSERT_TRUE(s2->WaitFor(10));
   EXPECT_FALSE(s1->IsAnswered());
   _views["view-b"]->Set({RefOf("view-c")});
   // The change to view-b, which only s2 watches, does not answer s1. The two-entry view-a does.
   _views["view-a"]->Set({RefOf("view-c"), RefOf("view-b")});
   ASSERT_TRUE(s1->WaitFor(10));
   EXPECT_EQ(Describe(s1->result.get()), std::vector<std::string>{"modify view-a view=2"});

   // a session cannot destroy another's filter, nor wait on its version
   EXPECT_THROW(InSession("s1", [&] { _collector->DestroyPropertyFilter(b.get()); }),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
   // s3 never had this version; s1's version is not valid in another session.
   EXPECT_THROW(WaitIn("s3", s1->result->version, 0), Ovrel::Core::InvalidCollectorVersion::Exception);
}

TEST_F(PropertyCollectorTest, DestroyedFilterReportsNoMore) {
   Ref<MoRef> a = FilterIn("s1", "view-a");
   Ref<MoRef> b = FilterIn("s1", "view-b");
   std::string version = WaitIn("s1", "", 5)->version;
   InSession("s1", [&] { _collector->DestroyPropertyFilter(a.get()); });
   _views["view-a"]->Set({RefOf("view-c")});
   // Changes to the destroyed filter's view produce no update.
   EXPECT_FALSE(WaitIn("s1", version, 0));
   _views["view-b"]->Set({RefOf("view-c")});
   Ref<PropertyCollector::UpdateSet> set = WaitIn("s1", version, 5);
   EXPECT_EQ(Describe(set.get()), std::vector<std::string>{"modify view-b view=1"});
   // starting over enters the objects of the filters still held only
   EXPECT_EQ(Describe(WaitIn("s1", "", 5).get()), std::vector<std::string>{"enter view-b view=1"});
   EXPECT_THROW(InSession("s1", [&] { _collector->DestroyPropertyFilter(a.get()); }),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
   EXPECT_THROW(InSession("s1", [&] { _collector->DestroyPropertyFilter(nullptr); }),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
}

TEST_F(PropertyCollectorTest, OnlyTheLastVersionIsValid) {
   FilterIn("s1", "view-a");
   std::string first = WaitIn("s1", "", 5)->version;
   _views["view-a"]->Set({RefOf("view-b")});
   std::string second = WaitIn("s1", first, 5)->version;
   // Only the newest version is accepted. An older one, an unknown string and one past the newest
   // all fail. The third case treats the version as a decimal number.
   for (const std::string& bad : {first, std::string("no-such-version"), std::to_string(std::stoull(second) + 1)})
      EXPECT_THROW(WaitIn("s1", bad, 0), Ovrel::Core::InvalidCollectorVersion::Exception) << bad;
   EXPECT_FALSE(WaitIn("s1", second, 0));
}

TEST_F(PropertyCollectorTest, FiltersPerSessionAreCapped) {
   std::vector<Ref<MoRef>> filters;
   for (int i = 0; i < 3; ++i) filters.push_back(FilterIn("s1", "view-a"));
   try {
      FilterIn("s1", "view-a");
      // This fixture allows three filters per session, so the fourth must fail.
      ADD_FAILURE() << "a fourth filter was made";
   } catch (Ovrel::Fault::SystemError::Exception& e) {
      auto* fault = static_cast<Ovrel::Fault::SystemError*>(e.GetFault());
      EXPECT_EQ(fault->reason, "Too many property filters");
      // The message carries the cap of three.
      EXPECT_NE(fault->msg.find(" 3 "), std::string::npos) << fault->msg;
      // its own message, which localisation keeps
      ASSERT_TRUE(fault->faultMessage);
      ASSERT_EQ(fault->faultMessage->GetCollectionLength(), 1u);
      auto* message = static_cast<Ovrel::LocalizableMessage*>(fault->faultMessage->GetElements().front().get());
      EXPECT_EQ(message->key, "ovrel.propertyCollector.tooManyFilters");
      EXPECT_EQ(message->message.GetValue(), fault->msg);
   }
   // The cap counts per session, so s2 can still add a filter.
   EXPECT_TRUE(FilterIn("s2", "view-a"));
   InSession("s1", [&] { _collector->DestroyPropertyFilter(filters[0].get()); });
   // Destroying one of s1's filters frees a slot for a new one.
   EXPECT_TRUE(FilterIn("s1", "view-a"));
}

TEST_F(PropertyCollectorTest, AnEndedSessionsFiltersAndWaitsGo) {
   Ref<Kelvo::Session> session = Kelvo::Service::GetSessionManager().CreateSession(false, 0);
   const std::string id = session->GetId();
   Ref<MoRef> filter = FilterIn(id, "view-a");
   std::string version = WaitIn(id, "", 5)->version;
   Ref<WaitAnswer> parked = ParkIn(id, version, 30);
   // Ending the session must cancel its parked wait and drop its filter and version.
   ASSERT_TRUE(Kelvo::Service::GetSessionManager().RemoveSession(id));
   ASSERT_TRUE(parked->WaitFor(10));
   EXPECT_TRUE(dynamic_cast<Ovrel::Core::RequestCanceled*>(parked->fault.get()));
   // nothing of the session is left: not its filter, not its version
   EXPECT_THROW(InSession(id, [&] { _collector->DestroyPropertyFilter(filter.get()); }),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
   EXPECT_THROW(WaitIn(id, version, 0), Ovrel::Core::InvalidCollectorVersion::Exception);
}

// The caller's reads pass the server's validators as a direct call would:
// the session "reader" may read, "no-read" may not read "view", and views
// are "other"'s own objects, which no one else finds.
TEST_F(PropertyCollectorTest, ReadsPassTheServersChecksInTheCallersSession) {
   _views["view-a"]->Set({RefOf("view-b")});
   _server->SetValidator([](Ovrel::Activation* activation) {
      const std::string session = activation->GetSessionId();
      Ref<Ovrel::MethodFault> fault;
      if (session == "no-read") {
         fault = new Zun::Fault::NoPermission(activation->GetMoRef(), "System.Read", nullptr);
      } else if (session == "stranger") {
         Ref<Ovrel::Fault::ManagedObjectNotFound> notFound(new Ovrel::Fault::ManagedObjectNotFound());
         notFound->obj = activation->GetMoRef();
         fault = notFound;
      } else {
         return true;
      }
      activation->GetResponse()->SendFault(fault.get());
      return false;
   });
   struct Case {
      std::string session;
      bool traverse;
      std::vector<std::string> expected;
   };
   const std::vector<Case> cases = {
      {"reader", false, {"enter view-a view=1"}},
      {"reader", true, {"enter view-b view=0"}},
      {"no-read", false, {"enter view-a"}},
      {"no-read", true, {}},
      {"stranger", false, {}},
      {"stranger", true, {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.session + (c.traverse ? " traversing" : ""));
      Ref<MoRef> filter = FilterIn(c.session, "view-a", c.traverse);
      EXPECT_EQ(Describe(WaitIn(c.session, "", 5).get()), c.expected);
      // Each case's filter goes before the next case, so one case's filters do not add to
      // another's updates.
      InSession(c.session, [&] { _collector->DestroyPropertyFilter(filter.get()); });
   }

   // what the response filters make of a value is what the caller gets
   _server->SetValidator(nullptr);
   _server->SetFilter([](Ovrel::Activation*, Ovrel::Any* value, Ref<Ovrel::Any>& replacement) {
      // Every list value is replaced by an empty one, so view-a reports view=0 even though it
      // lists view-b.
      if (dynamic_cast<DataArray<MoRef>*>(value)) replacement = new DataArray<MoRef>();
   });
   FilterIn("filtered", "view-a");
   EXPECT_EQ(Describe(WaitIn("filtered", "", 5).get()), std::vector<std::string>{"enter view-a view=0"});
}

}  // namespace
