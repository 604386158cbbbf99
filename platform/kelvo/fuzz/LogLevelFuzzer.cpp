// Log level text: any input gives -1 or a level from 0 to 100, a level is
// never read from text with a NUL in it, and every named level reads back
// as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kelvo/Service/Logger.h"

using namespace Kelvo::Service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   int level = ParseLogLevel(text);
   if (level < -1 || level > 100) __builtin_trap();
   if (level >= 0 && text.find('\0') != std::string::npos) __builtin_trap();
   if (level >= 0 && ParseLogLevel(LogLevelName(level)) != (level < kLogTrivia ? level : kLogTrivia))
      __builtin_trap();
   return 0;
}
