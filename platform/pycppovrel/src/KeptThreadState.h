// Interpreter thread states kept per thread, and the wait for the
// interpreter lock marked as a HandedLockWait for the thread pool: workers
// waiting their turn for it do not make the pool grow.
//
// PyGILState_Ensure on a thread without a thread state creates one, and the
// matching release deletes it again: every call from a framework thread paid
// for an allocation, a mapped frame stack and their release. EnsureGil
// keeps the state it had to create until the thread ends, so later
// PyGILState_Ensure calls on the thread (the binding's or anyone else's)
// only take the lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace PyCppOvrel {

// PyGILState_Ensure, keeping a thread state it creates for the thread's
// lifetime. Release with PyGILState_Release as usual.
PyGILState_STATE EnsureGil();

}  // namespace PyCppOvrel
