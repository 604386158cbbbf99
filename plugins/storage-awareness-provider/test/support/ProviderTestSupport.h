// What several of the provider's tests share: the process's application
// with its log file, an interpreter with an empty _ZeltaMgmtServer module,
// calls of the module's functions, and bounded waits.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <string>
#include <thread>

#include "JolmerTestSupport.h"
#include "ZeltaTest/Log.h"

namespace JolmerTest {

// The process's application and its log file (the program's environment
// makes it once, for every test file).
inline const std::string& LogFile() {
   SetUpTestProcess();
   return TestLogFile();
}

template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
   auto deadline = std::chrono::steady_clock::now() + limit;
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

// The interpreter with an empty _ZeltaMgmtServer, made once; the lock is
// given up between uses.
inline void EnsurePython() {
   SetUpTestProcess();
   static const bool ready = [] {
      const bool started = Py_IsInitialized();
      if (!started) Py_InitializeEx(0);
      PyGILState_STATE gil = PyGILState_Ensure();
      if (!PyDict_GetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer")) {
         PyObject* module = PyModule_New("_ZeltaMgmtServer");
         PyDict_SetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer", module);
         Py_DECREF(module);
      }
      PyGILState_Release(gil);
      if (!started) PyEval_SaveThread();
      return true;
   }();
   (void)ready;
}

// _ZeltaMgmtServer.<function>(argument) built with format: its string
// answer, or "<error: <exception type>>" when it raised.
inline std::string CallModuleFunction(const char* function, const char* format, const char* argument) {
   PyGILState_STATE gil = PyGILState_Ensure();
   PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer");
   PyObject* result = PyObject_CallMethod(module, function, format, argument);
   std::string text;
   if (result && PyUnicode_Check(result)) {
      text = PyUnicode_AsUTF8(result);
   } else {
      PyObject* error = PyErr_Occurred();
      text = "<error: " + std::string(error ? reinterpret_cast<PyTypeObject*>(error)->tp_name : "none") + ">";
      PyErr_Clear();
   }
   Py_XDECREF(result);
   PyGILState_Release(gil);
   return text;
}

// The __doc__ of a function of _ZeltaMgmtServer, "<none>" without one.
inline std::string ModuleFunctionDoc(const char* function) {
   PyGILState_STATE gil = PyGILState_Ensure();
   PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer");
   PyObject* object = PyObject_GetAttrString(module, function);
   PyObject* doc = object ? PyObject_GetAttrString(object, "__doc__") : nullptr;
   std::string text = doc && PyUnicode_Check(doc) ? PyUnicode_AsUTF8(doc) : "<none>";
   Py_XDECREF(doc);
   Py_XDECREF(object);
   PyErr_Clear();
   PyGILState_Release(gil);
   return text;
}

}  // namespace JolmerTest
