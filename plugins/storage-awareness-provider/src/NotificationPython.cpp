#include "NotificationPython.h"

#include <exception>
#include <functional>

#include "Kelvo/Exception.h"
#include "ModuleFaults.h"
#include "NotificationManager.h"
#include "Ovrel/Narrow.h"
#include "PyCppOvrel/Convert.h"

namespace ZeltaJolmer {
namespace {

// Raises what a conversion threw in Python (interpreter lock held): an API
// fault as itself, anything else as a runtime fault unless an error is
// already pending.
void RaiseInPython(std::exception_ptr thrown) {
   try {
      std::rethrow_exception(thrown);
   } catch (const Ovrel::MethodFault::Exception& e) {
      PyCppOvrel::SetFaultFromMethodFault(e);
   } catch (const Kelvo::Throwable& e) {
      if (!PyErr_Occurred()) PyCppOvrel::SetFaultFromException(e, e.GetBacktrace());
   } catch (const std::exception& e) {
      if (!PyErr_Occurred()) PyCppOvrel::SetFaultFromException(e, {});
   } catch (...) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown internal error");
   }
}

// Runs the work with the interpreter lock released; None on success, NULL
// with the failure raised in Python otherwise.
PyObject* RunWithoutLock(const std::function<void()>& work, bool enlist) {
   if (!ZeltaMgmt::RunReleased(work, enlist)) return nullptr;
   Py_RETURN_NONE;
}

Kelvo::Ref<NotificationManager> FindManager() {
   Kelvo::Ref<NotificationManager> manager;
   LookupNotificationManager(NotificationManager::kId, manager);
   return manager;
}

// AddEventQ(added): true, a container was added; false, one was removed.
PyObject* AddEventQ(PyObject*, PyObject* arg) {
   const int added = PyObject_IsTrue(arg);
   if (added < 0) return nullptr;
   return RunWithoutLock([added] { FindManager()->SetContainerEventFlag(added != 0); }, false);
}

// NotifyClusterHealthChange(cluster): a cluster's managed-object reference,
// or None (nothing to do).
PyObject* NotifyClusterHealthChange(PyObject*, PyObject* arg) {
   if (arg == Py_None) Py_RETURN_NONE;
   Kelvo::Ref<Ovrel::MoRef> cluster;
   try {
      Kelvo::Ref<Ovrel::Any> value = PyObject_AsOvrelAny(arg);
      cluster = Kelvo::Ref<Ovrel::MoRef>(Ovrel::NarrowToMoRef(value.get()));
   } catch (...) {
      RaiseInPython(std::current_exception());
      return nullptr;
   }
   if (!cluster) Py_RETURN_NONE;
   return RunWithoutLock([cluster] { FindManager()->NotifyClusterHealthChange(cluster.get()); }, true);
}

PyMethodDef gMethods[] = {
   {"AddEventQ", AddEventQ, METH_O, "Add event to ZELTAJOLMER."},
   {"NotifyClusterHealthChange", NotifyClusterHealthChange, METH_O,
    "Notify zeltajolmer about cluster's health change."},
   {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* NotificationModuleMethods() { return gMethods; }

}  // namespace ZeltaJolmer
