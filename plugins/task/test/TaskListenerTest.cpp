// The task listener with an in-process manager (view manager and list views)
// and a test clock: its filter, the updates it applies, the view it keeps,
// and the view and the registry agreeing after bursts of changes.
#include <mutex>
#include <set>

#include "ManualScheduler.h"
#include "PyCppOvrel/PropertyCollectorService.h"
#include "PyCppOvrel/SoapConnection.h"
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskListener.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

namespace TaskSvcTest {
namespace {

using PC = Ovrel::Core::PropertyCollector;
using State = Zun::TaskInfo::State;

// A list view of the manager: holds the tasks the manager knows, answers
// the others; refuses one modification when told to.
class FakeListView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit FakeListView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   // Each call is counted. A refused call throws InvalidState before touching contents and clears
   // the flag, so only one call is refused. Ids in unknown come back in result and stay out of
   // contents. A null array counts as empty.
   void Modify(Ovrel::DataArray<Ovrel::MoRef>* add, Ovrel::DataArray<Ovrel::MoRef>* remove,
               Ref<Ovrel::DataArray<Ovrel::MoRef>>& result) override {
      std::lock_guard<std::mutex> g(m);
      ++modifications;
      if (refuseNext) {
         refuseNext = false;
         Ref<Zun::Fault::InvalidState> refused(new Zun::Fault::InvalidState());
         refused->Throw();
      }
      result = new Ovrel::DataArray<Ovrel::MoRef>();
      for (size_t i = 0; add && i < add->GetCollectionLength(); ++i) {
         if (unknown.count(add->Get(i)->GetId())) result->Append(add->Get(i));
         else contents.insert(add->Get(i)->GetId());
      }
      for (size_t i = 0; remove && i < remove->GetCollectionLength(); ++i) contents.erase(remove->Get(i)->GetId());
   }
   void Destroy() override {
      std::lock_guard<std::mutex> g(m);
      destroyed = true;
   }
   // The answer comes from contents in id order.
   void GetView(Ref<Ovrel::DataArray<Ovrel::MoRef>>& result) override {
      std::lock_guard<std::mutex> g(m);
      result = new Ovrel::DataArray<Ovrel::MoRef>();
      for (const auto& id : contents) result->Append(TaskRef(id).get());
   }
   std::set<std::string> Contents() {
      std::lock_guard<std::mutex> g(m);
      return contents;
   }

