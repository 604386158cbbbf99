/*
 * Dispatches a call on a managed object. Objects implementing DynamicInvocation handle the call
 * themselves; all others go through the method's owner type by method index. The result is cleared
 * first, and a null object or method raises an invalid-argument fault.
 */
#include "Ovrel/ManagedInvoke.h"

#include "Kelvo/CachedCast.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Type.h"

namespace Ovrel {

void InvokeManagedMethod(ManagedObject* object, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                         Kelvo::Ref<Any>& result) {
   result = nullptr;
   if (!object || !method) Fault::ThrowInvalidArgument("method");
   if (auto* dynamic = Kelvo::CachedDynamicCast<DynamicInvocation>(object)) {
      dynamic->_InvokeDynamic(method, args, result);
      return;
   }
   method->GetOwner()->Invoke(object, method->GetIndex(), args, result);
}

}  // namespace Ovrel
