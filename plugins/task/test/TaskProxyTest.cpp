// Task objects: the cached information and its changes, change listeners,
// and the task operations forwarded to the manager's task.
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

namespace TaskSvcTest {
namespace {

using State = Zun::TaskInfo::State;

// Each test gets its own task id; TearDown drops that id from the registry and from the manager,
// so no state for it reaches a later test, even when the test never added a manager task.
class TaskProxyTest : public ::testing::Test {
protected:
   // TaskId is built from the running test's name, so ids never collide between tests of this
   // fixture.
   void SetUp() override { id = TaskId(); }
   void TearDown() override {
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
      gManager->Unregister(id);
   }
   std::string id;
};

TEST_F(TaskProxyTest, ChangesAreLoggedAndToldToListeners) {
   // An internal proxy with no manager object behind it: this test only works with information
   // given through UpdateInfo.
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   Ref<RecordingListener> listener(new RecordingListener());
   proxy->AddChangeListener(listener.get());
   // With nothing cached, adding a listener tells it nothing; compare
   // ListenersAreToldAtOnceWhatIsKnown, where information is already cached.
   EXPECT_TRUE(listener->Events().empty());  // nothing cached yet

   // Each case pairs a state and progress with the level word expected in its UPDATE log line.
   struct Case {
      State state;
      int progress;
      const char* line;  // level and text
   };
   const Case cases[] = {
      {State::running, 40, " verbose "},
      {State::success, -1, " info "},
   };
   // Each update differs from the cached information, so each one is logged and told to the
   // listener.
   for (const Case& c : cases) proxy->UpdateInfo(MakeInfo(id, c.state, c.progress).get());
   // The log shows the state as its number, running 1 and success 2. A progress of -1 leaves it
   // unset in MakeInfo, and it is then logged as "<unset>".
   auto running = ZeltaTest::LogLinesWith(gLogFile, "UPDATE task '" + id + "', state: 1, progress: 40");
   auto success = ZeltaTest::LogLinesWith(gLogFile, "UPDATE task '" + id + "', state: 2, progress: <unset>");
   ASSERT_EQ(running.size(), 1u);
   ASSERT_EQ(success.size(), 1u);
   // The running update is logged at verbose level and the final success at info; the spaces make
   // the match hit the level field.
   EXPECT_NE(running[0].find(cases[0].line), std::string::npos) << running[0];
   EXPECT_NE(success[0].find(cases[1].line), std::string::npos) << success[0];
   // The listener records each change as the state number, so two changes give "1" then "2".
   EXPECT_EQ(listener->Events(), (std::vector<std::string>{"1", "2"}));

   // The same information again changes nothing.
   proxy->UpdateInfo(MakeInfo(id, State::success).get());
   // Still two UPDATE lines and two events: an update equal to the cached information is neither
   // logged nor told.
   EXPECT_EQ(CountLines("UPDATE task '" + id + "'"), 2u);
   EXPECT_EQ(listener->Events().size(), 2u);
}

// Adding a listener tells it the cached information at once. Removal tells every kept listener the
// last information with the removed flag, then drops them all.
TEST_F(TaskProxyTest, ListenersAreToldAtOnceWhatIsKnown) {
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   proxy->UpdateInfo(MakeInfo(id, State::running).get());
   Ref<RecordingListener> early(new RecordingListener()), late(new RecordingListener());
   proxy->AddChangeListener(early.get());
   // Each add tells the listener at once, hence "1" twice. The listener is kept only once, so the
   // removal below adds a single event and the total is 3.
   proxy->AddChangeListener(early.get());  // once only
   EXPECT_EQ(early->Events(), (std::vector<std::string>{"1", "1"}));

   // The removal reaches the proxy: it reports itself removed and has no listeners left.
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   EXPECT_TRUE(proxy->IsRemoved());
   EXPECT_EQ(early->Events().back(), "1 removed");
   EXPECT_EQ(early->Events().size(), 3u);
   EXPECT_FALSE(proxy->HasChangeListeners());

   // A listener added after removal is told at once that the task is removed.
   proxy->AddChangeListener(late.get());
   EXPECT_EQ(late->Events(), (std::vector<std::string>{"1 removed"}));
   proxy->RemoveChangeListener(late.get());
   EXPECT_FALSE(proxy->HasChangeListeners());
}

// The false argument to RegisterTask makes the task public; its listeners get both the change and
// the removal.
TEST_F(TaskProxyTest, PublicTaskListenersHearChangesAndTheRemoval) {
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterTask(TaskRef(id).get(), false);
   Ref<RecordingListener> listener(new RecordingListener());
   proxy->AddChangeListener(listener.get());
   proxy->UpdateInfo(MakeInfo(id, State::running).get());
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   EXPECT_EQ(listener->Events(), (std::vector<std::string>{"1", "1 removed"}));
}

// With nothing cached, both GetInfo and FetchInfo ask the manager. Once information is cached,
// GetInfo answers an equal copy and FetchInfo the cached object itself, and the manager is not
// asked again.
TEST_F(TaskProxyTest, InformationComesFromTheCacheOrElseTheManager) {
   Ref<FakeTask> real = AddManagerTask(id, MakeInfo(id, State::queued));
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());

