// The module's Python-level classes, defined by Python source run in the
// module's namespace when it is created.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace PyCppOvrel {

struct PythonClasses {
   PyObject* moRef = nullptr;
   PyObject* dataObject = nullptr;
   PyObject* fault = nullptr;
   PyObject* managedObject = nullptr;
};

// Runs the class source in the module's namespace and keeps the classes.
bool DefinePythonClasses(PyObject* module);
// The classes, importing the module first when needed; null with a Python
// error set when that fails. Needs the interpreter lock.
const PythonClasses* GetPythonClasses();

}  // namespace PyCppOvrel
