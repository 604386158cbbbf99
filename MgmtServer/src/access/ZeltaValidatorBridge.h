// The bridge through which the privilege checker asks the Python program's
// access validator about a call: validator(moRef, methodName, {param: value}).
// The validator allows a call by returning (whatever it returns) and denies
// it by raising; the raised error comes back as a fault.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "Ovrel/Any.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace ZeltaMgmt {

// Replaces the validator callable (None included); lock held.
void SetPythonValidator(PyObject* callable);

// Called on the request thread without the interpreter lock. Returns when
// the call is allowed; throws a fault otherwise. With no callable stored
// (none, or None) every call is denied with the security-error fault.
void ZeltaValidatorBridge(Ovrel::MoRef* moRef, Ovrel::ManagedMethod* method,
                          const std::vector<Kelvo::Ref<Ovrel::Any>>& args);

}  // namespace ZeltaMgmt
