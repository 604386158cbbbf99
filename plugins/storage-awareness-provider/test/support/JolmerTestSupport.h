// Shared by the provider's tests: the test application and its log, the
// daemon's adapter server, Python, and helpers for the provider's objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvo/Service/App.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Python.h"

namespace JolmerTest {

using Kelvo::Ref;

// The process's application (created on first use, logging at level 7
// into a file of its own) and that file.
const std::string& TestLogFile();

inline std::string gLogFile;

// Makes what the tests need of the process, once.
void SetUpTestProcess();

// Base of the provider's test fixtures.
class ProviderTest : public ::testing::Test {
protected:
   void SetUp() override { SetUpTestProcess(); }
};
inline ZeltaOvrel::AdapterServerImpl* gServer = nullptr;

// The ids the start-up registers.
inline const std::vector<std::string> kProviderObjectIds = {
   "zeltajolmer-provider-manager", "zeltajolmer-message-catalog-manager", "zeltajolmer-persistence-manager",
   "zeltajolmer-notification-manager", "ServiceInstance", "zeltajolmer-policy-manager"};

inline size_t CountLines(const std::string& needle) { return ZeltaTest::LogLinesWith(gLogFile, needle).size(); }

inline Ref<Kelvo::Service::Logger> PluginLogger() { return Kelvo::Service::CreateLogger("ZeltaJolmerSvc"); }

// The object registered under id in the application's registry, or null.
inline Ref<Kelvo::Object> Registered(const std::string& id) {
   Ref<Kelvo::Object> object;
   Kelvo::Service::GetApp()->LookupObject(id, object);
   return object;
}

// Removes the provider's objects from the registry, so that a test can run
// a start-up again.
inline void ForgetProviderObjects() {
   for (const std::string& id : kProviderObjectIds) Kelvo::Service::GetApp()->UnregisterObject(id);
}

// Makes _ZeltaMgmtServer present (an empty module when it was missing) or missing.
inline void SetServerModulePresent(bool present) {
   ZeltaTest::Gil gil;
   PyObject* modules = PyImport_GetModuleDict();
   if (present) PyImport_AddModule("_ZeltaMgmtServer");
   else if (PyDict_GetItemString(modules, "_ZeltaMgmtServer")) PyDict_DelItemString(modules, "_ZeltaMgmtServer");
}

// Runs Python statements in the tests' namespace; "" when they ran, else
// the text of the error they raised (cleared).
inline std::string RunPythonStatements(const std::string& code) {
   ZeltaTest::Gil gil;
   PyObject* done = ZeltaTest::RunPython(code, Py_file_input);
   if (done) {
      Py_DECREF(done);
      return "";
   }
   PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
   PyErr_Fetch(&type, &value, &traceback);
   PyErr_NormalizeException(&type, &value, &traceback);
   std::string text = "(error)";
   if (PyObject* str = value ? PyObject_Str(value) : nullptr) {
      if (const char* utf8 = PyUnicode_AsUTF8(str)) text = utf8;
      Py_DECREF(str);
   }
   PyErr_Clear();
   Py_XDECREF(type);
   Py_XDECREF(value);
   Py_XDECREF(traceback);
   return text;
}

// The one localizable message of a fault: key, text ("-" when unset) and
// its "Id" argument as text with its kind ("int 10", "long 10").
struct FaultMessage {
   std::string key;
   std::string text;
   std::string id;
};

inline FaultMessage ReadFaultMessage(Ovrel::MethodFault* fault) {
   FaultMessage out;
   if (!fault || !fault->faultMessage || fault->faultMessage->GetCollectionLength() != 1) return out;
   Ovrel::LocalizableMessage* message = fault->faultMessage->Get(0);
   out.key = message->key;
   out.text = message->message.IsSet() ? message->message.GetValue() : "-";
   if (message->arg && message->arg->GetCollectionLength() == 1 && message->arg->Get(0)->key == "Id") {
      Ovrel::Any* value = message->arg->Get(0)->value.get();
      if (auto* i = dynamic_cast<Ovrel::Primitive<int32_t>*>(value)) out.id = "int " + std::to_string(i->GetValue());
      if (auto* l = dynamic_cast<Ovrel::Primitive<int64_t>*>(value)) out.id = "long " + std::to_string(l->GetValue());
   }
   return out;
}

}  // namespace JolmerTest
