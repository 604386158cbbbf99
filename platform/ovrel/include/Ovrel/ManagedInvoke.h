// Invoking a method on a server-side managed object. Objects whose methods
// are not dispatched by their type's generated dispatcher (for example
// objects implemented in Python) implement DynamicInvocation; every other
// object goes through its managed type's dispatcher.
#pragma once

#include <vector>

#include "Ovrel/ManagedObject.h"

namespace Ovrel {

class DynamicInvocation {
public:
   virtual void _InvokeDynamic(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                               Kelvo::Ref<Any>& result) = 0;

protected:
   ~DynamicInvocation() = default;
};

void InvokeManagedMethod(ManagedObject* object, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                         Kelvo::Ref<Any>& result);

}  // namespace Ovrel
