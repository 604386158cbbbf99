/*
 * ASCII-only helpers for upper-casing and trimming strings.
 */
#include "Kelvo/StringUtil.h"

namespace Kelvo {
namespace StringUtil {

namespace {
const char kWhiteSpace[] = " \t\n\v\f\r";
}  // namespace

std::string ToUpper(const std::string& text) {
   std::string upper(text);
   for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
   return upper;
}

std::string Trim(const std::string& text) {
   const size_t begin = text.find_first_not_of(kWhiteSpace);
   // Empty or all-whitespace input gives an empty string, and "  ab \n" gives "ab".
   if (begin == std::string::npos) return std::string();
   return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

}  // namespace StringUtil
}  // namespace Kelvo
