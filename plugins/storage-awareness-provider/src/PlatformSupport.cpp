/*
 * Small platform helpers: the current UTC time with microseconds, ASCII upper-casing, and a
 * directory listing. Each listed name is split into a base name and an extension at the last dot,
 * and each entry is marked as directory or not.
 */
#include "PlatformSupport.h"

#include <time.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "Kelvo/Exception.h"

namespace ZeltaJolmer {

Kelvo::System::DateTime UtcNow() {
   using namespace std::chrono;
   const auto now = system_clock::now();
   const time_t seconds = system_clock::to_time_t(now);
   struct tm utc {};
   // gmtime_r writes into the caller's tm, not a shared static buffer.
   gmtime_r(&seconds, &utc);
   // The remainder of the microseconds since the epoch is the sub-second part, so 1.25 s gives
   // 250000.
   const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
   // tm counts years from 1900 and months from 0, hence the offsets.
   return Kelvo::System::DateTime{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                  utc.tm_min,         utc.tm_sec,     static_cast<int>(micros)};
}

std::string ToUpperText(const std::string& text) {
   std::string upper = text;
   // std::toupper needs a value representable as unsigned char, so bytes above 127 are cast first.
   for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
   return upper;
}

std::vector<DirectoryEntry> ListDirectory(const std::string& path) {
   namespace fs = std::filesystem;
   std::error_code error;
   // The error_code overload reports failure instead of throwing, and the failure is turned into a
   // Kelvo::IOException.
   fs::directory_iterator it(path, error);
   if (error) throw Kelvo::IOException("Cannot list directory " + path + ": " + error.message());
   std::vector<DirectoryEntry> entries;
   for (; it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& entryPath = it->path();
      DirectoryEntry entry;
      entry.name = entryPath.filename().string();
      const std::string::size_type dot = entry.name.rfind('.');
      // A name without a dot, or a leading-dot name such as ".profile", keeps the whole name as
      // its base name and has no extension. "a.tar.gz" splits into "a.tar" and "gz".
      if (dot == std::string::npos || dot == 0) {
         entry.baseName = entry.name;
      } else {
         entry.baseName = entry.name.substr(0, dot);
         entry.extension = entry.name.substr(dot + 1);
      }
      std::error_code kindError;
      // A failed kind query leaves isDirectory false and is not reported.
      entry.isDirectory = it->is_directory(kindError);
      entries.push_back(std::move(entry));
   }
   // Errors from increment end the loop here and are reported like an open failure.
   if (error) throw Kelvo::IOException("Cannot list directory " + path + ": " + error.message());
   return entries;
}

}  // namespace ZeltaJolmer
