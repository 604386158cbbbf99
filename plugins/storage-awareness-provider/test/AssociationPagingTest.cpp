// The pages of an associated-objects query over the matches of one worker.
#include <gtest/gtest.h>

#include "AssociationPaging.h"

namespace ZeltaJolmer {
namespace {

std::vector<std::string> Uuids(const std::string& prefix, int count) {
   std::vector<std::string> uuids;
   for (int i = 1; i <= count; ++i) uuids.push_back(prefix + std::to_string(i));
   return uuids;
}

// "<container>/<generation>:<uuid> <uuid>..." per selected key, in key order.
std::vector<std::string> Described(const AssociationSelection& selection) {
   std::vector<std::string> out;
   for (const auto& [key, uuids] : selection) {
      std::string line = key.first + "/" + std::to_string(key.second) + ":";
      for (const std::string& uuid : uuids) line += " " + uuid;
      out.push_back(line);
   }
   return out;
}

TEST(AssociationPaging, PagesWalkTheMatchesInKeyOrder) {
   const AssociationMatches oneContainer = {{{"c1", 1}, Uuids("u", 5)}, {{"c1", 2}, Uuids("v", 3)}};
   // Keys sort by container id as text, then generation; the uuids of an
   // entry keep the order they were found in (z before a).
   const AssociationMatches containers = {{{"c2", 1}, {"z2", "a2"}},
                                          {{"c10", 3}, {"b1"}},
                                          {{"c1", 9}, {"z1", "a1"}},
                                          {{"c1", -1}, {"m1"}}};
   const struct {
      const char* name;
      const AssociationMatches& matches;
      std::vector<AssociationPage> pages;
      std::vector<std::string> expected;
   } cases[] = {
      {"offset into the second generation", oneContainer, {{3, 4}}, {"c1/1: u4 u5", "c1/2: v1 v2"}},
      {"overlapping pages, each uuid once", oneContainer, {{0, 2}, {1, 2}}, {"c1/1: u1 u2 u3"}},
      {"limit 0", oneContainer, {{0, 0}}, {}},
      {"offset beyond the end", oneContainer, {{9, 1}}, {}},
      {"offset at the end", oneContainer, {{8, 1}}, {}},
      {"last uuid", oneContainer, {{7, 1}}, {"c1/2: v3"}},
      {"everything", oneContainer, {{0, 100}}, {"c1/1: u1 u2 u3 u4 u5", "c1/2: v1 v2 v3"}},
      {"pages are independent", oneContainer, {{4, 1}, {0, 1}}, {"c1/1: u1 u5"}},
      {"negative offset or limit", oneContainer, {{-1, 3}, {0, -3}}, {}},
      {"no pages", oneContainer, {}, {}},
      {"no matches", AssociationMatches{}, {{0, 5}}, {}},
      {"across containers", containers, {{1, 4}}, {"c1/9: a1 z1", "c10/3: b1", "c2/1: z2"}},
      {"across containers, from the first", containers, {{0, 1}}, {"c1/-1: m1"}},
   };
   for (const auto& c : cases) EXPECT_EQ(Described(SelectAssociationPages(c.matches, c.pages)), c.expected) << c.name;
}

}  // namespace
}  // namespace ZeltaJolmer
