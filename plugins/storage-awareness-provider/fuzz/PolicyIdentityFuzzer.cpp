// Policy texts as the hosts send them: any text is read, and what is read
// is what the text holds: an id of [0-9a-f-] quoted after the id key, a
// generation of 0 or more after the generation key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../src/PolicyIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string text(reinterpret_cast<const char*>(data), size);
   const std::string preset = "\x01";
   std::string id = preset;
   int64_t generation = -2;
   ZeltaJolmer::ParsePolicyIdentity(text, id, generation);
   if (id != preset) {
      if (id.empty() || id.find_first_not_of("0123456789abcdef-") != std::string::npos) __builtin_trap();
      if (text.find("\\'" + id + "\\'") == std::string::npos || text.find("\"yendalProfileId\"") == std::string::npos)
         __builtin_trap();
   }
   if (generation != -2) {
      if (generation < 0 || text.find("\"yendalProfileGenerationNumber\" l+") == std::string::npos) __builtin_trap();
   }
   return 0;
}
