// The rule that runs server work with the interpreter lock released and
// reports its failures as Python exceptions (through the binding's fault
// functions, PyCppOvrel/Fault.h).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>

#include "PyCppOvrel/Fault.h"

namespace ZeltaMgmt {

// Runs work with the lock released (and the thread enlisted when asked),
// then, with the lock back, raises what it threw: an API fault as itself; a
// framework or standard exception as a runtime fault unless a Python error
// is already pending. False when an error was raised.
bool RunReleased(const std::function<void()>& work, bool enlist);

}  // namespace ZeltaMgmt
