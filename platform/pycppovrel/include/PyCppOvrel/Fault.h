// Faults to and from Python. A fault becomes a PyCppOvrel.Fault exception
// (faultType: the fault's type name, msg, props: its other set properties,
// backtrace: the C++ frames, one text each). A pending Python error becomes
// a fault: a PyCppOvrel.Fault of a registered fault type becomes that fault;
// one of an unknown type a runtime fault whose msg is "<type>: <msg>"; any
// other exception a system-error fault whose reason is "<class>: <text>".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "Kelvo/Exception.h"
#include "Ovrel/MethodFault.h"

// Raises the fault in Python; needs the interpreter lock.
void PyCppOvrel_SetFault(Ovrel::MethodFault* fault, const Kelvo::Backtrace& backtrace);
// Takes the pending Python error (clearing it) as a fault; needs the lock.
// With no error pending: a system-error fault "no Python error".
Kelvo::Ref<Ovrel::MethodFault> PyCppOvrel_GetFault();

namespace PyCppOvrel {

// The pending Python error as text, with its traceback when asked; the
// error stays pending. Needs the interpreter lock.
std::string FormatPendingError(bool withTraceback);

// Raise in Python (interpreter lock held): the exception's fault, with the
// exception's backtrace.
void SetFaultFromMethodFault(const Ovrel::MethodFault::Exception& e);
// A runtime fault whose msg is the exception's message, with the backtrace
// (the exception's class is no concern of the caller's).
void SetFaultFromException(const Kelvo::Exception& e);
void SetFaultFromException(const std::exception& e, const Kelvo::Backtrace& backtrace);

}  // namespace PyCppOvrel
