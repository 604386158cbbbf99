// Process-level entry points of the Python binding, and its built-in
// module "PyCppOvrel" (PyCppOvrelModule_Init), which offers Python:
//
//   MoRef(type, id, serverGuid="")        a managed-object reference
//   DataObject(typeName, **props)         a data object; properties are attributes
//   Fault(faultType="ostra.RuntimeFault", msg="", **props)
//                                         an exception carrying a fault; .props,
//                                         .backtrace (C++ frames when raised by C++)
//   ManagedObject(moType, moId)           base of Python-implemented managed
//                                         objects; every instance is held by the
//                                         binding (PyMoManager) under its id. A call
//                                         of a method enters the attribute named by
//                                         the method's wire name ("Echo"), else its
//                                         design name ("echo"), with the arguments
//                                         positional in declared order (unset: None);
//                                         a property read reads the attribute of its
//                                         name. Raising Fault answers with that fault.
//   GetRequestContext()                   {"operationID": ..., "realUser": ...} of the
//                                         call the thread serves, or None
//   ReleaseObject(id)                     drops the instance held under id
//   InvokeThroughAdapterServer(moType, moId, method, args=(), session="")
//                                         sends a call into the process's adapter
//                                         server the way a transport does and waits
//                                         for the answer (a test seam)
//
// Value conversions: PyCppOvrel/Convert.h; faults: PyCppOvrel/Fault.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "PyCppOvrel/Thread.h"

extern "C" PyObject* PyCppOvrelModule_Init();

namespace PyCppOvrel {

// Installs the binding's system factory hooks; call once, before the
// framework application exists.
void InitSystemFactory();
bool IsSystemFactoryInitialized();

struct LockTracker {
   // Turns on tracking of the binding's locks (not for interactive shells).
   static void Init();
   static bool IsEnabled();
};

}  // namespace PyCppOvrel
