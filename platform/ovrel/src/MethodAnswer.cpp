/*
 * Tells what a method answers with: a property getter's own property info, a task's fixed
 * managed-object reference named result, or the method's declared result. Returns null when the
 * method declares no result type.
 */
#include "Ovrel/MethodAnswer.h"

namespace Ovrel {

const PropertyTypeInfo* GetMethodAnswer(const ManagedMethod* method) {
   static const PropertyTypeInfo kTaskReference = {&gOstraManagedObjectTypeInfo, 0, "result", nullptr,
                                                   "ostra.version.version0"};
   if (method->IsProperty()) return method->GetPropertyInfo();
   if (method->IsTask()) return &kTaskReference;
   const MethodTypeInfo* info = method->GetMethodInfo();
   return info && info->result.type ? &info->result : nullptr;
}

}  // namespace Ovrel
