// The test program's environment: application, adapter server, in-process
// manager, the registry initialised with the plug-in's logger, and Python.
#include "TaskSvcTestSupport.h"
#include "TaskScheduling.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTest/Python.h"

namespace TaskSvcTest {
namespace {

class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("tasksvc-test", "trivia");
      Ovrel::InitializeStaticTypes();
      gServer = new ZeltaOvrel::AdapterServerImpl(100);
      gServer->IncRef();
      Ovrel::SetAdapterServer(gServer);
      gManager = new SettledManager();
      gManager->IncRef();
      SetManagerStubAdapterForTest(gManager);
      ZeltaTaskManager::Init(Kelvo::Service::CreateLogger("ZeltaTaskSvc"));
      HoldListenerSetUp();
   }

private:
   // The first registration schedules the listener's set-up once per
   // process; here it is scheduled where it never runs: tests make their
   // own listeners and no manager answers the set-up.
   static void HoldListenerSetUp() {
      struct Held : ZeltaTaskScheduling::Scheduler {
         struct Item : Kelvo::System::ScheduledItem, Kelvo::ObjectImpl {
            bool Cancel() override { return true; }
         };
         Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job, int64_t, bool) override { return new Item(); }
      } held;
      ZeltaTaskScheduling::SetSchedulerForTest(&held);
      Ref<Ovrel::MoRef> first = TaskRef("task-environment-first");
      ZeltaTaskManager::RegisterInternalTask(first.get());
      ZeltaTaskManager::RemoveTask(first.get());
      ZeltaTaskScheduling::SetSchedulerForTest(nullptr);
   }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment("import PyCppOvrel\n"));

}  // namespace
}  // namespace TaskSvcTest
