/*
 * Exposes a Python-callable lookup of a container's cluster managed-object id and registers it in
 * the daemon's _ZeltaMgmtServer module. Registration holds the interpreter lock for its whole run.
 * The callable turns C++ exceptions into Python errors and returns null, so Python raises them.
 */
#include "ClusterMoIdFunction.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "ContainerRegistry.h"
#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/MethodFault.h"

// The program's fault helpers (exported by the daemon).
namespace PyCppOvrel {
void SetFaultFromMethodFault(const Ovrel::MethodFault::Exception& e);
void SetFaultFromException(const std::exception& e, const Kelvo::Backtrace& backtrace);
}  // namespace PyCppOvrel

namespace ZeltaJolmer {

namespace {

// Python treats a null return as a raised exception, so every catch path falls through to the
// final return nullptr after an error is set; PyArg_ParseTuple sets its own error when the
// argument is not one string.
PyObject* GetClusterMoId(PyObject*, PyObject* args) {
   const char* containerId = nullptr;
   if (!PyArg_ParseTuple(args, "s", &containerId)) return nullptr;
   try {
      Kelvo::Ref<Ovrel::MoRef> cluster;
      GetContainerCluster(containerId, cluster);
      // A container with no cluster yields the empty string rather than None.
      return PyUnicode_FromString(cluster ? cluster->GetId().c_str() : "");
   } catch (Ovrel::MethodFault::Exception& e) {
      PyCppOvrel::SetFaultFromMethodFault(e);
   } catch (Kelvo::Exception& e) {
      // An error already pending in the interpreter is kept instead of being overwritten by the
      // generic translation.
      if (!PyErr_Occurred()) PyCppOvrel::SetFaultFromException(e, e.GetBacktrace());
   } catch (std::exception& e) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
   }
   return nullptr;
}

PyMethodDef gClusterMoIdMethods[] = {
   {"GetClusterMoId", GetClusterMoId, METH_VARARGS, "Get cluster MO Id from container Id."},
   {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void AddClusterMoIdFunction() {
   PyGILState_STATE gil = PyGILState_Ensure();
   // Releases the lock on every exit, including the two throws below.
   Kelvo::System::ScopeGuard release([gil] { PyGILState_Release(gil); });
   PyObject* modules = PyImport_GetModuleDict();
   if (!modules) throw Kelvo::NotInitializedException("Not initialized");
   // A borrowed reference from the module dictionary, so nothing is released afterwards.
   PyObject* module = PyDict_GetItemString(modules, "_ZeltaMgmtServer");
   if (!module) throw Kelvo::NotInitializedException("Not initialized");
   // Its result is not examined; an error it leaves is not passed on.
   if (PyModule_AddFunctions(module, gClusterMoIdMethods) < 0) PyErr_Clear();
}

}  // namespace ZeltaJolmer
