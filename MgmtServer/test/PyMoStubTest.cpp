// Stubs of objects that the daemon's Python program registers through
// _ZeltaMgmtServer.RegisterObject, called from framework threads.
#include <gtest/gtest.h>

#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "PyCppOvrel/MoManager.h"
#include "SampleTypes.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMgmtServerModule.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Python.h"
#include "ZeltaTest/Threads.h"

using Kelvo::Ref;

namespace {

// PyImport_AppendInittab must run before the interpreter is initialised, so this environment is
// registered ahead of the Python one.
class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      ZeltaTest::CreateTestApp("pymostub-test", "verbose");
      // Lets the script below import the server's module as _ZeltaMgmtServer.
      PyImport_AppendInittab("_ZeltaMgmtServer", &PyInit__ZeltaMgmtServer);
   }
};

// Stops the server before the interpreter's environment ends.
class StopEnvironment : public ::testing::Environment {
public:
   // gtest tears environments down in reverse order of registration, so this one, registered last,
   // stops the server first.
   void TearDown() override { ZeltaMgmtServer::GetInstance()->Stop(); }
};

const auto* gApp = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
// The script starts the server and registers a Python Echo object as py-echo-1. Its Echo method
// raises NotSupported for "fault"; its sum method adds two numbers.
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment(R"PY(
from PyCppOvrel import *
import _ZeltaMgmtServer

class Echo(ManagedObject):
    def Echo(self, text):
        if text == "fault":
            raise Fault("ostra.fault.NotSupported", "not in python")
        return text + " from python"
    def sum(self, a, b):
        return a + b

_ZeltaMgmtServer.Init("zelta", 8085)
_ZeltaMgmtServer.Start()
echo = Echo("zelta.sample.Echo", "py-echo-1")
_ZeltaMgmtServer.RegisterObject(echo)
)PY"));
const auto* gStop = ::testing::AddGlobalTestEnvironment(new StopEnvironment);

TEST(PyMoStub, CallsReachTheRegisteredPythonObjectFromAThreadWithoutTheLock) {
   Ref<Kelvo::Object> registered;
   // Confirms the script's registration reached the app before any stub is made.
   ASSERT_TRUE(Kelvo::Service::GetApp()->LookupObject("py-echo-1", registered));
   Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), "py-echo-1");
   // The new thread does not hold the interpreter lock. The stub must take the lock for each call
   // and release it afterwards, as the checks on either side of the calls show.
   ZeltaTest::RunOnNewThread([&] {
      ASSERT_FALSE(PyGILState_Check());
      Ref<Ovrel::Stub> stub = PyCppOvrel::MoManager::CreatePyMoStub(ref.get());
      auto* echo = dynamic_cast<ZeltaSample::EchoStub*>(stub.get());
      ASSERT_NE(echo, nullptr);
      EXPECT_EQ(echo->_GetRef()->GetId(), "py-echo-1");
      // EchoText reaches the Python Echo method and Sum reaches sum.
      EXPECT_EQ(echo->EchoText("hello"), "hello from python");
      EXPECT_EQ(echo->Sum(2, 40), 42);
      try {
         echo->EchoText("fault");
         ADD_FAILURE() << "no fault";
      } catch (Ovrel::Fault::NotSupported::Exception& e) {
         // A Fault raised in Python arrives as the matching C++ fault, carrying its message.
         EXPECT_EQ(e.GetFault()->msg, "not in python");
      }
      EXPECT_FALSE(PyGILState_Check());
   });
}

TEST(PyMoStub, RefusesWhatNamesNoPythonObject) {
   // A stub for an id with no Python object is still created; the failure appears only when it is
   // called.
   Ref<Ovrel::Stub> missing = PyCppOvrel::MoManager::CreatePyMoStub(
      Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), "no-such-echo").get());
   EXPECT_THROW(static_cast<ZeltaSample::EchoStub*>(missing.get())->EchoText("x"),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
   // A null reference, and a type the type map does not know, are refused when the stub is
   // created.
   EXPECT_THROW(PyCppOvrel::MoManager::CreatePyMoStub(nullptr), Kelvo::InvalidArgumentException);
   Ref<Ovrel::MoRef> untyped(new Ovrel::MoRef("no.such.Type", "py-echo-1"));
   EXPECT_THROW(PyCppOvrel::MoManager::CreatePyMoStub(untyped.get()), Kelvo::InvalidArgumentException);
   // a type without stubs
   EXPECT_THROW(PyCppOvrel::MoManager::CreatePyMoStub(Ovrel::MakeMoRef(ZeltaSample::GetOtherType(), "o-1").get()),
                Ovrel::Fault::NotSupported::Exception);
}

}  // namespace
