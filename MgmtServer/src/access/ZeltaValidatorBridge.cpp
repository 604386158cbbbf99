/*
 * Asks a Python callable whether a managed-method call may proceed. SetPythonValidator stores the
 * callable in one process-wide reference. ZeltaValidatorBridge converts the target reference and
 * each set argument to Python objects, calls the callable as validator(target, Name, {param:
 * value}), and turns a raised Python error into a thrown fault. At process exit the stored
 * reference is dropped under the interpreter lock, but only while the interpreter is still up.
 * PyRef gives each temporary Python object a single owner, so every early throw releases it.
 */
#include "ZeltaValidatorBridge.h"

#include <cctype>
#include <cstdlib>

#include "Kelvo/Service/App.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Faults.h"
#include "Ovrel/SkipUnsetFormatter.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Fault.h"
#include "PyCppOvrel/Thread.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace ZeltaMgmt {

namespace {

// Owned reference to the validator, or null before any registration; None is stored as given and
// then treated as unregistered.
PyObject* gValidator = nullptr;

void ReleaseValidatorAtExit() {
   // Skipped once the interpreter is finalized, since the Python API cannot be used after that.
   if (!Py_IsInitialized() || !gValidator) return;
   PyGILState_STATE s = PyGILState_Ensure();
   Py_CLEAR(gValidator);
   PyGILState_Release(s);
}
// Registered during static initialization, so the release runs when the process exits normally.
const int gAtExit = std::atexit(&ReleaseValidatorAtExit);

Kelvo::Service::Logger* AppLogger() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   return app ? app->GetLogger().get() : nullptr;
}

std::string PythonMethodName(const Ovrel::ManagedMethod* method) {
   std::string name = method->GetName();
   // Only the first character is upper-cased, e.g. a method named "reconfigure" is passed as
   // "Reconfigure"; an empty name stays empty.
   if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
   return name;
}

// Holds one owned reference and drops it on scope exit; Py_XDECREF accepts null, so a failed
// creation can be wrapped before it is checked. Copying is deleted so the reference is never
// dropped twice.
class PyRef {
public:
   explicit PyRef(PyObject* p) : _p(p) {}
   ~PyRef() { Py_XDECREF(_p); }
   PyRef(const PyRef&) = delete;
   PyRef& operator=(const PyRef&) = delete;
   PyObject* get() const { return _p; }

private:
   PyObject* _p;
};

}  // namespace

void SetPythonValidator(PyObject* callable) {
   (void)gAtExit;
   // The new reference is taken before the old one is released, so storing the current object
   // again never lets its count reach zero in between.
   Py_XINCREF(callable);
   PyObject* old = gValidator;
   gValidator = callable;
   Py_XDECREF(old);
}

void ZeltaValidatorBridge(Ovrel::MoRef* moRef, Ovrel::ManagedMethod* method, const std::vector<Ref<Ovrel::Any>>& args) {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   Ovrel::RequestContext* context = activation ? activation->GetRequestContext() : nullptr;
   const std::string name = PythonMethodName(method);
   const Ovrel::PropertyTypeInfo* params = method->GetMethodInfo() ? method->GetMethodInfo()->params : nullptr;

   PyCppOvrel::PyCppThread::ScopedRequest scope(context);
   if (!gValidator || gValidator == Py_None) {
      Log(AppLogger(), kLogError, "Validator is not registered, the call %1 is rejected",
          Ovrel::GetMethodFullName(method));
      Ref<Ovrel::Fault::SecurityError> denied(new Ovrel::Fault::SecurityError());
      denied->msg = "Validator is not registered";
      denied->Throw();
   }
   // The call keeps its own reference, so the callable stays alive even if the validator is
   // replaced while it runs.
   PyRef validator(Py_NewRef(gValidator));
   PyRef arguments(PyDict_New());
   if (!arguments.get()) PyCppOvrel_GetFault()->Throw();
   for (size_t i = 0; i < args.size(); ++i) {
      // Null arguments are left out of the dictionary, so the validator sees only the parameters
      // that were given.
      if (!args[i]) continue;
      // Without parameter info for this slot the key is positional, e.g. the third argument
      // becomes "arg2".
      const Ovrel::PropertyTypeInfo* param = params && params[i].type ? &params[i] : nullptr;
      const std::string paramName = param ? param->name : "arg" + std::to_string(i);
      PyRef value(PyObject_FromOvrelAny(args[i].get()));
      if (!value.get()) {
         // Values of parameters flagged secret never reach the log.
         Log(AppLogger(), kLogWarning, "Failed to create pyovrel object for parameter '%1': %2. OvrelObject: %3",
             paramName, PyCppOvrel::FormatPendingError(false),
             param && (param->flags & Ovrel::kPropSecret) ? std::string("<secret>")
                                                          : Ovrel::SkipUnsetFormatter::Format(args[i].get()));
         // The Python error is cleared because it is replaced by an InvalidArgument fault that
         // names the parameter.
         PyErr_Clear();
         Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument(paramName));
         fault->Throw();
      }
      // A value that converts to None is treated like an unset argument and is not passed.
      if (value.get() == Py_None) continue;
      if (PyDict_SetItemString(arguments.get(), paramName.c_str(), value.get()) < 0) PyCppOvrel_GetFault()->Throw();
   }
   PyRef target(PyObject_FromOvrelAny(moRef));
   if (!target.get()) PyCppOvrel_GetFault()->Throw();
   // Format "OsO" passes three positional arguments: the target object, the name as a str and the
   // argument dictionary.
   PyRef returned(PyObject_CallFunction(validator.get(), "OsO", target.get(), name.c_str(), arguments.get()));
   // Any non-null return allows the call; the returned value itself is ignored.
   if (returned.get()) return;
   Kelvo::Service::Logger* logger = AppLogger();
   if (logger && logger->IsEnabled(kLogVerbose))
      Log(logger, kLogVerbose, "Validate %1 call failed: %2", Ovrel::GetMethodFullName(method),
          PyCppOvrel::FormatPendingError(true));
   // The pending Python error becomes the thrown fault, so an exception raised by the validator
   // denies the call.
   Ref<Ovrel::MethodFault> fault = PyCppOvrel_GetFault();
   fault->Throw();
}

}  // namespace ZeltaMgmt
