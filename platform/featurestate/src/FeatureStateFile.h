// The feature-state file's text: one switch a line, "name = state".
#pragma once

#include <istream>
#include <map>
#include <string>

namespace FeatureStateFile {

// Switches named by the text; a line without "=", an empty name or an
// unknown state is skipped, and a later line wins.
std::map<std::string, bool> Parse(std::istream& in);

}  // namespace FeatureStateFile
