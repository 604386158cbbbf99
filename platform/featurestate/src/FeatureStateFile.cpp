/*
 * Parses feature-state text one line at a time into a map from switch name to on or off. Each line
 * loses everything from its first "#", is split at its first "=", and both sides are trimmed;
 * state words are matched without regard to case.
 */
#include "FeatureStateFile.h"

#include <cctype>

namespace FeatureStateFile {

namespace {

std::string Trim(const std::string& s) {
   size_t b = s.find_first_not_of(" \t\r");
   // A side made only of blanks comes back empty, so Parse's empty-name check also rejects a name
   // such as "  ".
   if (b == std::string::npos) return std::string();
   size_t e = s.find_last_not_of(" \t\r");
   return s.substr(b, e - b + 1);
}

int ParseState(std::string v) {
   // The char is widened through unsigned char before tolower, because a negative char value is
   // undefined input for it.
   for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   if (v == "enabled" || v == "true" || v == "on" || v == "1") return 1;
   if (v == "disabled" || v == "false" || v == "off" || v == "0") return 0;
   return -1;
}

}  // namespace

std::map<std::string, bool> Parse(std::istream& in) {
   std::map<std::string, bool> switches;
   std::string line;
   while (std::getline(in, line)) {
      size_t hash = line.find('#');
      // The comment is cut before "=" is searched for, so "# x = on" has no "=" left and is
      // skipped.
      if (hash != std::string::npos) line.resize(hash);
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = Trim(line.substr(0, eq));
      int state = ParseState(Trim(line.substr(eq + 1)));
      if (name.empty() || state < 0) continue;
      // Assigning overwrites any earlier line with the same name, so the last valid line decides.
      switches[name] = state == 1;
   }
   return switches;
}

}  // namespace FeatureStateFile
