// What a property collector's filters see now and what each reported last:
// snapshots of the objects a filter names (its objects, and those reached
// through traversal specs), their selected property values, and the
// enter/modify/leave updates between two snapshots.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Ovrel/ManagedObject.h"
#include "Zun/Types.h"

namespace Ovrel {
namespace PropcollDetail {

using FilterSpec = Core::PropertyCollector::FilterSpec;

struct ObjectSnapshot {
   Kelvo::Ref<MoRef> ref;
   std::map<std::string, Kelvo::Ref<Any>> values;  // selected path -> value (null: unset)
};

struct FilterSnapshot {
   std::string id;
   std::map<std::string, ObjectSnapshot> objects;  // by object id
};

using LookupFn = std::function<Kelvo::Ref<ManagedObject>(MoRef*)>;

// One property read for the filter's caller.
struct PropertyRead {
   enum class Kind { kValue, kLeftOut, kHidden } kind = Kind::kLeftOut;
   Kelvo::Ref<Any> value;  // kValue: the value (null: unset)
};
// kLeftOut: the caller may not read it (or the object has no such
// property); kHidden: the caller may not see the object at all.
using ReadFn = std::function<PropertyRead(ManagedObject* object, MoRef* ref, ManagedMethod* property)>;

// Objects that lookup does not find, or that a read finds hidden, are
// absent; properties left out are absent from their object's values.
FilterSnapshot TakeSnapshot(const std::string& id, FilterSpec* spec, const LookupFn& lookup, const ReadFn& read);

class CollectorState {
public:
   void AddFilter(const std::string& id, Kelvo::Ref<FilterSpec> spec);
   bool RemoveFilter(const std::string& id);
   size_t GetFilterCount() const { return _filters.size(); }
   // Forgets what every filter reported: the next diff enters every object.
   void Restart();
   std::vector<std::pair<std::string, Kelvo::Ref<FilterSpec>>> GetFilters() const;
   // The updates of snapshots (of filters still present) against what they
   // reported, which they then report; none when nothing changed.
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> Diff(const std::vector<FilterSnapshot>& snapshots);

private:
   struct Filter {
      Kelvo::Ref<FilterSpec> spec;
      std::map<std::string, ObjectSnapshot> reported;
   };
   std::map<std::string, Filter> _filters;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
