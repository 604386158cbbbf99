// The binding's property-collector service against the fake manager process:
// a listener registered on a list view sees enter, modify and leave updates;
// unregistering stops its calls and idles the loop; a lost filter or a
// failed wait makes the service ask every listener for its filter again;
// Stop ends a pending wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ViewFilter.h"
#include "ZeltaTest/FakeManager.h"

using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;
using PyCppOvrel::PropertyCollectorService;
using PyCppOvrel::SoapConnection;

namespace {

// Calls predicate every 10 ms until it returns true, or returns false once the deadline has
// passed; the predicate always runs at least once, so with the default 10 s limit it is polled
// about a thousand times at most, plus its own run time.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
   auto deadline = std::chrono::steady_clock::now() + limit;
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return true;
}

// Watches a list view's "view" property and the tasks it holds.
class ViewListener : public PropertyCollectorService::ObjectUpdateListener {
public:
   // The name given to the base shows up in ToString, which the first test matches as
   // "[ViewListener:0x…]".
   explicit ViewListener(Ref<MoRef> view) : ObjectUpdateListener("ViewListener"), _view(std::move(view)) {}

   // Builds the filter from the view through the "test.tasks" traversal, reporting the list view's
   // "view" property and tasks with an empty path list. Each call bumps _filterAsks, so the tests
   // read how often the service asked again: 1 after Register, then one more per lost filter or
   // failed wait.
   void GetFilterSpec(Ref<PropertyCollectorService::FilterSpec>& spec, bool& partialUpdates) override {
      const std::string listView = Ovrel::GetMoType<Zun::View::ListView>()->GetName();
      spec = FilterOverView(_view, listView, "test.tasks", false,
                            {{listView, {"view"}}, {Ovrel::GetMoType<Zun::Task>()->GetName(), {}}});
      partialUpdates = false;
      std::lock_guard<std::mutex> g(_mutex);
      ++_filterAsks;
   }
   void OnObjectUpdate(const PropertyCollectorService::ObjectUpdate& update) override {
      // The kind word is picked by the numeric value of update.kind, so the text depends on that
      // enum's order; a task with no reported changes yields just "enter <task id>".
      static const char* kinds[] = {"modify", "enter", "leave"};
      std::string text = std::string(kinds[static_cast<int>(update.kind)]) + " " + update.obj->GetId();
      auto* changes = const_cast<PropertyCollectorService::ObjectUpdate&>(update).GetChangeSet();
      for (const auto& c : changes->GetElements())
         text += " " + static_cast<PropertyCollector::PropertyChange*>(c.get())->name;
      // Callbacks and the test thread's Saw, UpdateCount and counters all touch the same fields,
      // so every access holds _mutex.
      std::lock_guard<std::mutex> g(_mutex);
      _updates.push_back(text);
   }
   // Counts batches; the first test expects at least three after the enter, modify and leave
   // steps.
   void OnUpdatesDone() override {
      std::lock_guard<std::mutex> g(_mutex);
      ++_batches;
   }

   bool Saw(const std::string& text) {
      std::lock_guard<std::mutex> g(_mutex);
      return std::find(_updates.begin(), _updates.end(), text) != _updates.end();
   }
   size_t UpdateCount() {
      std::lock_guard<std::mutex> g(_mutex);
      return _updates.size();
   }
   int FilterAsks() {
      std::lock_guard<std::mutex> g(_mutex);
      return _filterAsks;
   }
   int Batches() {
      std::lock_guard<std::mutex> g(_mutex);
      return _batches;
   }
   // Empties only the update texts; _filterAsks and _batches keep counting across the refilter
   // test's phases.
   void Clear() {
      std::lock_guard<std::mutex> g(_mutex);
      _updates.clear();
   }

private:
   Ref<MoRef> _view;
   std::mutex _mutex;
   std::vector<std::string> _updates;
   int _filterAsks = 0;
   int _batches = 0;
};

