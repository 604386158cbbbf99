// The validator bridge with a real interpreter: called on a thread that
// does not hold the interpreter lock, as the privilege checker calls it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "SampleTypes.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Python.h"
#include "ZeltaTest/Threads.h"
#include "ZeltaValidatorBridge.h"

using Kelvo::Ref;
using Ovrel::Any;
using ZeltaTest::Gil;
using ZeltaTest::LogLinesWith;

namespace {

// Path of the log file returned by CreateTestApp in the environment's SetUp; LogLinesWith reads
// it, so it stays empty until that SetUp has run.
std::string gLogFile;

// The application first, then the interpreter with a recording validator.
class Environment : public ZeltaTest::PythonEnvironment {
public:
   // The script keeps a list named seen and defines validator. Each call appends (type, id,
   // method, args). "deny" raises a PyCppOvrel.Fault naming the fault class, "crash" raises an
   // ordinary ValueError, and every other call returns False.
   Environment() : PythonEnvironment(R"PY(
import PyCppOvrel
seen = []
def validator(moRef, method, args):
    seen.append((moRef.type, moRef.id, method, args))
    text = args.get("text")
    if text == "deny":
        raise PyCppOvrel.Fault("ostra.fault.SecurityError", "denied by policy")
    if text == "crash":
        raise ValueError("validator bug")
    return False
)PY") {}
   // The application and its log are created before the interpreter is set up, and the log path is
   // kept for the log assertions.
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("bridge-test", "verbose");
      PythonEnvironment::SetUp();
   }
};
// Registered during static initialisation, so gtest runs SetUp before any test; gtest owns the
// environment from then on.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// A null name installs Py_None, which denies every call (see NoValidatorDeniesEveryCall). The
// namespace lookup is a Python call, so it is made under the Gil.
void UseValidator(const char* name) {
   Gil gil;
   PyObject* callable = name ? PyDict_GetItemString(ZeltaTest::gPythonNamespace, name) : Py_None;
   ZeltaMgmt::SetPythonValidator(callable);
}

// Runs the bridge on a fresh thread; rethrows what it threw.
void Bridge(Ovrel::ManagedMethod* method, std::vector<Ref<Any>> args) {
   ZeltaTest::RunOnNewThread([&] {
      // The MoRef's type and id become the first two fields of each tuple that LastSeen reports.
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("zelta.sample.Echo", "echo-9"));
      ZeltaMgmt::ZeltaValidatorBridge(ref.get(), method, args);
   });
}

std::string LastSeen() {
   Gil gil;
   // Evaluates one expression: the repr of the newest tuple, or '' when nothing was recorded. A
   // failed evaluation gives a null result, which is also returned as "".
   PyObject* v = ZeltaTest::RunPython("repr(seen[-1]) if seen else ''", Py_eval_input);
   std::string out = v ? PyUnicode_AsUTF8(v) : "";
   Py_XDECREF(v);
   return out;
}

// Checks the error indicator after the bridge has run, so a Python error left behind by the bridge
// fails the test.
bool ErrorPending() {
   Gil gil;
   return PyErr_Occurred() != nullptr;
}

Ref<Any> Text(const char* s) { return Ref<Any>(new Ovrel::Primitive<std::string>(s)); }
Ovrel::ManagedMethod* Method(const char* name) { return ZeltaSample::GetEchoType()->GetMethod(name); }

// A value the binding cannot hand to Python.
class Opaque : public Any {
public:
   Ovrel::Type* _GetType() const override { return nullptr; }
   Any* _Clone() const override { return new Opaque(); }
   bool _IsEqual(const Any* o, bool) const override { return o == this; }
   void _DiffProperties(const Any*, const std::string&, Ovrel::PropertyDiffSet&) const override {}
};

