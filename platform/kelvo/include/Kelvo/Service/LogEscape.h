// How log records keep to one line: the logger writes the values of a
// record's placeholders through LogArgumentText, so that a caller's or a
// peer's text cannot start a record of its own.
#pragma once

#include <string>

namespace Kelvo {
namespace Service {

// Control characters as escapes: "\n", "\r", "\t", others "\xHH"; every
// other byte as it is.
std::string EscapeLogArgument(const std::string& value);

// The text a placeholder shows: value without one trailing newline (the end
// of a message, not a line break inside it), escaped.
std::string LogArgumentText(const std::string& value);

}  // namespace Service
}  // namespace Kelvo
