// Paging of the file shares that carry a policy: the matches of one worker,
// keyed by (container id, generation), and the uuids the pages select.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PolicyManager.h"

namespace ZeltaJolmer {

// (container id, generation), ordered by container id (text order), then
// generation.
using AssociationKey = std::pair<std::string, int64_t>;
// The uuids of the matching shares of each key, in the order found.
using AssociationMatches = std::map<AssociationKey, std::vector<std::string>>;
// The uuids each key's pages selected, sorted and each once.
using AssociationSelection = std::map<AssociationKey, std::set<std::string>>;

// Each page walks the matches in key order: its offset counts across the
// entries, and up to its limit uuids are taken from where the offset ends.
// Pages are independent of each other; a uuid selected by several pages is
// listed once. A page with a negative offset or limit selects nothing.
AssociationSelection SelectAssociationPages(const AssociationMatches& matches,
                                            const std::vector<AssociationPage>& pages);

}  // namespace ZeltaJolmer
