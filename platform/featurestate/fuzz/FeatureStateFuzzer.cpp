// Feature-state file text: any input parses, and every switch it yields has
// a non-empty, trimmed name free of "=", "#" and line breaks.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "../src/FeatureStateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
   for (const auto& [name, enabled] : FeatureStateFile::Parse(in)) {
      (void)enabled;
      if (name.empty() || name.find_first_of("=#\n") != std::string::npos) __builtin_trap();
      const std::string blanks = " \t\r";
      if (blanks.find(name.front()) != std::string::npos || blanks.find(name.back()) != std::string::npos)
         __builtin_trap();
   }
   return 0;
}
