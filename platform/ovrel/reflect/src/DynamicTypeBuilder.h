// Builds the dynamic types of one description: checks every name, builds the
// records, then creates and registers the types, all or none.
#pragma once

#include <vector>

#include "Ovrel/DynamicTypes.h"

namespace Ovrel {

// The registered types, in registration order (enumerations, data types,
// managed types). Throws before registering anything when the description
// is not usable.
std::vector<Type*> BuildDynamicTypes(DynamicTypes::Description* description);

}  // namespace Ovrel
