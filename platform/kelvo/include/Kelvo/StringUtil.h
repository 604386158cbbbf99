// Small text helpers. Characters are bytes; case and white space follow the
// C locale (ASCII letters; space, \t, \n, \v, \f, \r), so UTF-8 text passes
// through unchanged outside ASCII.
#pragma once

#include <string>

namespace Kelvo {
namespace StringUtil {

// The text with a-z turned into A-Z.
std::string ToUpper(const std::string& text);
// The text without leading and trailing white space.
std::string Trim(const std::string& text);

}  // namespace StringUtil
}  // namespace Kelvo
