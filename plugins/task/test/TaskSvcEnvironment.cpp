// The test program's environment: application, adapter server, in-process
// manager, the registry initialised with the plug-in's logger, and Python.
#include "TaskSvcTestSupport.h"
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
      gManager = new Ovrel::InProcessStubAdapter();
      gManager->IncRef();
      SetManagerStubAdapterForTest(gManager);
      ZeltaTaskManager::Init(Kelvo::Service::CreateLogger("ZeltaTaskSvc"));
   }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment("import PyCppOvrel\n"));

}  // namespace
}  // namespace TaskSvcTest
