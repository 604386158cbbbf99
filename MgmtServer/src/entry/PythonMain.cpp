/*
 * Starts the embedded interpreter. RunPython registers the two built-in modules, fills a PyConfig
 * from the options and arguments, initializes Python and runs its main, turning failed statuses
 * into std::runtime_error. PythonArgv owns the decoded argument words.
 */
#include "PythonMain.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "PyCppOvrel/Module.h"
#include "ZeltaMgmtServerModule.h"

namespace {

[[noreturn]] void ThrowStatus(const PyStatus& status) {
   std::string what = status.err_msg ? status.err_msg : "Python initialisation failed";
   // The failing function's name, when present, prefixes the message, as in "func: message".
   if (status.func) what = std::string(status.func) + ": " + what;
   throw std::runtime_error(what);
}

void Check(const PyStatus& status) {
   // Exit statuses are not treated as errors here; RunPython returns their exit code instead.
   if (PyStatus_Exception(status) && !PyStatus_IsExit(status)) ThrowStatus(status);
}

// Frees a PyConfig on every path.
struct ConfigGuard {
   PyConfig config;
   ConfigGuard() { PyConfig_InitPythonConfig(&config); }
   ~ConfigGuard() { PyConfig_Clear(&config); }
};

}  // namespace

PythonArgv::~PythonArgv() {
   // The words come from Py_DecodeLocale, whose buffers are released with PyMem_RawFree.
   for (wchar_t* w : _words) PyMem_RawFree(w);
}

void PythonArgv::Append(const std::string& word) {
   wchar_t* w = Py_DecodeLocale(word.c_str(), nullptr);
   if (!w) {
      std::fprintf(stderr, "Failed to decode \"%s\"\n", word.c_str());
      throw std::bad_alloc();
   }
   _words.push_back(w);
}

void PreInitializePython() {
   PyPreConfig pre;
   PyPreConfig_InitPythonConfig(&pre);
   Check(Py_PreInitialize(&pre));
}

int RunPython(PythonArgv& argv, const PythonRunOptions& options) {
   // Built-in modules must be registered before the interpreter is initialized.
   if (PyImport_AppendInittab("_ZeltaMgmtServer", PyInit__ZeltaMgmtServer) != 0 ||
       PyImport_AppendInittab("PyCppOvrel", PyCppOvrelModule_Init) != 0)
      throw std::runtime_error("Cannot register the built-in modules");

   ConfigGuard guard;
   PyConfig& c = guard.config;
   c.optimization_level = options.optimizationLevel;
   c.quiet = 1;
   if (options.interactive) {
      c.inspect = 1;
      c.interactive = 1;
   }
   Check(PyConfig_SetBytesString(&c, &c.home, options.home.c_str()));
   Check(PyConfig_SetArgv(&c, static_cast<Py_ssize_t>(argv.Size()), argv.Data()));
   PyStatus status = Py_InitializeFromConfig(&c);
   if (PyStatus_IsExit(status)) return status.exitcode;
   Check(status);
   // The switch interval is given in microseconds.
   _PyEval_SetSwitchInterval(options.switchIntervalUs);
   return Py_RunMain();
}
