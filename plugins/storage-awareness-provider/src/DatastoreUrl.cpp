/*
 * Extracts a container identifier from a datastore URL. With the prefix,
 * "x/zelta:0123456789abcdef-0123456789abcdef/y" yields 33 characters with the dash at index 16.
 * Otherwise it takes the segment between the last two slashes: "a/b/c/" gives "c", while "a/b/c"
 * gives "b".
 */
#include "DatastoreUrl.h"

namespace ZeltaJolmer {

namespace {
const std::string kZeltaUrlPrefix = "zelta:";
constexpr size_t kContainerIdLength = 33;
constexpr size_t kContainerIdDash = 16;
}  // namespace

std::string ContainerIdFromDatastoreUrl(const std::string& url, bool& ok) {
   ok = false;
   if (url.empty()) return std::string();

   // find takes the first occurrence of the prefix; the identifier runs up to the next '/' or the
   // end.
   size_t prefix = url.find(kZeltaUrlPrefix);
   if (prefix != std::string::npos) {
      size_t begin = prefix + kZeltaUrlPrefix.size();
      size_t end = url.find('/', begin);
      std::string id = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (id.size() != kContainerIdLength || id.find('-') != kContainerIdDash) return std::string();
      ok = true;
      return id;
   }

   size_t last = url.rfind('/');
   // A URL whose only '/' is its first character has no segment before it, so the answer is "".
   if (last == std::string::npos || last == 0) return std::string();
   size_t before = url.rfind('/', last - 1);
   if (before == std::string::npos) return std::string();
   return url.substr(before + 1, last - before - 1);
}

}  // namespace ZeltaJolmer
