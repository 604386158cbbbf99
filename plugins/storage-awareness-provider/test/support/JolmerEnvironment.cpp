// The test program's environment: the application (its log at level 7), the
// feature switches (compression on, lower failure-domain scope off), the
// daemon's adapter server and Python with the PyCppOvrel module.
#include <stdlib.h>

#include <fstream>

#include "JolmerTestSupport.h"
#include "Ovrel/Type.h"
#include "ZeltaTest/TempDir.h"

namespace JolmerTest {

const std::string& TestLogFile() {
   static const std::string file = ZeltaTest::CreateTestApp("jolmer-test", "trivia");
   return file;
}

namespace {

class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = TestLogFile();
      // The feature switches, read once by the first FeatureState_Init.
      const std::string features = ZeltaTest::MakeTempDir("jolmer-features", ::testing::TempDir()) + "/features.cfg";
      std::ofstream(features) << "compression = enabled\nlowerFailureDomainScope = disabled\n";
      ::setenv("FEATURE_STATE_FILE", features.c_str(), 1);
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