// The validator returns False, yet both calls are expected to go through: only raising denies a
// call.
TEST(ValidatorBridge, PassesTheCallAndAllowsWhateverTheValidatorReturns) {
   UseValidator("validator");
   EXPECT_NO_THROW(Bridge(Method("echo"), {Text("hello")}));
   EXPECT_EQ(LastSeen(), "('zelta.sample.Echo', 'echo-9', 'Echo', {'text': 'hello'})");
   // The null second argument is absent from the dict the validator gets, so only {'a': 4} reaches
   // Python.
   EXPECT_NO_THROW(Bridge(Method("sum"), {Ref<Any>(new Ovrel::Primitive<int32_t>(4)), nullptr}));
   EXPECT_EQ(LastSeen(), "('zelta.sample.Echo', 'echo-9', 'Sum', {'a': 4})");
   EXPECT_FALSE(ErrorPending());
}

TEST(ValidatorBridge, RaisingDeniesWithAFaultAndLeavesNoPythonError) {
   UseValidator("validator");
   struct Row {
      const char* text;
      const char* faultClass;
      const char* detail;
   };
   // A PyCppOvrel.Fault becomes the fault class it names, with its message in msg. Any other
   // exception becomes a SystemError whose reason is "ExcType: message".
   const Row rows[] = {
      {"deny", "Ovrel::Fault::SecurityError", "denied by policy"},
      {"crash", "Ovrel::Fault::SystemError", "ValueError: validator bug"},
   };
   for (const Row& row : rows) {
      SCOPED_TRACE(row.text);
      try {
         Bridge(Method("echo"), {Text(row.text)});
         ADD_FAILURE() << "allowed";
      } catch (Ovrel::MethodFault::Exception& e) {
         EXPECT_EQ(Ovrel::DemangledName(typeid(*e.GetFault())), row.faultClass);
         auto* system = dynamic_cast<Ovrel::Fault::SystemError*>(e.GetFault());
         EXPECT_EQ(system ? system->reason : e.GetFault()->msg, row.detail);
      }
      EXPECT_FALSE(ErrorPending());
   }
   // Counts matching lines in the whole log file, which is shared by every test in the run. Each
   // of the two denials is expected to log one line.
   EXPECT_EQ(LogLinesWith(gLogFile, "Validate zelta.sample.Echo.echo call failed: ").size(), 2u);
}

TEST(ValidatorBridge, UnconvertibleArgumentIsAnInvalidArgumentNamingIt) {
   UseValidator("validator");
   try {
      Bridge(Method("echo"), {Ref<Any>(new Opaque())});
      ADD_FAILURE() << "allowed";
   } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
      // The fault names the parameter that could not be converted, here "text".
      EXPECT_EQ(static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault())->invalidProperty.GetValue(), "text");
   }
   EXPECT_FALSE(ErrorPending());
   EXPECT_EQ(LogLinesWith(gLogFile, "Failed to create pyovrel object for parameter 'text'").size(), 1u);
}

TEST(ValidatorBridge, SecretArgumentIsNotLogged) {
   UseValidator("validator");
   // One secret string parameter named "password", followed by the empty entry that ends the list.
   static const Ovrel::PropertyTypeInfo params[] = {
      {&Ovrel::gStringTypeInfo, Ovrel::kPropSecret, "password", nullptr, nullptr}, {}};
   static const Ovrel::MethodTypeInfo info = {"login", "Login", nullptr, nullptr, {}, params,
                                              Ovrel::gEmptyFaultList, 0, nullptr};
   // A method built only for this test on the Echo type. Its parameter is marked secret, so the
   // log must mask the value.
   Ovrel::ManagedMethod login(ZeltaSample::GetEchoType(), 0, &info, nullptr);
   EXPECT_THROW(Bridge(&login, {Ref<Any>(new Opaque())}), Ovrel::Fault::InvalidArgument::Exception);
   auto lines = LogLinesWith(gLogFile, "Failed to create pyovrel object for parameter 'password'");
   ASSERT_EQ(lines.size(), 1u);
   // The log line shows "<secret>" in place of the argument's contents.
   EXPECT_NE(lines[0].find("OvrelObject: <secret>"), std::string::npos) << lines[0];
}

TEST(ValidatorBridge, NoValidatorDeniesEveryCall) {
   UseValidator(nullptr);
   EXPECT_THROW(Bridge(Method("echo"), {Text("hello")}), Ovrel::Fault::SecurityError::Exception);
   EXPECT_FALSE(ErrorPending());
}

}  // namespace
