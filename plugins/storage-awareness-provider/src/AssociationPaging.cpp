/*
 * Turns each page into a window over the uuids of all matches taken in key order, and merges the
 * windows into one sorted set per key.
 */
#include "AssociationPaging.h"

#include <algorithm>

namespace ZeltaJolmer {

AssociationSelection SelectAssociationPages(const AssociationMatches& matches,
                                            const std::vector<AssociationPage>& pages) {
   AssociationSelection selected;
   for (const AssociationPage& page : pages) {
      if (page.offset < 0 || page.limit < 0) continue;
      size_t offset = static_cast<size_t>(page.offset);
      size_t limit = static_cast<size_t>(page.limit);
      for (const auto& [key, uuids] : matches) {
         if (limit == 0) break;
         const size_t count = uuids.size();
         // For example, with entries of 3 and 4 uuids, offset 5 and limit 3, the first entry is
         // skipped (offset 2 left), the second gives min(3, 2) = 2 uuids from index 2, and limit 1
         // remains unused.
         if (offset >= count) {
            offset -= count;
            continue;
         }
         const size_t taken = std::min(limit, count - offset);
         selected[key].insert(uuids.begin() + static_cast<std::ptrdiff_t>(offset),
                              uuids.begin() + static_cast<std::ptrdiff_t>(offset + taken));
         limit -= taken;
         offset = 0;
      }
   }
   return selected;
}

}  // namespace ZeltaJolmer
