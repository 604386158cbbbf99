/*
 * Adds C functions to the built-in Python module _ZeltaMgmtServer while holding the interpreter
 * lock.
 */
#include "ServerModule.h"

#include "Kelvo/Exception.h"

namespace ZeltaJolmer {
namespace {

// Takes the interpreter lock for its scope and releases it in its destructor, so an exception
// thrown by Fail still gives it back.
class GilHold {
public:
   GilHold() : _state(PyGILState_Ensure()) {}
   ~GilHold() { PyGILState_Release(_state); }
   GilHold(const GilHold&) = delete;
   GilHold& operator=(const GilHold&) = delete;

private:
   PyGILState_STATE _state;
};

[[noreturn]] void Fail(Kelvo::Service::Logger* failureLog, const char* text) {
   Kelvo::Service::Log(failureLog, Kelvo::Service::kLogError, text);
   throw Kelvo::NotInitializedException("Not initialized");
}

}  // namespace

void AddServerModuleFunctions(PyMethodDef* methods, Kelvo::Service::Logger* failureLog) {
   GilHold gil;
   PyObject* modules = PyImport_GetModuleDict();
   if (!modules) Fail(failureLog, "Failed to load python modules.");
   // The module is looked up in the module dictionary, not imported, so it must already be loaded;
   // both lookups return borrowed references, which are not released.
   PyObject* module = PyDict_GetItemString(modules, "_ZeltaMgmtServer");
   if (!module) Fail(failureLog, "Failed to load _ZeltaMgmtServer.");
   PyModule_AddFunctions(module, methods);
}

}  // namespace ZeltaJolmer
