// What the provider's tests need of the process, made on first use (so
// that a test program that also holds tests with their own set-up runs
// each of them alone): the feature switches (compression on, lower
// failure-domain scope off), the application and its log, the daemon's
// adapter server, and Python with the PyCppOvrel and _ZeltaMgmtServer
// modules.
#include <stdlib.h>

#include <fstream>

#include "JolmerTestSupport.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/Module.h"
#include "ZeltaTest/TempDir.h"

namespace JolmerTest {
namespace {

// The switches are read once, by the first FeatureState_Init.
void WriteFeatureSwitches() {
   const std::string features = ZeltaTest::MakeTempDir("jolmer-features", ::testing::TempDir()) + "/features.cfg";
   std::ofstream(features) << "compression = enabled\nlowerFailureDomainScope = disabled\n";
   ::setenv("FEATURE_STATE_FILE", features.c_str(), 1);
}

void EnsureAdapterServer() {
   if (Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer()) {
      gServer = dynamic_cast<ZeltaOvrel::AdapterServerImpl*>(server.get());
      return;
   }
   gServer = new ZeltaOvrel::AdapterServerImpl(100);
   gServer->IncRef();
   Ovrel::SetAdapterServer(gServer);
}

// Adds the module under name to sys.modules unless it is there (lock held).
void EnsureModule(const char* name, PyObject* (*create)()) {
   PyObject* modules = PyImport_GetModuleDict();
   if (PyDict_GetItemString(modules, name)) return;
   PyObject* module = create();
   if (module) PyDict_SetItemString(modules, name, module);
   Py_XDECREF(module);
}

void EnsurePython() {
   if (!Py_IsInitialized()) {
      PyImport_AppendInittab("PyCppOvrel", &PyCppOvrelModule_Init);
      Py_InitializeEx(0);
      PyEval_SaveThread();
   }
   ZeltaTest::Gil gil;
   EnsureModule("PyCppOvrel", &PyCppOvrelModule_Init);
   EnsureModule("_ZeltaMgmtServer", [] { return PyModule_New("_ZeltaMgmtServer"); });
   if (!ZeltaTest::gPythonNamespace) {
      ZeltaTest::gPythonNamespace = PyDict_New();
      PyDict_SetItemString(ZeltaTest::gPythonNamespace, "__builtins__", PyEval_GetBuiltins());
   }
}

}  // namespace

const std::string& TestLogFile() {
   static const std::string file = [] {
      Kelvo::Service::App* app = Kelvo::Service::GetApp();
      if (!app) return ZeltaTest::CreateTestApp("jolmer-test", "trivia");
      // Made by another test's set-up: its log file, and every level of the
      // plug-in's logger.
      Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("ZeltaJolmerSvc");
      Kelvo::Service::LogManager::SetLevel("ZeltaJolmerSvc", Kelvo::Service::kLogTrivia);
      return app->GetConfigRoot()->GetString("log/directory") + "/" + app->GetName() + ".log";
   }();
   return file;
}

void SetUpTestProcess() {
   static const bool ready = [] {
      WriteFeatureSwitches();
      gLogFile = TestLogFile();
      Ovrel::InitializeStaticTypes();
      EnsureAdapterServer();
      EnsurePython();
      return true;
   }();
   (void)ready;
}

}  // namespace JolmerTest
