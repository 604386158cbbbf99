/*
 * Builds per-filter snapshots of managed objects and their selected properties, and turns them
 * into enter, modify and leave updates. TakeSnapshot follows a filter spec's object specs and
 * traversal specs through the caller's lookup and read functions. CollectorState::Plan compares a
 * change log with what a filter last visited and reported, and chooses a full snapshot or a reread
 * of changed paths and owed objects; ReadPlan carries that choice out. Diff compares the snapshots
 * with each filter's reported state to build an UpdateSet. TruncateUpdates can cap that set and
 * record what was sent and left out. Commit then stores the snapshots as the reported state, and
 * left-out objects become owed and are read whole later.
 */
#include "PropertyCollectorState.h"

#include <set>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

using Kelvo::Ref;
using Ovrel::Core::PropertyCollector;

namespace Ovrel {
namespace PropcollDetail {

namespace {

// Traverse returns once depth reaches this, so at most eight nested selection sets below an object
// spec are followed, even when specs refer back to each other.
const int kMaxTraversalDepth = 8;

// Returns the named member only when it is a property; a type that is not a ManagedObjectType, an
// unknown name or an ordinary method gives null, which callers treat as nothing to read.
ManagedMethod* PropertyMethod(ManagedObject* object, const std::string& path) {
   auto* type = dynamic_cast<ManagedObjectType*>(object->_GetType());
   ManagedMethod* method = type ? type->GetMethod(path) : nullptr;
   return method && method->IsProperty() ? method : nullptr;
}

// Within each type the properties sit at the indices just after its methods: with 3 methods and 2
// properties, indices 3 and 4 are read. The derived type's names come before its bases'; a null
// type gives an empty list.
std::vector<std::string> AllProperties(ManagedObjectType* type) {
   std::vector<std::string> names;
   for (ManagedObjectType* t = type; t; t = dynamic_cast<ManagedObjectType*>(t->GetBase()))
      for (int i = t->GetMethodCount(); i < t->GetMethodCount() + t->GetPropertyCount(); ++i)
         if (ManagedMethod* m = t->GetMethodAt(i)) names.push_back(m->GetName());
   return names;
}

// An unknown type name gives false, so the spec naming it is skipped.
bool IsOfType(ManagedObject* object, const std::string& typeName) {
   Type* wanted = TypeMap::Get().GetTypeNoLock(typeName);
   Type* type = object->_GetType();
   return wanted && type && type->IsA(wanted);
}

// Fills one FilterSnapshot for one spec. Its hidden set lasts only as long as this object, and
// each caller builds a fresh one per call.
class Snapshotter {
public:
   Snapshotter(FilterSpec* spec, const LookupFn& lookup, const ReadFn& read, FilterSnapshot& out)
      : _spec(spec), _lookup(lookup), _read(read), _out(out) {}

   // Stops at the first failed read and keeps what was gathered up to then.
   void Run() {
      if (!_spec->objectSet) return;
      for (const auto& element : _spec->objectSet->GetElements()) {
         if (_out.failed) return;
         auto* objectSpec = static_cast<PropertyCollector::ObjectSpec*>(element.get());
         if (!objectSpec || !objectSpec->obj) continue;
         // operator[] makes an empty path set, so the object counts as visited even when lookup
         // fails, and Plan can still match a later change to it.
         _out.visited[objectSpec->obj->GetId()];
         Ref<ManagedObject> object = _lookup(objectSpec->obj.get());
         if (!object) continue;
         // A skipped object is left out of the results, but its traversals still run.
         if (!(objectSpec->skip.IsSet() && objectSpec->skip.GetValue())) Add(objectSpec->obj.get(), object.get());
         Traverse(object.get(), objectSpec->selectSet.get(), 0);
      }
   }

