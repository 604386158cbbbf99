/*
 * Declares the init function that creates the built-in _ZeltaMgmtServer module.
 */
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

extern "C" PyObject* PyInit__ZeltaMgmtServer();
