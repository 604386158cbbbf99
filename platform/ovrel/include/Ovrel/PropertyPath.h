// A property path as property-collector filters and changes name it: the
// property's name ("info", "view"). Paths are plain strings on the wire and
// compare as strings; an array of paths is Ovrel::Array<Ovrel::PropertyPath>.
#pragma once

#include <string>

namespace Ovrel {

using PropertyPath = std::string;

}  // namespace Ovrel
