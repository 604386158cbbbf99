// Process-level entry points of the Python binding.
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
