// The container identifier of a datastore URL.
#include <gtest/gtest.h>

#include "DatastoreUrl.h"

namespace ZeltaJolmer {
namespace {

const std::string kId = "0123456789abcdef-0123456789abcdef";

struct UrlCase {
   std::string url;
   std::string id;
   bool ok;
};

TEST(DatastoreUrlTest, Table) {
   const UrlCase cases[] = {
      {"store:///volumes/zelta:" + kId + "/", kId, true},
      {"store:///volumes/zelta:" + kId, kId, true},
      {"store:///volumes/zelta:" + kId + "/sub/dir/", kId, true},
      {"/volumes/zelta:" + kId, kId, true},
      // Any 33 characters with the first '-' at index 16.
      {"zelta:ghijklmnopqrstuv-ghijklmnopqrstu-/", "ghijklmnopqrstuv-ghijklmnopqrstu-", true},
      {"store:///volumes/zelta:0123456789abcdef-0123456789abcde/", "", false},     // 32 characters
      {"store:///volumes/zelta:0123456789abcdef-0123456789abcdef0/", "", false},   // 34 characters
      {"store:///volumes/zelta:0123456789abcde-f0123456789abcdef/", "", false},    // '-' at 15
      {"store:///volumes/zelta:0123456789abcdef00123456789abcdef/", "", false},    // no '-'
      {"store:///volumes/zelta:/" + kId + "/", "", false},
      // The first prefix decides.
      {"store:///zelta:bad/zelta:" + kId + "/", "", false},
      {"store:///zelta:" + kId + "/zelta:bad/", kId, true},
      // Without the prefix: the last segment before a trailing '/', else the one before the last.
      {"store:///a/b/c/", "c", false},
      {"store:///a/b/c", "b", false},
      {"ds:///vmfs/volumes/5f0c-aa/", "5f0c-aa", false},
      {"x/a/b", "a", false},
      {"a/b", "", false},
      {"abc", "", false},
      {"/x", "", false},
      {"/", "", false},
      {"//", "", false},
      {"", "", false},
   };
   for (const UrlCase& c : cases) {
      SCOPED_TRACE(c.url);
      bool ok = !c.ok;
      EXPECT_EQ(ContainerIdFromDatastoreUrl(c.url, ok), c.id);
      EXPECT_EQ(ok, c.ok);
   }
}

}  // namespace
}  // namespace ZeltaJolmer
