// What the elements of a typed array may be, kept alike by every way values
// come into the runtime (the SOAP reader, the Python binding).
#pragma once

#include <string>

namespace Ovrel {

// A typed array holds no null element: throws the exception of a new
// Fault::InvalidType whose argument and invalid property are where, with
// the message "A null element in an array".
[[noreturn]] void RefuseNullArrayElement(const std::string& where);

}  // namespace Ovrel
