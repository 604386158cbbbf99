// Adding functions to the daemon's built-in Python module _ZeltaMgmtServer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "Kelvo/Service/Logger.h"

namespace ZeltaJolmer {

// Adds the method table to _ZeltaMgmtServer, taking the interpreter lock
// for the time (released also on failure). Without the module dictionary or
// the module: logs the failure on failureLog when one is given and throws
// Kelvo::NotInitializedException "Not initialized".
void AddServerModuleFunctions(PyMethodDef* methods, Kelvo::Service::Logger* failureLog);

}  // namespace ZeltaJolmer