   std::mutex m;
   std::set<std::string> contents, unknown;
   int modifications = 0;
   bool refuseNext = false;
   bool destroyed = false;
};

class FakeViewManager : public Zun::View::ViewManager, public Ovrel::ManagedObjectImpl {
public:
   FakeViewManager() : Ovrel::ManagedObjectImpl("view-manager") {}
   // The listener must ask with an empty object list. Each view gets an id numbered by creation
   // and is registered with gManager so that references to it resolve; View() uses the newest one.
   void CreateListView(Ovrel::DataArray<Ovrel::MoRef>* obj, Ref<Ovrel::MoRef>& result) override {
      EXPECT_TRUE(obj && obj->GetCollectionLength() == 0);
      Ref<FakeListView> view(new FakeListView("list-view-" + std::to_string(views.size() + 1)));
      gManager->Register(view->GetId(), view.get());
      views.push_back(view);
      result = view->_GetRef();
   }
   void CreateContainerView(Ovrel::MoRef*, Ovrel::Array<std::string>*, bool, Ref<Ovrel::MoRef>&) override {
      ADD_FAILURE() << "the task listener makes list views only";
   }
   std::vector<Ref<FakeListView>> views;
};

// changeSet stays null without changes, as for leave updates.
Ref<PC::ObjectUpdate> Update(const std::string& id, PC::ObjectUpdate::Kind kind,
                             std::vector<Ref<PC::PropertyChange>> changes = {}) {
   Ref<PC::ObjectUpdate> update(new PC::ObjectUpdate());
   update->kind = kind;
   update->obj = TaskRef(id);
   if (!changes.empty()) {
      update->changeSet = new Ovrel::DataArray<PC::PropertyChange>();
      for (auto& c : changes) update->changeSet->Append(c.get());
   }
   return update;
}

Ref<PC::PropertyChange> Change(const std::string& name, PC::PropertyChange::Op op, Ovrel::Any* value) {
   Ref<PC::PropertyChange> change(new PC::PropertyChange());
   change->name = name;
   change->op = op;
   change->val = value;
   return change;
}

Ref<PC::PropertyChange> InfoChange(const std::string& id, State state, int progress = -1) {
   return Change("info", PC::PropertyChange::Op::assign, MakeInfo(id, state, progress).get());
}

class TaskListenerTest : public ::testing::Test {
protected:
   // The view manager is registered before the listener is built with its reference. The service
   // is handed over only as a weak reference, and the listener is published to ZeltaTaskManager
   // for the test.
   void SetUp() override {
      viewManager = new FakeViewManager();
      gManager->Register(viewManager->GetId(), viewManager.get());
      service = new PyCppOvrel::PropertyCollectorService(Ovrel::MakeMoRef(Ovrel::GetMoType<Ovrel::Core::PropertyCollector>(), "pc"),
                                                         gManager, gManager);
      listener = new ZeltaTaskListener(viewManager->_GetRef());
      listener->GetService() = Kelvo::WeakRef<PyCppOvrel::PropertyCollectorService>(service.get());
      ZeltaTaskManager::PublishTaskListenerForTest(listener.get());
   }
   void TearDown() override {
      // The listener is unpublished and its pending work cancelled before tasks are removed, so no
      // scheduled item runs during the clean-up.
      ZeltaTaskManager::PublishTaskListenerForTest(nullptr);
      listener->CancelPendingWork();
      for (const auto& id : registered) ZeltaTaskManager::RemoveTask(TaskRef(id).get());
      for (const auto& v : viewManager->views) gManager->Unregister(v->GetId());
      gManager->Unregister(viewManager->GetId());
   }
   Ref<PC::FilterSpec> AskFilter() {
      Ref<PC::FilterSpec> spec;
      bool partial = true;
      listener->GetFilterSpec(spec, partial);
      EXPECT_FALSE(partial);
      return spec;
   }
   std::string Register(const std::string& suffix, bool internal = true) {
      const std::string id = TaskId(suffix);
      registered.push_back(id);
      ZeltaTaskManager::RegisterTask(TaskRef(id).get(), internal);
      return id;
   }
   // Each batch ends with OnUpdatesDone, as the collector service does.
   void Deliver(const std::vector<Ref<PC::ObjectUpdate>>& updates) {
      for (const auto& u : updates) listener->OnObjectUpdate(*u);
      listener->OnUpdatesDone();
   }
   FakeListView& View() { return *viewManager->views.back(); }
   // Due items run on this thread while the test clock moves forward.
   void Advance(int64_t us) { scheduler.Advance(clock, us); }
   // The registered tasks of this test that have not ended.
   std::set<std::string> OpenTasks() {
      // A task with no cached info, or whose state value is at most 1, counts as open; removed
      // tasks are skipped.
      std::set<std::string> open;
      for (const auto& id : registered) {
         Ref<ZeltaTaskProxy> p = ZeltaTaskManager::FindTask(id);
         if (!p || p->IsRemoved()) continue;
         Ref<Zun::TaskInfo> info = p->GetCachedInfo();
         if (!info || static_cast<int>(info->state) <= 1) open.insert(id);
      }
      return open;
   }

