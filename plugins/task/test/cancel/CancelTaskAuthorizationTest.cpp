// "CancelTask" through the daemon's privilege checker against the fake
// manager: the user who started the task may cancel it without asking the
// manager; anyone else needs Global.CancelTask on the task's entity.
#include <gtest/gtest.h>

#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "TaskScheduling.h"
#include "Zun/Types.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/ManagerSession.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;

namespace {

// Created in Environment::SetUp and deleted in TearDown; it is valid only while the global
// environment is up.
ZeltaTest::FakeManager* gFake = nullptr;

// Carol holds Global.CancelTask on vm-1 and bob only on vm-2, so for a task on vm-1 carol is
// allowed and bob refused.
const char* kScenario = R"({
  "users": {"alice": "a", "bob": "b", "carol": "c"},
  "privileges": {"carol": {"vm-1": ["Global.CancelTask"]}, "bob": {"vm-2": ["Global.CancelTask"]}}
})";

// Keeps the listener's set-up from running: these tests follow no task.
struct HeldScheduler : ZeltaTaskScheduling::Scheduler {
   struct Item : Kelvo::System::ScheduledItem, Kelvo::ObjectImpl {
      // The Item's Cancel reports success, and Schedule returns a fresh Item without ever running
      // the job.
      bool Cancel() override { return true; }
   };
   Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job, int64_t, bool) override { return new Item(); }
} gHeld;

class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      // The fake manager comes first because the server's Init takes its port, and the scheduler
      // is replaced before the task manager's Init.
      gFake = new ZeltaTest::FakeManager(kScenario);
      ZeltaTest::CreateTestApp("tasksvc-cancel-test", "verbose");
      ZeltaMgmtServer::GetInstance()->Init("zelta", gFake->GetPort());
      ZeltaMgmtServer::GetInstance()->Start();
      ZeltaTaskScheduling::SetSchedulerForTest(&gHeld);
      ZeltaTaskManager::Init(Kelvo::Service::CreateLogger("ZeltaTaskSvc"));
   }
   void TearDown() override {
      ZeltaTaskScheduling::SetSchedulerForTest(nullptr);
      ZeltaMgmtServer::GetInstance()->Stop();
      delete gFake;
   }
};
// AddGlobalTestEnvironment takes ownership; storing its result only forces the registration at
// static initialisation.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

Ref<Ovrel::MoRef> TaskRef(const std::string& id) { return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Task>(), id); }

// A public task started by alice on the virtual machine entity.
Ref<Ovrel::MoRef> StartedTask(const std::string& id, const std::string& entity) {
   Ref<Ovrel::MoRef> task = TaskRef(id);
   ZeltaTaskManager::RegisterPublicTask(task.get());
   Ref<Zun::TaskInfo> info(new Zun::TaskInfo());
   info->key = id;
   info->task = task;
   info->state = Zun::TaskInfo::State::running;
   // A TaskReasonUser naming alice marks her as the starter, which lets her cancel without the
   // manager being asked.
   info->reason = new Zun::TaskReasonUser("alice");
   info->entity = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::VirtualMachine>(), entity);
   ZeltaTaskManager::FindTask(id)->UpdateInfo(info.get());
   return task;
}

// The privilege checker's verdict on user cancelling the task.
std::string Cancel(Ovrel::MoRef* task, const std::string& user, const std::string& password) {
   // The login key from the fake manager is what CheckPrivileges receives.
   const std::string key = ZeltaTest::ManagerLogin(user, password);
   Ovrel::ManagedMethod* cancel = Ovrel::GetMoType<Zun::Task>()->GetWsdlMethod("CancelTask");
   Ref<Kelvo::Session> http = Kelvo::Service::GetApp()->GetSessionManager().CreateSession(true, 0);
   http->SetAuthData(new ZeltaTest::LoginData(user));
   Ref<Ovrel::Session> session(new Ovrel::Soap::HttpSession(http));
   Ref<Ovrel::Activation> activation(new Ovrel::Activation(session.get(), task, cancel, {}, nullptr, nullptr));
   // The activation is put on the stack so the checker sees a current CancelTask call on this
   // session.
   Ovrel::ActivationOnStack current(activation.get(), nullptr);
   try {
      ZeltaMgmtPrivChecker::GetInstance()->CheckPrivileges(key, task, cancel, {}, false);
      return "allowed";
   } catch (const Zun::Fault::NoPermission::Exception& e) {
      auto* fault = static_cast<Zun::Fault::NoPermission*>(e.GetFault());
      return "NoPermission " + fault->privilegeId + " on " + (fault->object ? fault->object->GetId() : "?");
   } catch (const Ovrel::MethodFault::Exception& e) {
      // Any other method fault is reported by its type name.
      return std::string("fault ") + e.GetFault()->_GetType()->GetName();
   }
}

TEST(CancelTaskAuthorization, TheStarterOrAHolderOfThePrivilegeMayCancel) {
   Ref<Ovrel::MoRef> task = StartedTask("task-cancel-1", "vm-1");
   // Clearing the fake's calls confines the counts below to these three cancels.
   gFake->ClearCalls();
   EXPECT_EQ(Cancel(task.get(), "alice", "a"), "allowed");
   EXPECT_EQ(gFake->CallsOf("CheckPrivilegesOnEntities"), 0);  // the starter asks nothing
   EXPECT_EQ(Cancel(task.get(), "carol", "c"), "allowed");
   EXPECT_EQ(Cancel(task.get(), "bob", "b"), "NoPermission Global.CancelTask on vm-1");
   // Two checks: carol's and bob's; alice, the starter, needed none.
   EXPECT_EQ(gFake->CallsOf("CheckPrivilegesOnEntities"), 2);
   ZeltaTaskManager::RemoveTask(task.get());
}

TEST(CancelTaskAuthorization, ATaskTheDaemonDoesNotServeIsNotFound) {
   Ref<Ovrel::MoRef> task = TaskRef("task-cancel-unknown");
   // The task was never registered, so cancelling it fails with ManagedObjectNotFound.
   EXPECT_EQ(Cancel(task.get(), "alice", "a"), "fault ostra.fault.ManagedObjectNotFound");
}

}  // namespace
