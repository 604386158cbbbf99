// The test program's environment: the application (its log at level 7), the
// daemon's adapter server and Python with the PyCppOvrel module.
#include "JolmerTestSupport.h"
#include "Ovrel/Type.h"

namespace JolmerTest {
namespace {

class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("jolmer-test", "trivia");
      Ovrel::InitializeStaticTypes();
      gServer = new ZeltaOvrel::AdapterServerImpl(100);
      gServer->IncRef();
      Ovrel::SetAdapterServer(gServer);
   }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment("import PyCppOvrel\n"));

}  // namespace
}  // namespace JolmerTest
