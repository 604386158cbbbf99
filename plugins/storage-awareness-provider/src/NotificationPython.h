// The notification manager's functions of _ZeltaMgmtServer: AddEventQ and
// NotifyClusterHealthChange.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ZeltaJolmer {

// The method table (two functions and the end entry).
PyMethodDef* NotificationModuleMethods();

}  // namespace ZeltaJolmer
