// Library-level entry points of the binding.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// Prepares the binding once the server is initialised: the module's
// classes must be importable. Needs the interpreter lock; false on failure
// (no Python error left pending).
bool PyCppOvrelLib_Init();

// The request context of the call the current thread serves as a dict
// holding "operationID" and, when set, "realUser"; None outside a call.
// Needs the interpreter lock; new reference.
PyObject* PyCppOvrel_GetRequestContext();