   Ref<Zun::TaskInfo> info;
   proxy->GetInfo(info);
   ASSERT_TRUE(info);
   EXPECT_EQ(info->state, State::queued);
   proxy->FetchInfo(info);
   // One "info" call for GetInfo and one for FetchInfo.
   EXPECT_EQ(real->Calls(), (std::vector<std::string>{"info", "info"}));
   EXPECT_EQ(proxy->GetCachedInfo(), nullptr);  // the manager's answer is not kept

   Ref<Zun::TaskInfo> cached = MakeInfo(id, State::running, 10);
   proxy->UpdateInfo(cached.get());
   proxy->GetInfo(info);
   EXPECT_NE(info, cached);  // a copy
   EXPECT_TRUE(Ovrel::AreEqualAnys(info.get(), cached.get()));
   proxy->FetchInfo(info);
   EXPECT_EQ(info, cached);  // the cached object itself
   // Still two calls: both answers after UpdateInfo came from the cache.
   EXPECT_EQ(real->Calls().size(), 2u);
}

// FakeTask records SetTaskState as state number, result text or "-", and fault type name or "-".
TEST_F(TaskProxyTest, OperationsAreForwardedWithTheirArguments) {
   Ref<FakeTask> real = AddManagerTask(id);
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   proxy->CancelTask();
   Ref<Ovrel::Fault::SystemError> error(new Ovrel::Fault::SystemError("disk"));
   proxy->SetTaskState(State::error, nullptr, error.get());
   Ref<Ovrel::Any> result(new Ovrel::Primitive<std::string>("done"));
   proxy->SetTaskState(State::success, result.get(), nullptr);
   proxy->UpdateProgress(40);
   // For example, SetTaskState(error, nullptr, SystemError) is recorded as state 3, "-" for the
   // missing result, then the fault's type name; the success call gives 2, "done" and "-".
   EXPECT_EQ(real->Calls(), (std::vector<std::string>{"CancelTask", "SetTaskState 3 - ostra.fault.SystemError",
                                                      "SetTaskState 2 done -", "UpdateProgress 40"}));
}

// With a fault set, every FakeTask operation throws it. The proxy passes it on to the caller, for
// CancelTask and for GetInfo, which has no cached information and so goes to the manager.
TEST_F(TaskProxyTest, ManagerFaultsReachTheCaller) {
   Ref<FakeTask> real = AddManagerTask(id);
   real->fault = new Zun::Fault::InvalidState();
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   EXPECT_THROW(proxy->CancelTask(), Zun::Fault::InvalidState::Exception);
   Ref<Zun::TaskInfo> info;
   EXPECT_THROW(proxy->GetInfo(info), Zun::Fault::InvalidState::Exception);

   // A task the manager does not know.
   Ref<ZeltaTaskProxy> unknown = ZeltaTaskManager::RegisterInternalTask(TaskRef(id + "-unknown").get());
   // The id is registered but the manager has no object under it, so the forwarded call fails with
   // ManagedObjectNotFound.
   EXPECT_THROW(unknown->UpdateProgress(1), Ovrel::Fault::ManagedObjectNotFound::Exception);
   // TearDown only removes the fixture's own id, so this second task is removed here.
   ZeltaTaskManager::RemoveTask(TaskRef(id + "-unknown").get());
}

}  // namespace
}  // namespace TaskSvcTest
