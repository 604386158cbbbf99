// What a call of a managed method answers. A task method answers the
// reference to the task it started, whatever result it declares (that is
// the result the task holds once it ends); a property its value; any other
// method its declared result.
#pragma once

#include "Ovrel/Descriptors.h"
#include "Ovrel/Type.h"

namespace Ovrel {

// The answer's entry: a task method's is a managed-object reference; null
// for a method that declares no result and is no task method.
const PropertyTypeInfo* GetMethodAnswer(const ManagedMethod* method);

}  // namespace Ovrel
