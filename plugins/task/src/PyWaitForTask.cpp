/*
 * Implements the Python function WaitForTask. It turns its one argument into a task reference,
 * failing with an invalid-argument fault otherwise. It then waits through the task service with
 * the interpreter lock released. Finally it returns the final task information as a Python object,
 * or raises the task's fault.
 */
#include "PyWaitForTask.h"

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "ModuleFaults.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Narrow.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/OpId.h"
#include "PyCppOvrel/Thread.h"
#include "ZeltaTaskSvcLib/TaskSvcLib.h"

using Kelvo::Ref;

namespace {

Ref<Kelvo::Service::Logger> AppLogger() {
   Kelvo::Service::App* app = Kelvo::Service::IsAppInitialized() ? Kelvo::Service::GetApp() : nullptr;
   return app ? app->GetLogger() : nullptr;
}

// The task reference the caller passed; an invalid-argument fault for None
// or anything that is no managed-object reference.
Ref<Ovrel::MoRef> PyObjectToMoRef(PyObject* object) {
   Ref<Ovrel::Any> value = PyObject_AsOvrelAny(object);
   auto* moRef = dynamic_cast<Ovrel::MoRef*>(value.get());
   if (!moRef) Ovrel::Fault::ThrowInvalidArgument("task");
   return moRef;
}

PyMethodDef gMethods[] = {
   {"WaitForTask", PyWaitForTask, METH_O, "Wait for internal task to finish."},
   {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* GetTaskSvcPyMethods() { return gMethods; }

PyObject* PyWaitForTask(PyObject*, PyObject* arg) {
   Ref<Ovrel::RequestContext> context = PyCppOvrel::PyCppThread::GetRequestContext();
   PyCppOvrel::OpIdOnStack opId(context.get(), true);

   Ref<Ovrel::MoRef> task;
   // Argument faults are turned into Python exceptions, and returning nullptr tells Python that
   // one was raised.
   try {
      task = PyObjectToMoRef(arg);
   } catch (const Ovrel::MethodFault::Exception& e) {
      PyCppOvrel::SetFaultFromMethodFault(e);
      return nullptr;
   } catch (const Kelvo::Exception& e) {
      // An error that Python already has pending is kept rather than overwritten.
      if (!PyErr_Occurred()) PyCppOvrel::SetFaultFromException(e, e.GetBacktrace());
      return nullptr;
   }
   Kelvo::Service::Log(AppLogger(), Kelvo::Service::kLogVerbose, "ZeltaTaskSvc: Got task %1.", task->GetId());

   Ref<Zun::TaskInfo> info;
   const bool done = ZeltaMgmt::RunReleased(
      [&] {
         ZeltaTaskSvcLib::WaitForTask(task.get(), info);
         // A successful task returns here; a failed one rethrows its own fault, or a SystemError
         // naming the task when it has none.
         if (info->state != Zun::TaskInfo::State::error) return;
         if (info->error) info->error->Throw();
         Ref<Ovrel::Fault::SystemError> fault(
            new Ovrel::Fault::SystemError("Task '" + task->GetId() + "' failed without an error"));
         fault->Throw();
      },
      true);
   // A false result from RunReleased is passed on as nullptr, the error return for Python.
   if (!done) return nullptr;
   return PyObject_FromOvrelAny(info.get());
}
