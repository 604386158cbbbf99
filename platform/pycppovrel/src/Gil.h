// Holds the interpreter lock for a scope (PyGILState_Ensure/Release); the
// thread keeps its interpreter thread state afterwards.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "KeptThreadState.h"

namespace PyCppOvrel {

class GilLock {
public:
   GilLock() : _state(EnsureGil()) {}
   ~GilLock() { PyGILState_Release(_state); }
   GilLock(const GilLock&) = delete;
   GilLock& operator=(const GilLock&) = delete;

private:
   PyGILState_STATE _state;
};

// Owns one Python reference.
class PyRef {
public:
   PyRef() = default;
   explicit PyRef(PyObject* owned) : _p(owned) {}
   ~PyRef() { Py_XDECREF(_p); }
   PyRef(const PyRef&) = delete;
   PyRef& operator=(const PyRef&) = delete;
   PyRef(PyRef&& o) noexcept : _p(o._p) { o._p = nullptr; }
   PyObject* get() const { return _p; }
   PyObject* release() { PyObject* p = _p; _p = nullptr; return p; }
   explicit operator bool() const { return _p != nullptr; }

private:
   PyObject* _p = nullptr;
};

// str(object) as UTF-8; "" when that fails (the error is cleared).
std::string PyText(PyObject* object);

}  // namespace PyCppOvrel
