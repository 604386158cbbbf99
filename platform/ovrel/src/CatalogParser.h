// Reads the text of one message catalog (format: Ovrel/Locale.h).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace Ovrel {
namespace Detail {

using Catalog = std::unordered_map<std::string, std::string>;

// Adds the entries of text to catalog (replacing earlier texts of the same
// keys); lines it cannot use are appended to problems as "<name>:<line>: ...".
void ParseCatalog(const std::string& text, const std::string& name, Catalog& catalog,
                  std::vector<std::string>& problems);

}  // namespace Detail
}  // namespace Ovrel
