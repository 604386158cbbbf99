/*
 * A managed object whose methods run in Python. Each invocation first looks for a native object
 * registered in PyMoManager as an override for this id and method name, and runs that when one has
 * the same type. Otherwise it takes the GIL and either reads a property attribute or calls the
 * Python method found by wire name, then by design name. Arguments and results are converted
 * between Ovrel values and Python objects, and Python errors become method faults.
 */
#include "PyManagedObject.h"

#include "Gil.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MethodAnswer.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Fault.h"
#include "PyCppOvrel/PyMoManager.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

// Callable attribute for the method: wire name first, then design name.
PyObject* FindCallable(PyObject* object, Ovrel::ManagedMethod* method) {
   // The wire name is tried first, so it wins when a class defines both names. The AttributeError
   // of a miss is cleared, so a null return leaves no Python error pending.
   for (const std::string* name : {&method->GetWsdlName(), &method->GetName()}) {
      if (name->empty()) continue;
      PyObject* attr = PyObject_GetAttrString(object, name->c_str());
      if (attr) return attr;
      PyErr_Clear();
   }
   return nullptr;
}

// Turns the pending Python error into a fault and throws it; it needs a Python error set and the
// GIL held.
[[noreturn]] void ThrowPendingError() {
   Ref<Ovrel::MethodFault> fault = PyCppOvrel_GetFault();
   fault->Throw();
}

}  // namespace

PyManagedObject::PyManagedObject(PyObject* object, std::string typeName, const std::string& id)
   : Ovrel::ManagedObjectImpl(id), _object(object), _typeName(std::move(typeName)),
     _ref(new Ovrel::MoRef(_typeName, id)) {
   // This reference keeps the Python object alive as long as the wrapper exists.
   Py_INCREF(_object);
}

PyManagedObject::~PyManagedObject() {
   // After interpreter shutdown the reference is left alone rather than released without an
   // interpreter.
   if (Py_IsInitialized()) {
      GilLock gil;
      Py_DECREF(_object);
   }
}

Ovrel::Type* PyManagedObject::_GetType() const {
   // The type is looked up lazily. Two threads may both look it up, and either stores the result.
   // A null, meaning the type is not yet registered, is not cached, so later calls retry.
   Ovrel::Type* type = _type.load(std::memory_order_acquire);
   if (!type) {
      type = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(_typeName));
      if (type) _type.store(type, std::memory_order_release);
   }
   return type;
}

Ovrel::MoRef* PyManagedObject::_GetRef() { return _ref.get(); }

Ref<Ovrel::ManagedObject> PyManagedObject::FindNativeOverride(Ovrel::ManagedMethod* method) const {
   PyMoManager* manager = PyMoManager::Instance();
   for (const std::string* name : {&method->GetWsdlName(), &method->GetName()}) {
      if (name->empty()) continue;
      Ref<Ovrel::ManagedObject> native = manager->FindOverride(_ref->GetId(), *name);
      // Only an object of this type can run this type's method.
      if (native && native->_GetType() == _GetType()) return native;
   }
   return nullptr;
}

void PyManagedObject::_InvokeDynamic(Ovrel::ManagedMethod* method, std::vector<Ref<Ovrel::Any>>& args,
                                     Ref<Ovrel::Any>& result) {
   // Cleared first so that a method with no declared answer leaves the result null.
   result = nullptr;
   if (Ref<Ovrel::ManagedObject> native = FindNativeOverride(method)) {
      Ovrel::InvokeManagedMethod(native.get(), method, args, result);
      return;
   }
   if (!Py_IsInitialized()) throw Kelvo::InvalidStateException("Python interpreter is not running");
   GilLock gil;
   // A property is read as an attribute by its design name only.
   if (method->IsProperty()) {
      PyRef value(PyObject_GetAttrString(_object, method->GetName().c_str()));
      if (!value) ThrowPendingError();
      result = AsOvrelTyped(value.get(), *method->GetPropertyInfo());
      return;
   }
   const Ovrel::MethodTypeInfo* info = method->GetMethodInfo();
   size_t declared = 0;
   while (info->params && info->params[declared].type) ++declared;
   if (args.size() > declared) Ovrel::Fault::ThrowInvalidArgument("args");

   PyRef callable(FindCallable(_object, method));
   if (!callable) {
      Ref<Ovrel::Fault::NotImplemented> fault(new Ovrel::Fault::NotImplemented());
      fault->msg = "Method " + method->GetName() + " is not implemented by " + _typeName;
      fault->Throw();
   }
   PyRef positional(PyTuple_New(static_cast<Py_ssize_t>(declared)));
   if (!positional) ThrowPendingError();
   for (size_t i = 0; i < declared; ++i) {
      PyObject* item = i < args.size() ? PyObject_FromOvrelAny(args[i].get()) : Py_NewRef(Py_None);
      if (!item) {
         // The Python error text is kept in the fault and the error is cleared, so no Python error
         // stays pending behind the thrown fault.
         std::string error = FormatPendingError(false);
         PyErr_Clear();
         Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument(info->params[i].name));
         fault->msg = error;
         fault->Throw();
      }
      // PyTuple_SET_ITEM steals item's new reference, so it is not released here.
      PyTuple_SET_ITEM(positional.get(), static_cast<Py_ssize_t>(i), item);
   }
   // The call passes positional arguments only, with no keywords.
   PyRef returned(PyObject_Call(callable.get(), positional.get(), nullptr));
   if (!returned) ThrowPendingError();
   // a task method answers its task's reference, whatever result it declares
   if (const Ovrel::PropertyTypeInfo* answer = Ovrel::GetMethodAnswer(method))
      result = AsOvrelTyped(returned.get(), *answer);
}

}  // namespace PyCppOvrel
