// The module's fault functions and the rule that runs server work with the
// interpreter lock released and reports its failures as Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>

#include "Kelvo/Exception.h"
#include "Ovrel/MethodFault.h"

namespace PyCppOvrel {

// Raise the fault in Python (lock held).
void SetFaultFromMethodFault(const Ovrel::MethodFault::Exception& e);
// Raise a runtime fault "<type name>: <message>" (lock held); the type name
// as source code spells it.
void SetFaultFromException(const std::exception& e, const Kelvo::Backtrace& backtrace);

}  // namespace PyCppOvrel

namespace ZeltaMgmt {

// Runs work with the lock released (and the thread enlisted when asked),
// then, with the lock back, raises what it threw: an API fault as itself; a
// framework or standard exception as a runtime fault unless a Python error
// is already pending. False when an error was raised.
bool RunReleased(const std::function<void()>& work, bool enlist);

}  // namespace ZeltaMgmt
