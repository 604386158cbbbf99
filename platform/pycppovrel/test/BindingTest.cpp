/*
 * Tests the Python binding against an embedded interpreter whose Echo class is defined by the
 * global environment. It covers conversion between Python objects and framework values, with and
 * without declared types, and fault and exception translation in both directions. PythonObjectTest
 * creates one Python Echo per test, with an id taken from the test's name, calls it from native
 * threads and releases it afterwards. Further tests cover native overrides of single members,
 * override lookups racing registrations, and hiding of objects owned by a session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/Activation.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Fault.h"
#include "PyCppOvrel/Library.h"
#include "PyCppOvrel/Module.h"
#include "PyCppOvrel/OpId.h"
#include "PyCppOvrel/MoManager.h"
#include "PyCppOvrel/PyMoManager.h"
#include "Ovrel/SessionObjects.h"
#include "support/ZeltaTest/Echo.h"
#include "SampleTypes.h"
#include "support/ZeltaTest/Python.h"
#include "support/ZeltaTest/Threads.h"
#include "support/ZeltaTest/Values.h"

using Kelvo::Ref;
using Ovrel::Any;
using ZeltaTest::Eval;
using ZeltaTest::Gil;
using ZeltaTest::Text;

namespace {

// The interpreter with a Python-implemented Echo.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment(R"PY(
from PyCppOvrel import *
import PyCppOvrel
import threading

perThread = threading.local()

class Echo(ManagedObject):
    def Echo(self, text):
        if text == "count":
            perThread.calls = getattr(perThread, "calls", 0) + 1
            return str(perThread.calls)
        if text == "fault":
            raise Fault("ostra.fault.NotSupported", "not here")
        if text == "error":
            raise ValueError("bad text")
        if text == "context":
            return PyCppOvrel.GetRequestContext()["operationID"]
        return text + "!"
    def sum(self, a, b):
        return a + b
    def Names(self, names):
        return list(reversed(names))
)PY"));

// A comparison error (-1) counts as unequal, like a false result.
bool PyEquals(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ) == 1; }

// Returns a marker instead of null for a non-str or a failed encoding, so assertions compare text
// instead of crashing.
std::string PyText(PyObject* o) {
   const char* text = PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : nullptr;
   return text ? text : "<not a str>";
}

// Names the value's runtime class by its demangled typeid, or "null", so expectations can be
// written as class names.
std::string TypeOf(const Ref<Any>& v) { return v ? Ovrel::DemangledName(typeid(*v)) : "null"; }

TEST(Convert, ValuesSurviveTheRoundTrip) {
   struct Row {
      const char* python;
      const char* runtimeClass;
   };
   // Each row pairs Python source with the class its conversion must produce. For example, 2**40
   // does not fit 32 bits and becomes Primitive<long>, while -5 stays Primitive<int>. A list
   // mixing a MoRef and a str becomes an untyped DataArray of Any. The expected names spell
   // std::string out in its full demangled form.
   const Row rows[] = {
      {"None", "null"},
      {"'text'", "Ovrel::Primitive<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >"},
      {"True", "Ovrel::Primitive<bool>"},
      {"-5", "Ovrel::Primitive<int>"},
      {"2**40", "Ovrel::Primitive<long>"},
      {"['a', 'b']", "Ovrel::Array<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >"},
      {"[1, -2]", "Ovrel::Array<int>"},
      {"[MoRef('zelta.sample.Echo', 'e1'), 'x']", "Ovrel::DataArray<Ovrel::Any>"},
      {"MoRef('zelta.sample.Echo', 'e1', 'guid')", "Ovrel::MoRef"},
      {"DataObject('ostra.KeyAnyValue', key='k', value=3)", "Ovrel::KeyAnyValue"},
      {"Fault('ostra.fault.SystemError', 'message', reason='why')", "Ovrel::Fault::SystemError"},
      {"DataObject('ostra.LocalizableMessage', key='k', arg=[DataObject('ostra.KeyAnyValue', key='a', value='b')])",
       "Ovrel::LocalizableMessage"},
   };
   Gil gil;
   for (const Row& row : rows) {
      SCOPED_TRACE(row.python);
      PyObject* original = Eval(row.python);
      ASSERT_NE(original, nullptr);
      // Converts without a declared type and back again; the result must compare equal in Python.
      // On failure, the pending Python error is formatted into the message.
      Ref<Any> value = PyObject_AsOvrelAny(original);
      EXPECT_EQ(TypeOf(value), row.runtimeClass);
      PyObject* back = PyObject_FromOvrelAny(value.get());
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(PyEquals(original, back)) << PyCppOvrel::FormatPendingError(false);
      // Both Eval and the conversion back return new references, released on each pass.
      Py_DECREF(back);
      Py_DECREF(original);
   }
}

TEST(Convert, DeclaredTypesRefuseWhatDoesNotFit) {
   const Ovrel::PropertyTypeInfo intParam = {&Ovrel::gIntTypeInfo, 0, "count", nullptr, nullptr};
   const Ovrel::PropertyTypeInfo stringArray = {&Ovrel::gStringTypeInfo, Ovrel::kPropArray, "names", nullptr, nullptr};
   const Ovrel::PropertyTypeInfo faultParam = {&Ovrel::gOstraMethodFaultTypeInfo, 0, "fault", nullptr, nullptr};
   struct Row {
      const char* python;
      const Ovrel::PropertyTypeInfo* declared;
      const char* error;  // null: accepted
   };
   // Rows probe the edges: 2**31 - 1 is the largest accepted int, and one step past either end is
   // out of range. A str or a bool is refused for an int even though Python bools are ints. A
   // wrong list element and a non-list both fail, with messages prefixed by the declared name.
   const Row rows[] = {
      {"2**31 - 1", &intParam, nullptr},
      {"2**31", &intParam, "count: int out of range"},
      {"-2**31 - 1", &intParam, "count: int out of range"},
      {"'7'", &intParam, "count: expected an int"},
      {"True", &intParam, "count: expected an int"},
      {"['a', 3]", &stringArray, "names: expected a str"},
      {"'a'", &stringArray, "names: expected a list"},
      {"Fault('ostra.fault.NotSupported')", &faultParam, nullptr},
      {"DataObject('ostra.KeyAnyValue', key='k')", &faultParam, "fault: expected ostra.MethodFault, found ostra.KeyAnyValue"},
      {"DataObject('no.such.Type')", &faultParam, "Unknown data object type: no.such.Type"},
      {"DataObject('ostra.KeyAnyValue', color='red')", &faultParam, "Unknown property color of ostra.KeyAnyValue"},
   };
   Gil gil;
   for (const Row& row : rows) {
      SCOPED_TRACE(row.python);
      PyObject* value = Eval(row.python);
      ASSERT_NE(value, nullptr);
      try {
         Ref<Any> converted = PyCppOvrel::AsOvrelTyped(value, *row.declared);
         EXPECT_EQ(row.error, nullptr) << "accepted as " << TypeOf(converted);
      } catch (Kelvo::Exception& e) {
         EXPECT_STREQ(e.what(), row.error ? row.error : "(accepted)");
      }
      Py_DECREF(value);
   }
}

// None in a typed data array is refused as the SOAP reader refuses a nil
// element; untyped arrays keep it.
TEST(Convert, NoneInATypedDataArrayIsRefused) {
   const Ovrel::PropertyTypeInfo values = {&::gOstraKeyAnyValueTypeInfo, Ovrel::kPropArray, "values", nullptr,
                                           nullptr};
   const Ovrel::PropertyTypeInfo objects = {&Ovrel::gOstraManagedObjectTypeInfo, Ovrel::kPropArray, "objects", nullptr,
                                            nullptr};
   const Ovrel::PropertyTypeInfo anys = {&Ovrel::gAnyTypeInfo, Ovrel::kPropArray, "anys", nullptr, nullptr};
   // A null element is refused at either end of a typed data-object array and in a managed-object
   // array, as an InvalidType fault naming the declared property.
   const struct {
      const char* python;
      const Ovrel::PropertyTypeInfo* declared;
   } refused[] = {
      {"[None, DataObject('ostra.KeyAnyValue', key='k')]", &values},
      {"[DataObject('ostra.KeyAnyValue', key='k'), None]", &values},
      {"[None]", &objects},
   };
   Gil gil;
   for (const auto& row : refused) {
      SCOPED_TRACE(row.python);
      PyObject* value = Eval(row.python);
      ASSERT_NE(value, nullptr);
      try {
         Ref<Any> converted = PyCppOvrel::AsOvrelTyped(value, *row.declared);
         ADD_FAILURE() << "accepted as " << TypeOf(converted);
      } catch (Ovrel::Fault::InvalidType::Exception& e) {
         auto* fault = static_cast<Ovrel::Fault::InvalidType*>(e.GetFault());
         EXPECT_EQ(fault->msg, "A null element in an array");
         EXPECT_EQ(fault->invalidProperty.GetValue(), row.declared->name);
      }
      Py_DECREF(value);
   }
   // An Any-typed array keeps None, and the result still has both elements.
   PyObject* untyped = Eval("[None, 'a']");
   ASSERT_NE(untyped, nullptr);
   Ref<Any> converted = PyCppOvrel::AsOvrelTyped(untyped, anys);
   Py_DECREF(untyped);
   auto* array = dynamic_cast<Ovrel::DataArray<Any>*>(converted.get());
   ASSERT_NE(array, nullptr) << TypeOf(converted);
   EXPECT_EQ(array->GetCollectionLength(), 2u);
}

// Date-times reach Python as their text and come back from it, declared
// alone or as a data object's member (any zone offset, kept in UTC).
TEST(Convert, DateTimesComeBackFromTheirText) {
   const Ovrel::PropertyTypeInfo when = {&Ovrel::gDateTimeTypeInfo, 0, "when", nullptr, nullptr};
   Gil gil;
   // 03:04:05.25 at an offset of +01:30 is 01:34:05.25 in UTC, printed with six fractional digits
   // and a Z.
   PyObject* text = Eval("'2026-01-02T03:04:05.25+01:30'");
   ASSERT_NE(text, nullptr);
   Ref<Any> value = PyCppOvrel::AsOvrelTyped(text, when);
   Py_DECREF(text);
   PyObject* back = PyObject_FromOvrelAny(value.get());
   ASSERT_NE(back, nullptr);
   EXPECT_EQ(PyText(back), "2026-01-02T01:34:05.250000Z");
   Py_DECREF(back);
   // Text that is not a date-time, a month of 13 and a non-str all get the same message.
   for (const char* bad : {"'noon'", "'2026-13-01T00:00:00Z'", "5"}) {
      SCOPED_TRACE(bad);
      PyObject* v = Eval(bad);
      ASSERT_NE(v, nullptr);
      try {
         PyCppOvrel::AsOvrelTyped(v, when);
         ADD_FAILURE() << "accepted";
      } catch (Kelvo::Exception& e) {
         EXPECT_STREQ(e.what(), "when: expected a date and time text");
      }
      Py_DECREF(v);
   }
   // The same text form applies to a date-time member of a data object converted without a
   // declared type; a Z time keeps its clock value and gains the six-digit fraction.
   PyObject* data = Eval("DataObject('zun.cluster.StorageComplianceResult', complianceStatus='compliant',"
                         " checkTime='2026-01-02T03:04:05Z')");
   ASSERT_NE(data, nullptr);
   Ref<Any> object = PyObject_AsOvrelAny(data);
   Py_DECREF(data);
   ASSERT_NE(object, nullptr);
   PyObject* again = PyObject_FromOvrelAny(object.get());
   ASSERT_NE(again, nullptr);
   PyObject* checkTime = PyObject_GetAttrString(again, "checkTime");
   ASSERT_NE(checkTime, nullptr);
   EXPECT_EQ(PyText(checkTime), "2026-01-02T03:04:05.000000Z");
   Py_DECREF(checkTime);
   Py_DECREF(again);
}

// A fault set as a Python error becomes an instance of the Python Fault class. Its props hold only
// the fault's own properties (reason, not msg), and its backtrace is a non-empty list.
TEST(Faults, FaultBecomesPythonExceptionAndBack) {
   Gil gil;
   Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("disk gone"));
   fault->msg = "failed";
   PyCppOvrel_SetFault(fault.get(), Kelvo::CaptureBacktrace());
   ASSERT_TRUE(PyErr_Occurred());
   PyObject *type, *value, *tb;
   PyErr_Fetch(&type, &value, &tb);
   PyErr_NormalizeException(&type, &value, &tb);
   PyObject* faultClass = Eval("Fault");
   EXPECT_EQ(PyObject_IsInstance(value, faultClass), 1);
   PyObject* props = PyObject_GetAttrString(value, "props");
   PyObject* expected = Eval("{'reason': 'disk gone'}");
   EXPECT_TRUE(PyEquals(props, expected));
   PyObject* backtrace = PyObject_GetAttrString(value, "backtrace");
   EXPECT_GT(PyList_Size(backtrace), 0);
   // Restoring the error and reading it back consumes the pending error and yields a fault equal
   // to the original, msg included.
   PyErr_Restore(type, value, tb);
   Ref<Ovrel::MethodFault> back = PyCppOvrel_GetFault();
   EXPECT_FALSE(PyErr_Occurred());
   EXPECT_TRUE(Ovrel::AreEqualAnys(back.get(), fault.get()));
   // Py_XDECREF tolerates a null left by any failed attribute lookup.
   for (PyObject* o : {faultClass, props, expected, backtrace}) Py_XDECREF(o);
}

TEST(Faults, PythonErrorsBecomeFaults) {
   struct Row {
      const char* raise;
      const char* faultClass;
      const char* text;  // reason of a system error, msg otherwise
   };
   // A plain Python error becomes a SystemError whose reason is "<type>: <text>". A Fault with an
   // unknown type name becomes a RuntimeFault whose msg carries that name, and a known name keeps
   // its class and properties.
   const Row rows[] = {
      {"raise ValueError('bad value')", "Ovrel::Fault::SystemError", "ValueError: bad value"},
      {"raise Fault('no.such.Fault', 'lost')", "Ovrel::RuntimeFault", "no.such.Fault: lost"},
      {"raise Fault('ostra.fault.InvalidArgument', 'm', invalidProperty='p')", "Ovrel::Fault::InvalidArgument", "m"},
   };
   Gil gil;
   for (const Row& row : rows) {
      SCOPED_TRACE(row.raise);
      PyObject* r = ZeltaTest::RunPython(row.raise, Py_file_input);
      // RunPython returns null because the code raised, leaving the error pending for
      // PyCppOvrel_GetFault.
      ASSERT_EQ(r, nullptr);
      Ref<Ovrel::MethodFault> fault = PyCppOvrel_GetFault();
      EXPECT_FALSE(PyErr_Occurred());
      EXPECT_EQ(TypeOf(fault), row.faultClass);
      auto* system = dynamic_cast<Ovrel::Fault::SystemError*>(fault.get());
      EXPECT_EQ(system ? system->reason : fault->msg, row.text);
   }
}

// An exception type the binding has no mapping for, showing that any framework exception becomes a
// runtime fault.
class LocalError : public Kelvo::Exception {
public:
   using Kelvo::Exception::Exception;
   KELVO_THROWABLE_COMMON(LocalError)
};

// Framework exceptions reach Python as runtime faults "<type>: <text>"; an
// API fault as itself.
TEST(Faults, ExceptionsRaiseTheirFaultsInPython) {
   Gil gil;
   const struct { std::function<void()> raise; const char* faultClass; const char* msg; } rows[] = {
      {[] { PyCppOvrel::SetFaultFromException(Kelvo::NotFoundException("id: zelta-x")); }, "Ovrel::RuntimeFault",
       "id: zelta-x"},
      {[] { PyCppOvrel::SetFaultFromException(LocalError("gone")); }, "Ovrel::RuntimeFault",
       "gone"},
      {[] {
          Ref<Ovrel::Fault::NotSupported> fault(new Ovrel::Fault::NotSupported());
          fault->msg = "not here";
          try {
             fault->Throw();
          } catch (Ovrel::MethodFault::Exception& e) {
             PyCppOvrel::SetFaultFromMethodFault(e);
          }
       },
       "Ovrel::Fault::NotSupported", "not here"},
   };
   for (const auto& row : rows) {
      SCOPED_TRACE(row.msg);
      // Each row leaves a Python error pending, which is then read back as a fault.
      row.raise();
      ASSERT_TRUE(PyErr_Occurred());
      Ref<Ovrel::MethodFault> fault = PyCppOvrel_GetFault();
      EXPECT_EQ(TypeOf(fault), row.faultClass);
      EXPECT_EQ(fault->msg, row.msg);
   }
}

class PythonObjectTest : public ::testing::Test {
protected:
   void SetUp() override {
      Gil gil;
      // Ids such as echo-MethodsRunInPythonFromAnyThread keep objects from different tests apart.
      std::string id = std::string("echo-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
      _py = Eval("Echo('zelta.sample.Echo', '" + id + "')");
      ASSERT_NE(_py, nullptr);
      object = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(_py);
   }
   void TearDown() override {
      // Drops the native reference before the manager releases the id; the GIL is taken only for
      // the Python reference.
      std::string id = object->_GetRef()->GetId();
      object = nullptr;
      PyCppOvrel::PyMoManager::Instance()->Release(id);
      Gil gil;
      Py_XDECREF(_py);
   }
   // Calls a method on a thread that does not hold the interpreter lock.
   Ref<Any> Call(const char* method, std::vector<Ref<Any>> args, Ovrel::RequestContext* context = nullptr) {
      Ref<Any> result;
      // The call runs inside an activation carrying context, as a framework call would. result is
      // captured by reference and read after RunOnNewThread returns.
      ZeltaTest::RunOnNewThread([&] {
         Ref<Ovrel::Activation> activation(new Ovrel::Activation(nullptr, object->_GetRef(), nullptr, {}, context, nullptr));
         Ovrel::ActivationOnStack current(activation.get(), nullptr);
         Ovrel::InvokeManagedMethod(object.get(), ZeltaSample::GetEchoType()->GetMethod(method), args, result);
      });
      return result;
   }

   PyObject* _py = nullptr;
   Ref<Ovrel::ManagedObject> object;
};

TEST_F(PythonObjectTest, MethodsRunInPythonFromAnyThread) {
   // Framework method names (echo, sum, names) reach the Python methods Echo, sum and Names.
   // Arguments and results convert both ways; for example, a string list comes back reversed.
   EXPECT_EQ(Text(Call("echo", {Ref<Any>(new Ovrel::Primitive<std::string>("hi"))})), "hi!");
   Ref<Any> sum = Call("sum", {Ref<Any>(new Ovrel::Primitive<int32_t>(2)), Ref<Any>(new Ovrel::Primitive<int32_t>(40))});
   auto* i = dynamic_cast<Ovrel::Primitive<int32_t>*>(sum.get());
   ASSERT_NE(i, nullptr);
   EXPECT_EQ(i->GetValue(), 42);
   Ref<Ovrel::Array<std::string>> names(new Ovrel::Array<std::string>());
   names->Append("a");
   names->Append("b");
   Ref<Any> reversed = Call("names", {Ref<Any>(names.get())});
   auto* out = dynamic_cast<Ovrel::Array<std::string>*>(reversed.get());
   ASSERT_NE(out, nullptr);
   EXPECT_EQ(out->GetValues(), (std::vector<std::string>{"b", "a"}));
   EXPECT_EQ(object->_GetType(), ZeltaSample::GetEchoType());
}

// Walks the main interpreter's list of thread states under the GIL.
int ThreadStateCount() {
   Gil gil;
   int count = 0;
   for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); t; t = PyThreadState_Next(t))
      ++count;
   return count;
}

// A framework thread keeps one interpreter thread state over its calls (its
// Python thread-local data lives on) and gives it back when it ends.
TEST_F(PythonObjectTest, ThreadKeepsItsInterpreterStateUntilItEnds) {
   const int before = ThreadStateCount();
   ZeltaTest::Latch called, counted;
   std::vector<std::string> answers;
   // The worker calls echo three times on one thread, and the Python thread-local counter reaching
   // 3 shows one thread state served every call.
   std::thread worker([&] {
      Ovrel::ManagedMethod* echo = ZeltaSample::GetEchoType()->GetMethod("echo");
      for (int i = 0; i < 3; ++i) {
         Ref<Any> result;
         std::vector<Ref<Any>> args{Ref<Any>(new Ovrel::Primitive<std::string>("count"))};
         Ovrel::InvokeManagedMethod(object.get(), echo, args, result);
         answers.push_back(Text(result));
      }
      called.Open();
      counted.Wait();
   });
   called.Wait();
   EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "3"}));
   // While the worker lives there is exactly one extra thread state, and after join it is gone.
   EXPECT_EQ(ThreadStateCount(), before + 1);
   counted.Open();
   worker.join();
   EXPECT_EQ(ThreadStateCount(), before);
}

// A Python Fault keeps its class, a ValueError arrives as SystemError, and a method Python does
// not define ("noop") is NotImplemented. No Python error may remain pending afterwards.
TEST_F(PythonObjectTest, PythonFailuresArriveAsFaults) {
   EXPECT_THROW(Call("echo", {Ref<Any>(new Ovrel::Primitive<std::string>("fault"))}),
                Ovrel::Fault::NotSupported::Exception);
   try {
      Call("echo", {Ref<Any>(new Ovrel::Primitive<std::string>("error"))});
      ADD_FAILURE() << "no fault";
   } catch (Ovrel::Fault::SystemError::Exception& e) {
      EXPECT_EQ(static_cast<Ovrel::Fault::SystemError*>(e.GetFault())->reason, "ValueError: bad text");
   }
   // A result outside the declared int is refused, not truncated.
   EXPECT_THROW(Call("sum", {Ref<Any>(new Ovrel::Primitive<int32_t>(INT32_MAX)), Ref<Any>(new Ovrel::Primitive<int32_t>(1))}),
                Kelvo::InvalidArgumentException);
   EXPECT_THROW(Call("noop", {}), Ovrel::Fault::NotImplemented::Exception);
   Gil gil;
   EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonObjectTest, PythonSeesTheCallsOperationId) {
   Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
   // The first call gives the context an id starting with "op-", and later calls return the same
   // id. Python reads it from the request context of the call.
   std::string opId = PyCppOvrel::OpIdOnStack::EnsureOpId(context.get());
   EXPECT_EQ(opId.rfind("op-", 0), 0u);
   EXPECT_EQ(PyCppOvrel::OpIdOnStack::EnsureOpId(context.get()), opId);
   EXPECT_EQ(Text(Call("echo", {Ref<Any>(new Ovrel::Primitive<std::string>("context"))}, context.get())), opId);
}

TEST_F(PythonObjectTest, BindingHoldsInstancesById) {
   Gil gil;
   const std::string id = object->_GetRef()->GetId();
   // Both lookups return new references, either to the registered object or to None for an unknown
   // id, and both are released.
   PyObject* found = PyCppOvrel::PyMoManager::Instance()->GetMObjectById(id);
   EXPECT_EQ(found, _py);
   Py_DECREF(found);
   PyObject* none = PyCppOvrel::PyMoManager::Instance()->GetMObjectById("no-such-id");
   EXPECT_EQ(none, Py_None);
   Py_DECREF(none);
   std::string twinSource = "Echo('zelta.sample.Echo', '" + id + "')";
   // Creating a second Echo with an id already in use raises ValueError in Python.
   PyObject* twin = ZeltaTest::RunPython(twinSource, Py_eval_input);
   EXPECT_EQ(twin, nullptr);
   EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
   PyErr_Clear();
   PyObject* untyped = Eval("Echo('no.such.Type', 'untyped-1')");
   ASSERT_NE(untyped, nullptr);
   // An object whose type name is not registered is refused with InvalidArgumentException, and the
   // test then releases its id.
   EXPECT_THROW(PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(untyped), Kelvo::InvalidArgumentException);
   PyCppOvrel::PyMoManager::Instance()->Release("untyped-1");
   Py_DECREF(untyped);
   // PyCppOvrelLib_Init still reports success at this point.
   EXPECT_TRUE(PyCppOvrelLib_Init());
}

// A native object of the same type answers the members registered for it;
// the other members still run in Python, and another type's object is never
// called with this type's method.
TEST_F(PythonObjectTest, NativeOverridesAnswerTheirMembersOnly) {
   const std::string id = object->_GetRef()->GetId();
   Ref<ZeltaTest::Echo> native(new ZeltaTest::Echo(id, [](const std::string& text) { return "native " + text; }));
   Ref<ZeltaSample::Other> stranger(new ZeltaSample::Other(id));
   // The Echo override answers echo natively. The Other registered for Sum shares the id but not
   // the type, so sum still runs in Python and gives 5. Names has no override.
   PyCppOvrel::PyMoManager::Instance()->RegisterOverride(native.get(), "Echo");
   PyCppOvrel::PyMoManager::Instance()->RegisterOverride(stranger.get(), "Sum");
   EXPECT_EQ(Text(Call("echo", {Ref<Any>(new Ovrel::Primitive<std::string>("hi"))})), "native hi");
   Ref<Any> sum = Call("sum", {Ref<Any>(new Ovrel::Primitive<int32_t>(2)), Ref<Any>(new Ovrel::Primitive<int32_t>(3))});
   EXPECT_EQ(dynamic_cast<Ovrel::Primitive<int32_t>*>(sum.get())->GetValue(), 5);
   EXPECT_EQ(PyCppOvrel::PyMoManager::Instance()->FindOverride(id, "Names"), nullptr);
   // no object for the override's id yet: it waits for one
   Ref<ZeltaTest::Echo> early(new ZeltaTest::Echo("echo-later"));
   // An override can be registered before any object has its id, and is found by id and member at
   // once.
   PyCppOvrel::PyMoManager::Instance()->RegisterOverride(early.get(), "Echo");
   EXPECT_EQ(PyCppOvrel::PyMoManager::Instance()->FindOverride("echo-later", "Echo"), early);
   // An empty member name is refused.
   EXPECT_THROW(PyCppOvrel::PyMoManager::Instance()->RegisterOverride(native.get(), ""), Kelvo::InvalidArgumentException);
}

// Override look-ups share their lock: overrides registered beside them, for
// other objects and for other members of the same one, never hide theirs.
TEST(MoManager, OverrideLookupsRunBesideRegistrations) {
   // Four readers look up their own Echo override and a Sum override that must stay absent.
   // Meanwhile the main thread registers Echo overrides for new ids and Names overrides for the
   // readers' objects; any wrong answer counts as a miss.
   PyCppOvrel::PyMoManager* manager = PyCppOvrel::PyMoManager::Instance();
   constexpr int kReaders = 4;
   constexpr int kRounds = 2000;
   std::vector<Ref<ZeltaTest::Echo>> natives;
   for (int i = 0; i < kReaders; ++i) {
      natives.emplace_back(new ZeltaTest::Echo("override-reader-" + std::to_string(i)));
      manager->RegisterOverride(natives.back().get(), "Echo");
   }
   std::atomic<int> misses{0};
   std::vector<std::thread> readers;
   for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
         const std::string id = "override-reader-" + std::to_string(i);
         for (int round = 0; round < kRounds; ++round) {
            if (manager->FindOverride(id, "Echo") != natives[i]) ++misses;
            if (manager->FindOverride(id, "Sum") != nullptr) ++misses;
         }
      });
   }
   // kRounds / 4 gives 500 writer rounds, so each reader's object receives a Names registration
   // 125 times.
   for (int round = 0; round < kRounds / 4; ++round) {
      Ref<ZeltaTest::Echo> writer(new ZeltaTest::Echo("override-writer-" + std::to_string(round)));
      manager->RegisterOverride(writer.get(), "Echo");
      manager->RegisterOverride(natives[round % kReaders].get(), "Names");
   }
   for (std::thread& t : readers) t.join();
   EXPECT_EQ(misses.load(), 0);
   // The Names registrations made during the reads took effect.
   EXPECT_EQ(manager->FindOverride("override-reader-0", "Names"), natives[0]);
}

TEST(MoManager, ObjectsOfOtherSessionsAreHidden) {
   Ref<Ovrel::ManagedObject> shared, owned;
   PyObject* pyShared = nullptr;
   PyObject* pyOwned = nullptr;
   {
      Gil gil;
      pyShared = Eval("Echo('zelta.sample.Echo', 'visible-shared')");
      pyOwned = Eval("Echo('zelta.sample.Echo', 'visible-owned')");
      shared = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(pyShared);
      owned = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(pyOwned);
   }
   // An object owned by a session is left out of the listing for a null session and returns once
   // its owner is cleared. Listings are filtered to the "visible-" prefix because objects from
   // other tests may still be registered.
   Ovrel::SetMoIdSessionOwner("visible-owned", "session-a");
   auto ids = [](Ovrel::Session* session) {
      std::vector<Ref<Ovrel::ManagedObject>> objects;
      PyCppOvrel::MoManager::GetObjects(session, objects);
      std::vector<std::string> found;
      for (auto& o : objects)
         if (o->_GetRef()->GetId().rfind("visible-", 0) == 0) found.push_back(o->_GetRef()->GetId());
      return found;
   };
   EXPECT_EQ(ids(nullptr), (std::vector<std::string>{"visible-shared"}));
   Ovrel::ClearMoIdSessionOwner("visible-owned");
   EXPECT_EQ(ids(nullptr), (std::vector<std::string>{"visible-owned", "visible-shared"}));
   // Native references go first, then the ids, then the Python references under the GIL, the same
   // order as TearDown.
   shared = owned = nullptr;
   PyCppOvrel::PyMoManager::Instance()->Release("visible-shared");
   PyCppOvrel::PyMoManager::Instance()->Release("visible-owned");
   Gil gil;
   Py_DECREF(pyShared);
   Py_DECREF(pyOwned);
}

}  // namespace