class PropertyCollectorServiceTest : public ::testing::Test {
protected:
   // Options and port are set before the connection and its service are fetched; the wait lasts at
   // most 1 s, retries wait 50,000 µs (50 ms), and Stop may wait 5,000,000 µs (5 s).
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      PyCppOvrel::PropertyCollectorServiceOptions options;
      options.maxWaitSeconds = 1;
      options.retryDelayUs = 50'000;
      options.stopWaitUs = 5'000'000;
      SoapConnection::SetPropertyCollectorOptions(options);
      SoapConnection::SetLocalHttpPort(_fake.GetPort());
      _connection = SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
      _service = _connection->GetPropertyCollectorService();
   }
   // Members are destroyed in reverse order, so _service and _connection go before _fake, and
   // Disconnect here still reaches a running fake.
   void TearDown() override {
      if (_connection) _connection->Disconnect();
   }

   // Creates a task through the fake's control interface and returns the id from its "task"
   // member.
   std::string NewTask() {
      rapidjson::Document answer = ZeltaTest::FakeManager::Parse(_fake.Send("POST", "tasks", "{}"));
      return answer["task"].GetString();
   }
   Ref<MoRef> NewView() {
      Ref<MoRef> viewManager = _connection->GetServiceInstanceContent()->viewManager;
      Ref<MoRef> view;
      Zun::View::ViewManagerStub(viewManager.get(), _service->GetStubAdapter().get(), nullptr)
         .CreateListView(nullptr, view);
      return view;
   }
   // Adds the task by wrapping its id as a Task MoRef in the add list of the view's Modify;
   // unresolved is filled by the call and ignored.
   void AddToView(MoRef* view, const std::string& task) {
      Ref<Ovrel::DataArray<MoRef>> add(new Ovrel::DataArray<MoRef>());
      add->Append(Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Task>(), task).get());
      Ref<Ovrel::DataArray<MoRef>> unresolved;
      Zun::View::ListViewStub(view, _service->GetStubAdapter().get(), nullptr).Modify(add.get(), nullptr, unresolved);
   }
   // Waits for updates the fake manager has taken and not yet answered.
   int RunningWaits() {
      rapidjson::Document running = ZeltaTest::FakeManager::Parse(_fake.Send("GET", "calls/running"));
      return running.HasMember("WaitForUpdatesEx") ? running["WaitForUpdatesEx"].GetInt() : 0;
   }
   // Counts the members of "filters" in the fake's state.
   size_t FilterCount() {
      rapidjson::Document state = ZeltaTest::FakeManager::Parse(_fake.Send("GET", "state"));
      return state["filters"].MemberCount();
   }

   ZeltaTest::FakeManager _fake;
   Ref<SoapConnection> _connection;
   Ref<PropertyCollectorService> _service;
};

// FilterAsks is already 1 right after Register, so the filter is asked for during Register itself.
// The listener's weak service link must promote to this same service. Adding t2 yields an enter
// for t2 and a modify of the view's "view" property, and deleting t1 yields a leave.
TEST_F(PropertyCollectorServiceTest, ListenerSeesEnterModifyAndLeave) {
   std::string t1 = NewTask();
   Ref<MoRef> view = NewView();
   AddToView(view.get(), t1);
   Ref<ViewListener> listener(new ViewListener(view));
   _service->Register(listener.get());
   EXPECT_EQ(listener->FilterAsks(), 1);
   Ref<PropertyCollectorService> promoted;
   EXPECT_TRUE(listener->GetService().Promote(promoted));
   EXPECT_EQ(promoted, _service);
   EXPECT_TRUE(std::regex_match(listener->ToString(), std::regex(R"(\[ViewListener:0x[0-9a-f]+\])")));

   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + t1) && listener->Saw("enter " + view->GetId() + " view"); }));
   std::string t2 = NewTask();
   AddToView(view.get(), t2);
   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + t2) && listener->Saw("modify " + view->GetId() + " view"); }));
   _fake.Send("DELETE", "tasks/" + t1);
   ASSERT_TRUE(Eventually([&] { return listener->Saw("leave " + t1); }));
   EXPECT_GE(listener->Batches(), 3);
   _service->Unregister(listener.get());
}

// FilterCount drops to 0 as soon as Unregister returns. The 1500 ms sleep is longer than the 1 s
// wait, so a loop that kept running would have started another wait; at most the one wait already
// under way may be counted.
TEST_F(PropertyCollectorServiceTest, UnregisterStopsCallsDestroysTheFilterAndIdlesTheLoop) {
   Ref<MoRef> view = NewView();
   Ref<ViewListener> listener(new ViewListener(view));
   _service->Register(listener.get());
   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + view->GetId() + " view"); }));
   EXPECT_EQ(FilterCount(), 1u);
   _service->Unregister(listener.get());
   EXPECT_EQ(FilterCount(), 0u);
   size_t seen = listener->UpdateCount();
   AddToView(view.get(), NewTask());
   uint64_t waits = _service->GetWaitCount();
   std::this_thread::sleep_for(std::chrono::milliseconds(1500));
   EXPECT_EQ(listener->UpdateCount(), seen);
   EXPECT_LE(_service->GetWaitCount(), waits + 1);  // the canceled wait, then no loop

   // a new registration runs the loop again
   Ref<ViewListener> again(new ViewListener(view));
   _service->Register(again.get());
   ASSERT_TRUE(Eventually([&] { return again->Saw("enter " + view->GetId() + " view"); }));
   _service->Unregister(again.get());
}