   // Adds one object with its selected properties and does not traverse from it; an object that is
   // not found or is already in the snapshot is left alone.
   void AddWhole(MoRef* ref) {
      Ref<ManagedObject> object = _lookup(ref);
      if (object) Add(ref, object.get());
   }

private:
   void Traverse(ManagedObject* object, DataArray<PropertyCollector::SelectionSpec>* selections, int depth) {
      if (!selections || depth >= kMaxTraversalDepth) return;
      for (const auto& element : selections->GetElements()) {
         if (_out.failed) return;
         auto* traversal = dynamic_cast<PropertyCollector::TraversalSpec*>(element.get());
         // Only TraversalSpecs are followed. An object that has a hidden property is not traversed
         // further.
         if (!traversal || !IsOfType(object, traversal->type) || _hidden.count(object)) continue;
         // Recording the path lets Plan treat a later change to this property as structural.
         _out.visited[object->_GetRef()->GetId()].insert(traversal->path);
         // A hidden or absent property yields a null value and so no references to follow.
         Ref<Any> value = Read(object, traversal->path).value;
         std::vector<Ref<MoRef>> refs;
         // A single reference or an array of references is followed; any other value type reaches
         // nothing.
         if (auto* ref = dynamic_cast<MoRef*>(value.get())) refs.emplace_back(ref);
         if (auto* array = dynamic_cast<DataArray<MoRef>*>(value.get()))
            for (const auto& r : array->GetElements()) refs.emplace_back(static_cast<MoRef*>(r.get()));
         for (const auto& ref : refs) {
            if (_out.failed) return;
            if (!ref) continue;
            // The target is recorded as visited even when lookup then fails.
            _out.visited[ref->GetId()];
            Ref<ManagedObject> target = _lookup(ref.get());
            if (!target) continue;
            if (!(traversal->skip.IsSet() && traversal->skip.GetValue())) Add(ref.get(), target.get());
            // Recursion uses this traversal's own selection set, and a skipped target is still
            // traversed.
            Traverse(target.get(), traversal->selectSet.get(), depth + 1);
         }
      }
   }

   // A property the caller may not read gives no value; after a failed
   // read, none is read.
   PropertyRead Read(ManagedObject* object, const std::string& path) {
      // A path that is not a property, or any read after a failure, gives a default PropertyRead
      // and calls nothing.
      ManagedMethod* method = PropertyMethod(object, path);
      if (!method || _out.failed) return PropertyRead();
      PropertyRead read = _read(object, object->_GetRef(), method);
      // A hidden property hides the whole object: Add drops it, and Traverse no longer follows it.
      if (read.kind == PropertyRead::Kind::kHidden) _hidden.insert(object);
      // Only the first failure is kept in the output.
      if (read.kind == PropertyRead::Kind::kFailed && !_out.failed) {
         _out.failed = true;
         _out.failure = read.failure;
      }
      return read;
   }

   // Deduplicating by id means an object reached by several routes is read once.
   void Add(MoRef* ref, ManagedObject* object) {
      if (_out.objects.count(ref->GetId()) || _hidden.count(object)) return;
      ObjectSnapshot snapshot;
      snapshot.ref = ref;
      if (_spec->propSet) Select(object, snapshot);
      // Select may find a hidden property partway through; the object is then discarded, not
      // stored half-read.
      if (!_hidden.count(object)) _out.objects[ref->GetId()] = std::move(snapshot);
   }

   // Every PropertySpec whose type matches adds paths, and all=true takes precedence over pathSet.
   // A path named by two specs is listed and read twice.
   void Select(ManagedObject* object, ObjectSnapshot& snapshot) {
      for (const auto& element : _spec->propSet->GetElements()) {
         auto* propertySpec = static_cast<PropertyCollector::PropertySpec*>(element.get());
         if (!propertySpec || !IsOfType(object, propertySpec->type)) continue;
         std::vector<std::string> paths;
         if (propertySpec->all.IsSet() && propertySpec->all.GetValue())
            paths = AllProperties(dynamic_cast<ManagedObjectType*>(object->_GetType()));
         else if (propertySpec->pathSet)
            paths = propertySpec->pathSet->GetValues();
         for (const std::string& path : paths) {
            if (_out.failed) return;
            // Paths go into selected before they are read, so selected lists what was asked for
            // even when no value comes back; Plan rereads from this list.
            snapshot.selected.push_back(path);
            PropertyRead read = Read(object, path);
            // Stops reading; Add then sees the object in _hidden and drops it.
            if (read.kind == PropertyRead::Kind::kHidden) return;
            if (read.kind == PropertyRead::Kind::kValue) snapshot.values[path] = read.value;
         }
      }
   }

