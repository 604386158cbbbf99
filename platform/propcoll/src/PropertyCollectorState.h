// What a property collector's filters see now and what each reported last:
// snapshots of the objects a filter names (its objects, and those reached
// through traversal specs), their selected property values, and the
// enter/modify/leave updates between two snapshots.
#pragma once

#include <functional>
#include <map>
#include <set>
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
   std::vector<std::string> selected;              // the paths asked for, readable or not
};

struct FilterSnapshot {
   std::string id;
   std::map<std::string, ObjectSnapshot> objects;  // by object id
   // Every object the filter reached (reported or not), with the paths its
   // traversal read there.
   std::map<std::string, std::set<std::string>> visited;
   // Only some objects, read again: the others stay as reported.
   bool partial = false;
   // A read failed (not a refusal): the snapshot says nothing sure.
   bool failed = false;
   std::string failure;  // the object, the property and the fault
};

// Property changes recorded since the last delivery: object id -> the
// changed paths (none: any).
using ChangeLog = std::map<std::string, std::set<std::string>>;

// What of a diff went out: filter id -> the ids of the objects whose
// updates did, and the filters some of whose updates did not.
struct SentUpdates {
   std::map<std::string, std::set<std::string>> objects;
   std::set<std::string> cut;
};

// Keeps the first max object updates of set (in filter order); the ids of
// those kept and the filters cut. True when some were cut.
bool TruncateUpdates(Core::PropertyCollector::UpdateSet* set, size_t max, SentUpdates& sent);

// Paths the runtime cannot read soundly (a member of a property, "a.b");
// the first such path of the spec, or "".
std::string FindNestedPath(FilterSpec* spec);

// What a filter must read again for a change log.
struct FilterPlan {
   enum class Kind { kNothing, kReread, kFull } kind = Kind::kNothing;
   // kReread: reported objects and their changed selected paths
   std::vector<std::pair<Kelvo::Ref<MoRef>, std::vector<std::string>>> rereads;
};

using LookupFn = std::function<Kelvo::Ref<ManagedObject>(MoRef*)>;

// One property read for the filter's caller.
struct PropertyRead {
   enum class Kind { kValue, kLeftOut, kHidden, kFailed } kind = Kind::kLeftOut;
   Kelvo::Ref<Any> value;  // kValue: the value (null: unset)
   std::string failure;    // kFailed: what failed
};
// kLeftOut: the caller may not read it (or the object has no such
// property); kHidden: the caller may not see the object at all; kFailed:
// the read failed for a passing reason, and is to be made again.
using ReadFn = std::function<PropertyRead(ManagedObject* object, MoRef* ref, ManagedMethod* property)>;

// Objects that lookup does not find, or that a read finds hidden, are
// absent (an object named but not found counts as reached, so that its
// registration concerns the filter); properties left out are absent from
// their object's values. A failed read marks the snapshot failed.
FilterSnapshot TakeSnapshot(const std::string& id, FilterSpec* spec, const LookupFn& lookup, const ReadFn& read);

class CollectorState {
public:
   void AddFilter(const std::string& id, Kelvo::Ref<FilterSpec> spec);
   bool RemoveFilter(const std::string& id);
   size_t GetFilterCount() const { return _filters.size(); }
   // Whether a change of the object may concern a filter: one reached it in
   // its last snapshot, or one has taken none yet.
   bool Reaches(const std::string& objectId) const;
   // Whether a filter has to take a full snapshot (new, or stale).
   bool HasNewFilter() const;
   // The filter's next plan is a full snapshot (its last one failed).
   void MarkStale(const std::string& id);
   // Forgets what every filter reported: the next diff enters every object.
   void Restart();
   std::vector<std::pair<std::string, Kelvo::Ref<FilterSpec>>> GetFilters() const;
   // Nothing when the changes touch no object the filter reached; a full
   // snapshot when one changed a path its traversal read (or any path), or
   // the filter has not taken one yet; otherwise the changed selected paths.
   FilterPlan Plan(const std::string& id, const ChangeLog& changes) const;
   // The updates of snapshots (of filters still present) against what they
   // reported; none when nothing changed. Changes nothing: Commit makes the
   // snapshots what the filters reported.
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> Diff(const std::vector<FilterSnapshot>& snapshots) const;
   // sent: what of their diff goes out (null: all of it). A filter whose
   // updates were not all sent keeps what it reported of the others and
   // takes a full snapshot next (which then reports them).
   void Commit(const std::vector<FilterSnapshot>& snapshots, const SentUpdates* sent = nullptr);

private:
   struct Filter {
      Kelvo::Ref<FilterSpec> spec;
      std::map<std::string, ObjectSnapshot> reported;
      std::map<std::string, std::set<std::string>> visited;
      bool snapshotted = false;
   };
   static void CommitSent(Filter& filter, const FilterSnapshot& snapshot, const std::set<std::string>& ids);
   std::map<std::string, Filter> _filters;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
