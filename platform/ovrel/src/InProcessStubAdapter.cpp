/*
 * Dispatches managed-method calls to objects registered by id in the same process, with a mutex
 * guarding the id map. Invoke looks up the target, checks that the method belongs to the object's
 * type and calls it synchronously. StartInvoke passes the same call to the pooled-invoke path
 * along with a callback. Unregister removes the entry and then notifies the object.
 */
#include "Ovrel/InProcessStubAdapter.h"

#include "Ovrel/Faults.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PooledInvoke.h"
#include "Ovrel/Type.h"

namespace Ovrel {

void InProcessStubAdapter::Register(const std::string& id, ManagedObject* object) {
   std::lock_guard<std::mutex> g(_mutex);
   // Registering an id again replaces the earlier object without notifying it.
   _objects[id] = object;
}

void InProcessStubAdapter::Unregister(const std::string& id) {
   // The held reference keeps the object alive after the erase, and _Unregistered runs only once
   // the lock is released.
   Kelvo::Ref<ManagedObject> gone;
   {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _objects.find(id);
      if (it == _objects.end()) return;
      gone = it->second;
      _objects.erase(it);
   }
   gone->_Unregistered();
}

Kelvo::Ref<ManagedObject> InProcessStubAdapter::Find(MoRef* ref) const {
   if (ref) {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _objects.find(ref->GetId());
      if (it != _objects.end()) return it->second;
   }
   // A null ref or an unknown id ends in ThrowMonf.
   ThrowMonf(ref);
}

void InProcessStubAdapter::Invoke(MoRef* ref, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                                  Kelvo::Ref<Any>& result, RequestContext*) {
   // Cleared first, so a failing call does not leave an earlier result behind.
   result = nullptr;
   Kelvo::Ref<ManagedObject> object = Find(ref);
   Type* type = object->_GetType();
   // The object's type must be the method's owner or IsA it; otherwise an invalid-argument fault
   // names "method".
   if (!method || !type || !type->IsA(method->GetOwner())) Fault::ThrowInvalidArgument("method");
   InvokeManagedMethod(object.get(), method, args, result);
}

void InProcessStubAdapter::StartInvoke(MoRef* ref, ManagedMethod* method,
                                       const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context,
                                       const InvokeCallback& callback,
                                       Kelvo::Ref<Kelvo::System::ScheduledItem>& item) {
   StartPooledInvoke(this, ref, method, args, context, callback, nullptr, item);
}

}  // namespace Ovrel
