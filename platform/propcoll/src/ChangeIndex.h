// Which filters reached which objects: the objects each filter's last
// snapshot visited, indexed by object id, so that a change of an object finds
// the filters it concerns in time proportional to their number. A filter is
// named by its id (unique in the collector) and belongs to an owner (its
// session). Not locked: the collector's lock guards it.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ovrel {
namespace PropcollDetail {

class ChangeIndex {
public:
   using Owner = const void*;

   // The filter reached the objects (replaces what it reached before).
   void Set(const std::string& filter, Owner owner, std::vector<std::string> objects);
   // The filter reaches nothing (removed, or its next snapshot is full).
   void Remove(const std::string& filter);
   // The owners of the filters that reached the object, each once.
   std::vector<Owner> OwnersReaching(const std::string& object) const;

   size_t GetFilterCount() const { return _byFilter.size(); }
   size_t GetObjectCount() const { return _byObject.size(); }

private:
   struct Reached {
      Owner owner = nullptr;
      std::vector<std::string> objects;
   };
   std::unordered_map<std::string, Reached> _byFilter;
   // object id -> filter id -> its owner
   std::unordered_map<std::string, std::map<std::string, Owner>> _byObject;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