   Kelvo::System::TestClock clock;
   ManualScheduler scheduler;
   Ref<FakeViewManager> viewManager;
   Ref<PyCppOvrel::PropertyCollectorService> service;
   Ref<ZeltaTaskListener> listener;
   std::vector<std::string> registered;
};

TEST_F(TaskListenerTest, TheFilterWatchesTheInfoOfEveryTaskInANewView) {
   const std::string early = Register("-early");
   Ref<PC::FilterSpec> spec = AskFilter();
   ASSERT_EQ(viewManager->views.size(), 1u);
   ASSERT_TRUE(spec->propSet && spec->objectSet);
   ASSERT_EQ(spec->propSet->GetCollectionLength(), 1u);
   PC::PropertySpec* property = spec->propSet->Get(0);
   EXPECT_EQ(property->type, "zun.Task");
   ASSERT_TRUE(property->pathSet);
   EXPECT_EQ(property->pathSet->GetCollectionLength(), 1u);
   EXPECT_EQ(property->pathSet->Get(0), "info");
   ASSERT_EQ(spec->objectSet->GetCollectionLength(), 1u);
   PC::ObjectSpec* object = spec->objectSet->Get(0);
   EXPECT_EQ(object->obj->GetId(), View().GetId());
   EXPECT_TRUE(object->skip.IsSet() && object->skip.GetValue());
   ASSERT_TRUE(object->selectSet);
   auto* traversal = dynamic_cast<PC::TraversalSpec*>(object->selectSet->Get(0));
   ASSERT_NE(traversal, nullptr);
   EXPECT_EQ(traversal->name.GetValue(), "zelta.tasks");
   EXPECT_EQ(traversal->type, "zun.view.ListView");
   EXPECT_EQ(traversal->path, "view");
   EXPECT_FALSE(traversal->skip.GetValue());

   // The registered task goes into the view 200 ms later, and so does one
   // registered now that the listener has its view.
   const std::string late = Register("-late");
   Advance(400'000);  // the first batch was made when the view was
   EXPECT_EQ(View().Contents(), (std::set<std::string>{early, late}));
}

TEST_F(TaskListenerTest, UpdatesReachTheTasksAndEndedTasksLeaveTheView) {
   AskFilter();
   const std::string internal = Register("-internal"), pub = Register("-public", false);
   Advance(400'000);
   Deliver({Update(internal, PC::ObjectUpdate::Kind::enter, {InfoChange(internal, State::running, 5)}),
            Update(pub, PC::ObjectUpdate::Kind::enter, {InfoChange(pub, State::queued)})});
   EXPECT_EQ(ZeltaTaskManager::FindTask(internal)->GetCachedInfo()->progress.GetValue(), 5);
   EXPECT_EQ(ZeltaTaskManager::FindTask(pub)->GetCachedInfo()->state, State::queued);

   Deliver({Update(internal, PC::ObjectUpdate::Kind::modify, {InfoChange(internal, State::success)}),
            Update(pub, PC::ObjectUpdate::Kind::modify, {InfoChange(pub, State::error)})});
   Advance(200'000);
   EXPECT_TRUE(View().Contents().empty());

   // The view reports them gone: the internal task leaves the registry at
   // once, the public one after its stay, on the reaper's grid.
   Deliver({Update(internal, PC::ObjectUpdate::Kind::leave), Update(pub, PC::ObjectUpdate::Kind::leave)});
   EXPECT_EQ(ZeltaTaskManager::FindTask(internal), nullptr);
   EXPECT_NE(ZeltaTaskManager::FindTask(pub), nullptr);
   EXPECT_EQ(listener->GetReaperQueueLength(), 1u);
   // The leave queues the public task with a deadline 360 s out. ReaperDelayUs(360 s) is exactly
   // 12 grid steps, so the reaper fires at 360 s: one microsecond earlier the task is still
   // registered.
   Advance(359'999'999);
   EXPECT_NE(ZeltaTaskManager::FindTask(pub), nullptr);
   Advance(1);
   EXPECT_EQ(ZeltaTaskManager::FindTask(pub), nullptr);
}

// Ops other than assign are logged by their numeric value. A null assigned info leaves the cached
// info null.
TEST_F(TaskListenerTest, WhatIsNotAnInfoChangeOfAKnownTaskOnlyLogs) {
   AskFilter();
   const std::string id = Register("");
   const std::string stranger = TaskId("-stranger");
   Ref<Ovrel::Any> text(new Ovrel::Primitive<std::string>("x"));
   Deliver({Update(stranger, PC::ObjectUpdate::Kind::modify, {InfoChange(stranger, State::running)}),
            Update(id, PC::ObjectUpdate::Kind::modify,
                   {Change("info", PC::PropertyChange::Op::remove, nullptr),
                    Change("info", PC::PropertyChange::Op::indirectRemove, nullptr),
                    Change("name", PC::PropertyChange::Op::assign, text.get()),
                    Change("info", PC::PropertyChange::Op::assign, nullptr)})});
   EXPECT_EQ(CountLines("Ignored change for task '" + stranger + "': Not found!"), 1u);
   EXPECT_EQ(ZeltaTaskManager::FindTask(stranger), nullptr);
   EXPECT_GE(CountLines("Ignored Op '1'"), 1u);
   EXPECT_GE(CountLines("Ignored Op '3'"), 1u);
   EXPECT_EQ(CountLines("Ignored property 'name' change for task '" + id + "'"), 1u);
   EXPECT_EQ(ZeltaTaskManager::FindTask(id)->GetCachedInfo(), nullptr);

   // A value of another type is refused to the collector service.
   auto wrong = Update(id, PC::ObjectUpdate::Kind::modify, {Change("info", PC::PropertyChange::Op::assign, text.get())});
   // A string value in place of an info throws out of OnObjectUpdate.
   EXPECT_THROW(listener->OnObjectUpdate(*wrong), Kelvo::TypeMismatchException);
}

TEST_F(TaskListenerTest, AskingForTheFilterAgainStartsOverWithEveryTask) {
   AskFilter();
   const std::string a = Register("-a"), pub = Register("-public", false);
   Advance(200'000);
   Deliver({Update(pub, PC::ObjectUpdate::Kind::modify, {InfoChange(pub, State::success)})});
   Advance(200'000);
   Deliver({Update(pub, PC::ObjectUpdate::Kind::leave)});
   ASSERT_EQ(listener->GetReaperQueueLength(), 1u);

   // A new filter destroys the old view and empties the reaper queue. The next batch puts every
   // registered task into the new view, including the public task that had left.
   AskFilter();  // as after the service lost its filter
   EXPECT_TRUE(viewManager->views[0]->destroyed);
   EXPECT_EQ(listener->GetReaperQueueLength(), 0u);
   Advance(200'000);
   EXPECT_EQ(View().Contents(), (std::set<std::string>{a, pub}));
}

TEST_F(TaskListenerTest, TheViewAndTheRegistryAgreeAfterABurst) {
   AskFilter();
   std::vector<std::string> ids;
   // Every third task is internal. Each round touches every fourth task starting at the round's
   // index: success when (i + round) % 5 is 0, else error when i % 7 is 0, else running.
   for (int i = 0; i < 40; ++i) ids.push_back(Register("-" + std::to_string(i), i % 3 == 0));
   View().unknown = {ids[7], ids[8]};
   View().refuseNext = true;  // the first modification is refused
   std::set<int> ended;
   for (int round = 0; round < 10; ++round) {
      std::vector<Ref<PC::ObjectUpdate>> updates;
      for (int i = round; i < 40; i += 4) {
         if (ended.count(i)) continue;
         const State state = (i + round) % 5 == 0 ? State::success : (i % 7 == 0 ? State::error : State::running);
         updates.push_back(Update(ids[i], round == 0 ? PC::ObjectUpdate::Kind::enter : PC::ObjectUpdate::Kind::modify,
                                  {InfoChange(ids[i], state, round * 10)}));
         if (state != State::running) ended.insert(i);  // no change after the final one
      }
      Deliver(updates);
      // 70 ms per round is shorter than the updater's 200 ms, so one batch spans several rounds.
      Advance(70'000);
   }
   // The one refused modification comes back through the resend; the final second lets the resend
   // and the updaters finish.
   Advance(1'000'000);
   EXPECT_EQ(View().Contents(), OpenTasks());
   // ids[7] and ids[8] came back as unknown from Modify, so they left the registry.
   EXPECT_EQ(ZeltaTaskManager::FindTask(ids[7]), nullptr);  // the manager does not know them
   EXPECT_EQ(ZeltaTaskManager::FindTask(ids[8]), nullptr);

   // Tasks leave the view: internal ones leave the registry, public ones wait.
   std::vector<Ref<PC::ObjectUpdate>> leaves;
   // Tasks 0, 5, …, 35 are dropped from the view directly.
   for (int i = 0; i < 40; i += 5) {
      View().contents.erase(ids[i]);  // the manager dropped them
      leaves.push_back(Update(ids[i], PC::ObjectUpdate::Kind::leave));
   }
   Deliver(leaves);
   // 400 s covers the public tasks' 360 s stay plus the reaper's grid rounding; internal ones
   // leave at once.
   Advance(400'000'000);
   for (int i = 0; i < 40; i += 5) EXPECT_EQ(ZeltaTaskManager::FindTask(ids[i]), nullptr) << ids[i];
   EXPECT_EQ(View().Contents(), OpenTasks());
}

}  // namespace
}  // namespace TaskSvcTest

namespace TaskSvcTest {
namespace {

// The listener's set-up against a manager that does not answer: retried
// every 5 s on the thread pool, without end.
TEST(TaskListenerSetUp, AFailedAttemptIsRetriedEveryFiveSeconds) {
   Kelvo::System::TestClock clock;
   ManualScheduler scheduler;
   const int previousPort = PyCppOvrel::SoapConnection::GetLocalHttpPort();
   // With the connection failing, _InitTaskListener logs once, publishes no listener and puts one
   // retry on the pool 5 s out. Advancing 5 s runs that retry, which fails again and schedules the
   // next one.
   PyCppOvrel::SoapConnection::SetLocalHttpPort(1);  // nothing listens there
   const char* retrying = "Failed to initialize task listener, retrying ...";
   const size_t before = CountLines(retrying);
   ZeltaTaskManager::_InitTaskListener();
   EXPECT_EQ(CountLines(retrying), before + 1);
   EXPECT_EQ(scheduler.PendingDelays(false), std::vector<int64_t>{5'000'000});
   EXPECT_EQ(ZeltaTaskManager::GetTaskListener(), nullptr);
   scheduler.Advance(clock, 5'000'000);
   EXPECT_EQ(CountLines(retrying), before + 2);
   EXPECT_EQ(scheduler.PendingDelays(false), std::vector<int64_t>{5'000'000});
   // The previous port is restored for the tests that follow.
   PyCppOvrel::SoapConnection::SetLocalHttpPort(previousPort);
}

}  // namespace
}  // namespace TaskSvcTest
