/*
 * Keeps two maps in step, each filter's owner and reached objects and, per object, its filters
 * with their owners, so OwnersReaching needs no scan of all filters.
 */
#include "ChangeIndex.h"

#include <algorithm>

namespace Ovrel {
namespace PropcollDetail {

void ChangeIndex::Set(const std::string& filter, Owner owner, std::vector<std::string> objects) {
   // Dropping the old entries first stops objects the filter no longer reaches from naming it; an
   // empty list leaves the filter in neither map.
   Remove(filter);
   if (objects.empty()) return;
   for (const std::string& object : objects) _byObject[object][filter] = owner;
   Reached& reached = _byFilter[filter];
   reached.owner = owner;
   reached.objects = std::move(objects);
}

void ChangeIndex::Remove(const std::string& filter) {
   auto found = _byFilter.find(filter);
   if (found == _byFilter.end()) return;
   for (const std::string& object : found->second.objects) {
      auto filters = _byObject.find(object);
      if (filters == _byObject.end()) continue;
      filters->second.erase(filter);
      if (filters->second.empty()) _byObject.erase(filters);
   }
   _byFilter.erase(found);
}

std::vector<ChangeIndex::Owner> ChangeIndex::OwnersReaching(const std::string& object) const {
   std::vector<Owner> owners;
   auto found = _byObject.find(object);
   if (found == _byObject.end()) return owners;
   for (const auto& [filter, owner] : found->second) owners.push_back(owner);
   // Two filters of one owner reaching the object yield that owner twice; sort then unique keeps
   // each once.
   std::sort(owners.begin(), owners.end());
   owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
   return owners;
}

}  // namespace PropcollDetail
}  // namespace Ovrel
