// The Python function "WaitForTask" that the plug-in adds to the module
// _ZeltaMgmtServer: waits, with the interpreter lock released, for a task
// to end and returns its final information, or raises its fault.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyObject* PyWaitForTask(PyObject* self, PyObject* task);

// The plug-in's method table for _ZeltaMgmtServer (ends with a null entry).
PyMethodDef* GetTaskSvcPyMethods();
