// Text of a value that leaves out the properties that are not set: unset
// optionals and absent references. Secret (flag 512) values print as
// "<secret>". Values that are not data objects print as Any::ToString does.
#pragma once

#include <string>

#include "Ovrel/Any.h"

namespace Ovrel {

class SkipUnsetFormatter {
public:
   static std::string Format(const Any* value);
};

}  // namespace Ovrel