   FilterSpec* _spec;
   // These references point at the caller's arguments; each Snapshotter is a temporary inside one
   // call, so they stay valid.
   const LookupFn& _lookup;
   const ReadFn& _read;
   FilterSnapshot& _out;
   // Objects found to have a hidden property during this Snapshotter's life.
   std::set<ManagedObject*> _hidden;
};

// Builds an assign-op change that sets one path to the given value.
Ref<PropertyCollector::PropertyChange> Assign(const std::string& path, Any* value) {
   Ref<PropertyCollector::PropertyChange> change(new PropertyCollector::PropertyChange());
   change->name = path;
   change->op = PropertyCollector::PropertyChange::Op::assign;
   change->val = value;
   return change;
}

Ref<PropertyCollector::ObjectUpdate> Update(PropertyCollector::ObjectUpdate::Kind kind, MoRef* ref) {
   Ref<PropertyCollector::ObjectUpdate> update(new PropertyCollector::ObjectUpdate());
   update->kind = kind;
   update->obj = ref;
   return update;
}

}  // namespace

// A null spec gives a snapshot with only its id set.
FilterSnapshot TakeSnapshot(const std::string& id, FilterSpec* spec, const LookupFn& lookup, const ReadFn& read) {
   FilterSnapshot snapshot;
   snapshot.id = id;
   if (spec) Snapshotter(spec, lookup, read, snapshot).Run();
   return snapshot;
}

namespace {

// False when a changed object is gone or hidden now.
bool Reread(FilterSpec* spec, const FilterPlan& plan, const LookupFn& lookup, const ReadFn& read,
            FilterSnapshot& out) {
   // Partial marks that only the objects listed here changed. Owed objects go first, and each id
   // goes into whole even when it was not reached. A failed read returns true so the snapshot
   // carrying the failure is used as it is.
   out.partial = true;
   for (const auto& [ref, reached] : plan.owed) {
      out.whole.insert(ref->GetId());
      // Reached means the object was a member of the last full snapshot; one that is not reached
      // stays absent, so Diff reports it as leaving.
      if (reached && spec) Snapshotter(spec, lookup, read, out).AddWhole(ref.get());
      if (out.failed) return true;
   }
   for (const auto& [ref, paths] : plan.rereads) {
      Ref<ManagedObject> object = lookup(ref.get());
      // False makes ReadPlan discard this snapshot and take a full one.
      if (!object) return false;
      // The entry holds only the reread paths; Commit merges them into the reported values.
      ObjectSnapshot& snapshot = out.objects[ref->GetId()];
      snapshot.ref = ref;
      for (const std::string& path : paths) {
         ManagedMethod* method = PropertyMethod(object.get(), path);
         if (!method) continue;
         PropertyRead value = read(object.get(), object->_GetRef(), method);
         // A hidden property also makes ReadPlan fall back to a full snapshot.
         if (value.kind == PropertyRead::Kind::kHidden) return false;
         if (value.kind == PropertyRead::Kind::kValue) snapshot.values[path] = value.value;
         if (value.kind == PropertyRead::Kind::kFailed) {
            out.failed = true;
            out.failure = value.failure;
            return true;
         }
      }
   }
   return true;
}

}  // namespace

FilterSnapshot ReadPlan(const std::string& id, FilterSpec* spec, const FilterPlan& plan, const LookupFn& lookup,
                        const ReadFn& read) {
   FilterSnapshot snapshot;
   snapshot.id = id;
   // No reads are done, and only the id is set.
   if (plan.kind == FilterPlan::Kind::kNothing) return snapshot;
   if (plan.kind == FilterPlan::Kind::kReread && Reread(spec, plan, lookup, read, snapshot)) return snapshot;
   // Reached for a full plan, or when Reread returned false; the partly filled snapshot is dropped
   // and a fresh one is taken.
   return TakeSnapshot(id, spec, lookup, read);
}

// Removes every filter's entry from the index before letting it go; later Index and Unsnapshot
// calls do nothing until an index is set again.
void CollectorState::Detach() {
   if (_index)
      for (const auto& [id, filter] : _filters) _index->Remove(id);
   _index = nullptr;
}

// For an existing id only the spec changes; its snapshot, reported values and owed objects stay.
void CollectorState::AddFilter(const std::string& id, Ref<FilterSpec> spec) { _filters[id].spec = std::move(spec); }

bool CollectorState::RemoveFilter(const std::string& id) {
   // The index removal happens even when the id is unknown, in which case the method returns
   // false.
   if (_index) _index->Remove(id);
   return _filters.erase(id) != 0;
}

// Clearing reported makes the next Diff report every object as entering; Unsnapshot makes the next
// Plan a full one.
void CollectorState::Restart() {
   for (auto& [id, filter] : _filters) {
      filter.reported.clear();
      filter.owesAll = true;
      Unsnapshot(id, filter);
   }
}

// With snapshotted false, the next Plan returns kFull; the index forgets the filter until a full
// snapshot is committed.
void CollectorState::Unsnapshot(const std::string& id, Filter& filter) {
   filter.snapshotted = false;
   filter.owed.Clear();
   if (_index) _index->Remove(id);
}

// Registers every visited object id under this owner, including those whose lookup failed.
void CollectorState::Index(const std::string& id, const Filter& filter) {
   if (!_index) return;
   std::vector<std::string> objects;
   objects.reserve(filter.visited.size());
   for (const auto& [object, paths] : filter.visited) objects.push_back(object);
   _index->Set(id, _owner, std::move(objects));
}

bool CollectorState::HasNewFilter() const {
   for (const auto& [id, filter] : _filters)
      if (!filter.snapshotted) return true;
   return false;
}

// Filters named in besides are ignored.
bool CollectorState::HasOwed(const std::set<std::string>& besides) const {
   for (const auto& [id, filter] : _filters)
      if ((filter.owesAll || !filter.owed.IsEmpty()) && !besides.count(id)) return true;
   return false;
}

bool CollectorState::IsOwed(const std::string& id, const std::string& objectId) const {
   auto found = _filters.find(id);
   return found != _filters.end() && found->second.owed.Has(objectId);
}

void CollectorState::MarkStale(const std::string& id) {
   auto found = _filters.find(id);
   if (found == _filters.end()) return;
   Filter& filter = found->second;
   // Owed objects are folded into owesAll before Unsnapshot clears them, so HasOwed still reports
   // the filter until a full snapshot is committed.
   filter.owesAll = filter.owesAll || !filter.owed.IsEmpty();
   Unsnapshot(id, filter);
}

// owedBudget is a reference shared across calls; each owed object planned uses one unit unless it
// is kAnyOwed. An unknown id returns the plan unchanged.
FilterPlan CollectorState::Plan(const std::string& id, const ChangeLog& changes, size_t& owedBudget) const {
   FilterPlan plan;
   auto found = _filters.find(id);
   if (found == _filters.end()) return plan;
   const Filter& filter = found->second;
   if (!filter.snapshotted) {
      plan.kind = FilterPlan::Kind::kFull;
      return plan;
   }
   for (const auto& [objectId, paths] : changes) {
      auto visited = filter.visited.find(objectId);
      if (visited == filter.visited.end()) continue;
      // An empty path set, or a change to a property this filter traversed through, can change
      // which objects are reached, so the whole filter is redone and the budget is left untouched.
      bool structural = paths.empty();
      for (const std::string& path : paths) structural = structural || visited->second.count(path) != 0;
      if (structural) {
         plan.kind = FilterPlan::Kind::kFull;
         plan.rereads.clear();
         return plan;
      }
      // an owed object is read whole when its turn comes
      if (filter.owed.Has(objectId)) continue;
      // Only objects already reported are reread, and only the changed paths they selected.
      // Example: selected {name, config} and changed {name, host} reread {name}.
      auto reported = filter.reported.find(objectId);
      if (reported == filter.reported.end()) continue;
      std::vector<std::string> reread;
      for (const std::string& path : reported->second.selected)
         if (paths.count(path)) reread.push_back(path);
      if (!reread.empty()) plan.rereads.emplace_back(reported->second.ref, std::move(reread));
   }
   // Owed objects come in the order they were first owed, and a budget of zero stops taking more.
   for (const auto& [place, ref] : filter.owed.InOrder()) {
      if (owedBudget == 0) break;
      // The flag records whether the last full snapshot held the object; Reread reads only those.
      plan.owed.emplace_back(ref, filter.members.count(ref->GetId()) != 0);
      if (owedBudget != kAnyOwed) --owedBudget;
   }
   // Otherwise the plan keeps its default kind.
   if (!plan.rereads.empty() || !plan.owed.empty()) plan.kind = FilterPlan::Kind::kReread;
   return plan;
}

std::vector<std::pair<std::string, Ref<FilterSpec>>> CollectorState::GetFilters() const {
   std::vector<std::pair<std::string, Ref<FilterSpec>>> filters;
   for (const auto& [id, filter] : _filters) filters.emplace_back(id, filter.spec);
   return filters;
}

// Returns a null Ref when no snapshot yields any update.
Ref<PropertyCollector::UpdateSet> CollectorState::Diff(const std::vector<FilterSnapshot>& snapshots) const {
   using Kind = PropertyCollector::ObjectUpdate::Kind;
   Ref<PropertyCollector::UpdateSet> set;
   for (const FilterSnapshot& snapshot : snapshots) {
      auto found = _filters.find(snapshot.id);
      if (found == _filters.end()) continue;
      const Filter& filter = found->second;
      Ref<DataArray<PropertyCollector::ObjectUpdate>> updates(new DataArray<PropertyCollector::ObjectUpdate>());
      for (const auto& [id, now] : snapshot.objects) {
         auto before = filter.reported.find(id);
         Ref<PropertyCollector::ObjectUpdate> update;
         // True for an object from a partial read that was not read whole.
         const bool partial = snapshot.partial && !snapshot.whole.count(id);
         if (before == filter.reported.end()) {
            // A partial reread of an object never reported is not announced as entering; Commit
            // drops it too.
            if (partial) continue;
            update = Update(Kind::enter, now.ref.get());
            // Entering lists only non-null values.
            for (const auto& [path, value] : now.values)
               if (value) update->GetChangeSet()->Append(Assign(path, value.get()).get());
         } else {
            // Only paths present now are compared, so a path missing from now gives no change.
            // Example: reported name "a" and now "b" gives one modify assigning "b".
            for (const auto& [path, value] : now.values) {
               auto old = before->second.values.find(path);
               // a partial read compares with an unset value where none was reported
               if (old == before->second.values.end() ? partial && AreEqualAnys(nullptr, value.get())
                                                      : AreEqualAnys(old->second.get(), value.get()))
                  continue;
               if (!update) update = Update(Kind::modify, now.ref.get());
               update->GetChangeSet()->Append(Assign(path, value.get()).get());
            }
         }
         if (update) updates->Append(update.get());
      }
      // After a full snapshot, every reported object that is absent now leaves.
      if (!snapshot.partial)
         for (const auto& [id, old] : filter.reported)
            if (!snapshot.objects.count(id)) updates->Append(Update(Kind::leave, old.ref.get()).get());
      // In a partial snapshot, an object read whole and not found leaves.
      for (const std::string& id : snapshot.whole) {
         auto old = filter.reported.find(id);
         if (old != filter.reported.end() && !snapshot.objects.count(id))
            updates->Append(Update(Kind::leave, old->second.ref.get()).get());
      }
      // Filters with no updates are left out of the set, which is created only when the first one
      // is needed.
      if (updates->GetCollectionLength() == 0) continue;
      if (!set) set = new PropertyCollector::UpdateSet();
      Ref<PropertyCollector::FilterUpdate> filterUpdate(new PropertyCollector::FilterUpdate());
      // The filter is named by a PropertyCollector reference carrying the filter id.
      filterUpdate->filter = MakeMoRef(GetMoType<Core::PropertyCollector>(), snapshot.id);
      filterUpdate->objectSet = updates;
      set->GetFilterSet()->Append(filterUpdate.get());
   }
   return set;
}

void OwedObjects::Add(const std::string& id, Ref<MoRef> ref) {
   // A duplicate id keeps its first place. _order is keyed by an ever-growing counter, which gives
   // InOrder the order of first insertion; Clear does not reset the counter.
   if (!_byId.emplace(id, _next).second) return;
   _order.emplace(_next++, std::move(ref));
}

// An unknown id is ignored.
void OwedObjects::Erase(const std::string& id) {
   auto found = _byId.find(id);
   if (found == _byId.end()) return;
   _order.erase(found->second);
   _byId.erase(found);
}

void OwedObjects::Clear() {
   _byId.clear();
   _order.clear();
}

// Only a full snapshot replaces visited and members, clears owesAll and reindexes.
void CollectorState::Commit(const std::vector<FilterSnapshot>& snapshots, const SentUpdates* sent) {
   for (const FilterSnapshot& snapshot : snapshots) {
      auto found = _filters.find(snapshot.id);
      if (found == _filters.end()) continue;
      Filter& filter = found->second;
      if (!snapshot.partial) {
         filter.visited = snapshot.visited;
         filter.members.clear();
         for (const auto& [id, now] : snapshot.objects) filter.members.insert(filter.members.end(), id);
         filter.snapshotted = true;
         filter.owesAll = false;
         Index(snapshot.id, filter);
      }
      // When truncation cut this filter, only the updates actually sent change its reported state.
      if (sent && sent->cut.count(snapshot.id)) {
         CommitSent(filter, snapshot, *sent);
         continue;
      }
      if (!snapshot.partial) {
         filter.owed.Clear();
         filter.reported = snapshot.objects;
         continue;
      }
      // Objects read whole are owed no more.
      for (const std::string& id : snapshot.whole) filter.owed.Erase(id);
      for (const auto& [id, now] : snapshot.objects) {
         if (snapshot.whole.count(id)) {
            filter.reported[id] = now;
            continue;
         }
         auto before = filter.reported.find(id);
         // An object that was never reported is not stored from a partial read, matching Diff,
         // which did not announce it.
         if (before == filter.reported.end()) continue;
         // Merges the reread paths and keeps the other reported values.
         for (const auto& [path, value] : now.values) before->second.values[path] = value;
      }
      for (const std::string& id : snapshot.whole)
         if (!snapshot.objects.count(id)) filter.reported.erase(id);
   }
}

void CollectorState::CommitSent(Filter& filter, const FilterSnapshot& snapshot, const SentUpdates& sent) {
   // Empty set used for filters that have no entry in the sent maps.
   static const std::set<std::string> kNone;
   auto sentIds = sent.objects.find(snapshot.id);
   auto leftIds = sent.left.find(snapshot.id);
   const std::set<std::string>& sentNow = sentIds == sent.objects.end() ? kNone : sentIds->second;
   const std::set<std::string>& left = leftIds == sent.left.end() ? kNone : leftIds->second;
   // owed objects read now and not left out again are owed no more
   std::vector<std::string> paid;
   for (const auto& [place, ref] : filter.owed.InOrder())
      if (!left.count(ref->GetId()) && (!snapshot.partial || snapshot.whole.count(ref->GetId())))
         paid.push_back(ref->GetId());
   for (const std::string& id : paid) filter.owed.Erase(id);
   for (const std::string& id : sentNow) {
      filter.owed.Erase(id);
      auto now = snapshot.objects.find(id);
      // Every object of a full snapshot counts as read whole.
      const bool whole = !snapshot.partial || snapshot.whole.count(id);
      if (now == snapshot.objects.end()) {
         // A leave was sent for it, so it is forgotten.
         if (whole) filter.reported.erase(id);
      } else if (whole) {
         filter.reported[id] = now->second;
      } else {
         auto before = filter.reported.find(id);
         if (before != filter.reported.end())
            for (const auto& [path, value] : now->second.values) before->second.values[path] = value;
      }
   }
   // the updates left out are owed: read whole, and sent first, from now on
   for (const std::string& id : left) {
      auto now = snapshot.objects.find(id);
      auto before = filter.reported.find(id);
      Ref<MoRef> ref = now != snapshot.objects.end() ? now->second.ref
                       : before != filter.reported.end() ? before->second.ref
                                                         : Ref<MoRef>();
      // An id that is still owed keeps its earlier place, because Add ignores duplicates.
      if (ref) filter.owed.Add(id, ref);
   }
}

// Keeps at most max object updates. Updates that first picks are kept before the others. Example:
// max 2, filter A with a1, a2 and filter B with b1 picked first: b1 and a1 are kept, and a2 is
// recorded in left for A and cut. A max of 0 cuts everything.
bool TruncateUpdates(PropertyCollector::UpdateSet* set, size_t max, SentUpdates& sent, const FirstFn& first) {
   if (!set || !set->filterSet) return false;
   using Update = PropertyCollector::ObjectUpdate;
   std::set<const Update*> kept;
   // those served first, then the others, in filter order
   for (int pass = first ? 0 : 1; pass < 2; ++pass)
      for (const auto& element : set->filterSet->GetElements()) {
         auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(element.get());
         const std::string& filter = filterUpdate->filter->GetId();
         for (const auto& o : filterUpdate->GetObjectSet()->GetElements()) {
            if (kept.size() == max) break;
            auto* update = static_cast<const Update*>(o.get());
            if (pass == 0 && !first(filter, update->obj->GetId())) continue;
            // kept is a set, so the second pass does not count an update again when it reaches it
            // a second time.
            kept.insert(update);
         }
      }
   bool cut = false;
   Ref<DataArray<PropertyCollector::FilterUpdate>> filters(new DataArray<PropertyCollector::FilterUpdate>());
   for (const auto& element : set->filterSet->GetElements()) {
      auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(element.get());
      const std::string& filter = filterUpdate->filter->GetId();
      Ref<DataArray<Update>> objects(new DataArray<Update>());
      for (const auto& o : filterUpdate->GetObjectSet()->GetElements()) {
         auto* update = static_cast<Update*>(o.get());
         if (!kept.count(update)) {
            cut = true;
            sent.cut.insert(filter);
            // Left-out ids become owed objects in CommitSent.
            sent.left[filter].insert(update->obj->GetId());
            continue;
         }
         objects->Append(update);
         sent.objects[filter].insert(update->obj->GetId());
      }
      // A filter with nothing kept is dropped from the set.
      if (objects->GetCollectionLength() == 0) continue;
      filterUpdate->objectSet = objects;
      filters->Append(filterUpdate);
   }
   // sent is only added to here and never cleared; true means at least one update was left out.
   set->filterSet = filters;
   return cut;
}

// Returns the first property path that contains a dot, or else the first such traversal path; a
// null spec or no match gives an empty string.
std::string FindNestedPath(FilterSpec* spec) {
   if (!spec) return std::string();
   if (spec->propSet)
      for (const auto& element : spec->propSet->GetElements()) {
         auto* property = static_cast<PropertyCollector::PropertySpec*>(element.get());
         if (property && property->pathSet)
            for (const std::string& path : property->pathSet->GetValues())
               if (path.find('.') != std::string::npos) return path;
      }
   std::vector<DataArray<PropertyCollector::SelectionSpec>*> selections;
   if (spec->objectSet)
      for (const auto& element : spec->objectSet->GetElements())
         if (auto* object = static_cast<PropertyCollector::ObjectSpec*>(element.get()))
            selections.push_back(object->selectSet.get());
   // traversal paths, breadth first (a spec's selections are a tree)
   for (size_t i = 0; i < selections.size() && i < 10000; ++i) {
      if (!selections[i]) continue;
      for (const auto& element : selections[i]->GetElements()) {
         auto* traversal = dynamic_cast<PropertyCollector::TraversalSpec*>(element.get());
         if (!traversal) continue;
         if (traversal->path.find('.') != std::string::npos) return traversal->path;
         selections.push_back(traversal->selectSet.get());
      }
   }
   return std::string();
}

}  // namespace PropcollDetail
}  // namespace Ovrel
