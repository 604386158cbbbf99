// What a property collector's filters see now and what each reported last:
// snapshots of the objects a filter names (its objects, and those reached
// through traversal specs), their selected property values, and the
// enter/modify/leave updates between two snapshots.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChangeIndex.h"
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
   // Of a partial snapshot: the objects read whole, which enter, change or
   // leave (when absent from objects) as in a full one.
   std::set<std::string> whole;
   // A read failed (not a refusal): the snapshot says nothing sure.
   bool failed = false;
   std::string failure;  // the object, the property and the fault
};

// Property changes recorded since the last delivery: object id -> the
// changed paths (none: any).
using ChangeLog = std::map<std::string, std::set<std::string>>;

// What of a diff went out: filter id -> the ids of the objects whose
// updates did, and of those whose updates did not (the filters cut).
struct SentUpdates {
   std::map<std::string, std::set<std::string>> objects;
   std::map<std::string, std::set<std::string>> left;
   std::set<std::string> cut;
};

// Whether a filter's object is served before the others.
using FirstFn = std::function<bool(const std::string& filter, const std::string& object)>;

// Keeps max object updates of set: those first (when given) says come first,
// then the others in filter order; kept updates stay in their order. The ids
// of those kept and cut, and the filters cut. True when some were cut.
bool TruncateUpdates(Core::PropertyCollector::UpdateSet* set, size_t max, SentUpdates& sent,
                     const FirstFn& first = nullptr);

// Paths the runtime cannot read soundly (a member of a property, "a.b");
// the first such path of the spec, or "".
std::string FindNestedPath(FilterSpec* spec);

// What a filter must read again for a change log.
struct FilterPlan {
   enum class Kind { kNothing, kReread, kFull } kind = Kind::kNothing;
   // kReread: reported objects and their changed selected paths
   std::vector<std::pair<Kelvo::Ref<MoRef>, std::vector<std::string>>> rereads;
   // kReread: objects owed by a truncated answer, to read whole, and whether
   // the filter still reaches each (one it does not leaves unread)
   std::vector<std::pair<Kelvo::Ref<MoRef>, bool>> owed;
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
// their object's values. A failed read marks the snapshot failed and ends it.
FilterSnapshot TakeSnapshot(const std::string& id, FilterSpec* spec, const LookupFn& lookup, const ReadFn& read);

// What a plan reads (kNothing: nothing): a full snapshot, or the changed
// properties of its objects read again and its owed objects read whole, as a
// full snapshot would read them (absent when not found or hidden; one the
// filter no longer reaches is absent unread). A full snapshot after all when
// a changed object is gone or hidden now. A failed read ends it.
FilterSnapshot ReadPlan(const std::string& id, FilterSpec* spec, const FilterPlan& plan, const LookupFn& lookup,
                        const ReadFn& read);

// Owed objects a collect reads at most (no limit).
constexpr size_t kAnyOwed = std::numeric_limits<size_t>::max();

// Objects whose updates a truncated answer left out, in the order they were
// left out (one left out again keeps its place).
class OwedObjects {
public:
   bool IsEmpty() const { return _byId.empty(); }
   bool Has(const std::string& id) const { return _byId.count(id) != 0; }
   void Add(const std::string& id, Kelvo::Ref<MoRef> ref);
   void Erase(const std::string& id);
   void Clear();
   // place -> object
   const std::map<uint64_t, Kelvo::Ref<MoRef>>& InOrder() const { return _order; }

private:
   std::map<std::string, uint64_t> _byId;
   std::map<uint64_t, Kelvo::Ref<MoRef>> _order;
   uint64_t _next = 0;
};

// The filters of a session and what each reported. With an index, it keeps
// there the objects each filter reached in its last full snapshot (none
// while the filter's next snapshot is full: that reads them anyway).
class CollectorState {
public:
   CollectorState(ChangeIndex* index = nullptr, ChangeIndex::Owner owner = nullptr) : _index(index), _owner(owner) {}
   CollectorState(const CollectorState&) = delete;
   CollectorState& operator=(const CollectorState&) = delete;
   // Takes the filters out of the index (the session ends).
   void Detach();

   void AddFilter(const std::string& id, Kelvo::Ref<FilterSpec> spec);
   bool RemoveFilter(const std::string& id);
   size_t GetFilterCount() const { return _filters.size(); }
   // Whether a filter has to take a full snapshot (new, or stale).
   bool HasNewFilter() const;
   // Whether a filter (but those besides) owes objects updates a truncated
   // answer left out, or its whole report (new or restarted, or a read
   // failed while it owed).
   bool HasOwed(const std::set<std::string>& besides = {}) const;
   bool IsOwed(const std::string& id, const std::string& objectId) const;
   // The filter's next plan is a full snapshot (its last one failed); what
   // it owed stays owed until that snapshot is committed.
   void MarkStale(const std::string& id);
   // Forgets what every filter reported: the next diff enters every object.
   void Restart();
   std::vector<std::pair<std::string, Kelvo::Ref<FilterSpec>>> GetFilters() const;
   // Nothing when the changes touch no object the filter reached and it owes
   // nothing; a full snapshot when one changed a path its traversal read (or
   // any path), or the filter has not taken one yet; otherwise the changed
   // selected paths of objects it does not owe, and at most owedBudget of the
   // objects it owes (taken from the budget), to read whole.
   FilterPlan Plan(const std::string& id, const ChangeLog& changes, size_t& owedBudget) const;
   // The updates of snapshots (of filters still present) against what they
   // reported; none when nothing changed. Changes nothing: Commit makes the
   // snapshots what the filters reported.
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> Diff(const std::vector<FilterSnapshot>& snapshots) const;
   // sent: what of their diff goes out (null: all of it). A filter whose
   // updates were not all sent keeps what it reported of the others and owes
   // them: its next plans read them whole, before other changes go out.
   void Commit(const std::vector<FilterSnapshot>& snapshots, const SentUpdates* sent = nullptr);

private:
   struct Filter {
      Kelvo::Ref<FilterSpec> spec;
      std::map<std::string, ObjectSnapshot> reported;
      std::map<std::string, std::set<std::string>> visited;
      // the objects the last full snapshot found
      std::set<std::string> members;
      // objects whose updates a truncated answer left out
      OwedObjects owed;
      // owes a full report: none committed since it was made or restarted,
      // or owed objects were dropped for a full snapshot not committed yet
      bool owesAll = true;
      bool snapshotted = false;
   };
   static void CommitSent(Filter& filter, const FilterSnapshot& snapshot, const SentUpdates& sent);
   void Unsnapshot(const std::string& id, Filter& filter);
   void Index(const std::string& id, const Filter& filter);
   ChangeIndex* _index;
   ChangeIndex::Owner _owner;
   std::map<std::string, Filter> _filters;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