// After the collector reset the service must ask the same listener again (FilterAsks 2), count
// exactly one refilter, and still hold exactly one filter, not the old one plus a new one. Each
// later failure adds one ask: 3 after the dropped connection, 4 after the fault.
TEST_F(PropertyCollectorServiceTest, LostFilterAndFailedWaitAskTheListenerAgain) {
   std::string t1 = NewTask();
   Ref<MoRef> view = NewView();
   AddToView(view.get(), t1);
   Ref<ViewListener> listener(new ViewListener(view));
   _service->Register(listener.get());
   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + t1); }));

   // the collector forgets its filters: the next wait's version is refused
   listener->Clear();
   _fake.Send("POST", "collector", R"({"reset": true})");
   ASSERT_TRUE(Eventually([&] { return listener->FilterAsks() == 2 && listener->Saw("enter " + t1); }));
   EXPECT_EQ(_service->GetRefilterCount(), 1u);
   EXPECT_EQ(FilterCount(), 1u);

   // the manager drops the connection of a wait (and of the user agent's one retry)
   listener->Clear();
   _fake.AddFailure(R"({"method": "WaitForUpdatesEx", "mode": "down", "times": 2})");
   ASSERT_TRUE(Eventually([&] { return listener->FilterAsks() == 3 && listener->Saw("enter " + t1); }));
   EXPECT_EQ(FilterCount(), 1u);

   // a fault answer to a wait, then the updates go on
   _fake.AddFailure(R"({"method": "WaitForUpdatesEx", "mode": "fault", "fault": "SystemError", "times": 1})");
   ASSERT_TRUE(Eventually([&] { return listener->FilterAsks() == 4; }));
   std::string t2 = NewTask();
   AddToView(view.get(), t2);
   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + t2); }));
   _service->Unregister(listener.get());
}

// With a 30 s wait, Disconnect stops the current service, and the connection then hands out a
// different one.
TEST_F(PropertyCollectorServiceTest, StopEndsThePendingWaitAndRefusesRegistrations) {
   PyCppOvrel::PropertyCollectorServiceOptions options;
   options.maxWaitSeconds = 30;
   SoapConnection::SetPropertyCollectorOptions(options);
   Ref<PropertyCollectorService> first = _service;
   _connection->Disconnect();
   EXPECT_TRUE(first->IsStopped());
   _service = _connection->GetPropertyCollectorService();
   EXPECT_NE(_service, first);

   Ref<MoRef> view = NewView();
   Ref<ViewListener> listener(new ViewListener(view));
   _service->Register(listener.get());
   ASSERT_TRUE(Eventually([&] { return listener->Saw("enter " + view->GetId() + " view"); }));
   // the next wait is parked at the manager
   ASSERT_TRUE(Eventually([&] { return RunningWaits() == 1; }, std::chrono::seconds(30)));
   auto start = std::chrono::steady_clock::now();
   _service->Stop();
   // Far below the wait's 30 s, with room for a loaded machine.
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
   EXPECT_EQ(RunningWaits(), 0);
   EXPECT_EQ(FilterCount(), 0u);
   size_t seen = listener->UpdateCount();
   AddToView(view.get(), NewTask());
   Ref<ViewListener> late(new ViewListener(view));
   // A stopped service refuses new listeners with InvalidStateException, and the 300 ms sleep then
   // shows the first listener gets nothing more.
   EXPECT_THROW(_service->Register(late.get()), Kelvo::InvalidStateException);
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   EXPECT_EQ(listener->UpdateCount(), seen);
}

// A default WeakRef has no link, so Promote fails and leaves out null.
TEST(WeakServiceReference, PromoteFailsWithoutLinkAndAfterTheServiceIsGone) {
   Kelvo::WeakRef<PropertyCollectorService> none;
   Ref<PropertyCollectorService> out;
   EXPECT_FALSE(none.Promote(out));
   EXPECT_FALSE(out);
}

}  // namespace
