// The test program's one interpreter, with the PyCppOvrel module built in,
// and the interpreter lock for a scope.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Ovrel/Type.h"
#include "PyCppOvrel/Module.h"

namespace ZeltaTest {

// Holds the interpreter lock for a scope.
class Gil {
public:
   Gil() : _s(PyGILState_Ensure()) {}
   ~Gil() { PyGILState_Release(_s); }
   Gil(const Gil&) = delete;
   Gil& operator=(const Gil&) = delete;

private:
   PyGILState_STATE _s;
};

// The namespace the environment's script ran in; the tests' Python code runs there too.
inline PyObject* gPythonNamespace = nullptr;

// The interpreter for the whole program: the runtime's static types
// registered, Python started with the PyCppOvrel module, the script run in a
// fresh namespace. The main thread then gives the lock up between tests so
// that any thread can take it.
class PythonEnvironment : public ::testing::Environment {
public:
   explicit PythonEnvironment(std::string script) : _script(std::move(script)) {}
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      PyImport_AppendInittab("PyCppOvrel", &PyCppOvrelModule_Init);
      Py_InitializeEx(0);
      gPythonNamespace = PyDict_New();
      PyDict_SetItemString(gPythonNamespace, "__builtins__", PyEval_GetBuiltins());
      PyObject* done = PyRun_String(_script.c_str(), Py_file_input, gPythonNamespace, gPythonNamespace);
      if (!done) PyErr_Print();
      Py_XDECREF(done);
      _state = PyEval_SaveThread();
   }
   void TearDown() override { PyEval_RestoreThread(_state); }

private:
   std::string _script;
   PyThreadState* _state = nullptr;
};

// Runs Python code in the namespace (lock held): an expression with
// Py_eval_input, statements with Py_file_input. Returns a new reference, or
// null with the error left pending.
inline PyObject* RunPython(const std::string& code, int start) {
   return PyRun_String(code.c_str(), start, gPythonNamespace, gPythonNamespace);
}

// Evaluates an expression in the namespace (lock held); an error is printed
// and cleared, and null returned.
inline PyObject* Eval(const std::string& expression) {
   PyObject* v = RunPython(expression, Py_eval_input);
   if (!v) PyErr_Print();
   return v;
}

}  // namespace ZeltaTest
