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

const int kMaxTraversalDepth = 8;

ManagedMethod* PropertyMethod(ManagedObject* object, const std::string& path) {
   auto* type = dynamic_cast<ManagedObjectType*>(object->_GetType());
   ManagedMethod* method = type ? type->GetMethod(path) : nullptr;
   return method && method->IsProperty() ? method : nullptr;
}

std::vector<std::string> AllProperties(ManagedObjectType* type) {
   std::vector<std::string> names;
   for (ManagedObjectType* t = type; t; t = dynamic_cast<ManagedObjectType*>(t->GetBase()))
      for (int i = t->GetMethodCount(); i < t->GetMethodCount() + t->GetPropertyCount(); ++i)
         if (ManagedMethod* m = t->GetMethodAt(i)) names.push_back(m->GetName());
   return names;
}

bool IsOfType(ManagedObject* object, const std::string& typeName) {
   Type* wanted = TypeMap::Get().GetTypeNoLock(typeName);
   Type* type = object->_GetType();
   return wanted && type && type->IsA(wanted);
}

class Snapshotter {
public:
   Snapshotter(FilterSpec* spec, const LookupFn& lookup, const ReadFn& read, FilterSnapshot& out)
      : _spec(spec), _lookup(lookup), _read(read), _out(out) {}

   void Run() {
      if (!_spec->objectSet) return;
      for (const auto& element : _spec->objectSet->GetElements()) {
         auto* objectSpec = static_cast<PropertyCollector::ObjectSpec*>(element.get());
         if (!objectSpec || !objectSpec->obj) continue;
         _out.visited[objectSpec->obj->GetId()];
         Ref<ManagedObject> object = _lookup(objectSpec->obj.get());
         if (!object) continue;
         if (!(objectSpec->skip.IsSet() && objectSpec->skip.GetValue())) Add(objectSpec->obj.get(), object.get());
         Traverse(object.get(), objectSpec->selectSet.get(), 0);
      }
   }

private:
   void Traverse(ManagedObject* object, DataArray<PropertyCollector::SelectionSpec>* selections, int depth) {
      if (!selections || depth >= kMaxTraversalDepth) return;
      for (const auto& element : selections->GetElements()) {
         auto* traversal = dynamic_cast<PropertyCollector::TraversalSpec*>(element.get());
         if (!traversal || !IsOfType(object, traversal->type) || _hidden.count(object)) continue;
         _out.visited[object->_GetRef()->GetId()].insert(traversal->path);
         Ref<Any> value = Read(object, traversal->path).value;
         std::vector<Ref<MoRef>> refs;
         if (auto* ref = dynamic_cast<MoRef*>(value.get())) refs.emplace_back(ref);
         if (auto* array = dynamic_cast<DataArray<MoRef>*>(value.get()))
            for (const auto& r : array->GetElements()) refs.emplace_back(static_cast<MoRef*>(r.get()));
         for (const auto& ref : refs) {
            if (!ref) continue;
            _out.visited[ref->GetId()];
            Ref<ManagedObject> target = _lookup(ref.get());
            if (!target) continue;
            if (!(traversal->skip.IsSet() && traversal->skip.GetValue())) Add(ref.get(), target.get());
            Traverse(target.get(), traversal->selectSet.get(), depth + 1);
         }
      }
   }

   // A property the caller may not read gives no value.
   PropertyRead Read(ManagedObject* object, const std::string& path) {
      ManagedMethod* method = PropertyMethod(object, path);
      if (!method) return PropertyRead();
      PropertyRead read = _read(object, object->_GetRef(), method);
      if (read.kind == PropertyRead::Kind::kHidden) _hidden.insert(object);
      if (read.kind == PropertyRead::Kind::kFailed && !_out.failed) {
         _out.failed = true;
         _out.failure = read.failure;
      }
      return read;
   }

   void Add(MoRef* ref, ManagedObject* object) {
      if (_out.objects.count(ref->GetId()) || _hidden.count(object)) return;
      ObjectSnapshot snapshot;
      snapshot.ref = ref;
      if (_spec->propSet) Select(object, snapshot);
      if (!_hidden.count(object)) _out.objects[ref->GetId()] = std::move(snapshot);
   }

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
            snapshot.selected.push_back(path);
            PropertyRead read = Read(object, path);
            if (read.kind == PropertyRead::Kind::kHidden) return;
            if (read.kind == PropertyRead::Kind::kValue) snapshot.values[path] = read.value;
         }
      }
   }

   FilterSpec* _spec;
   const LookupFn& _lookup;
   const ReadFn& _read;
   FilterSnapshot& _out;
   std::set<ManagedObject*> _hidden;
};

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

FilterSnapshot TakeSnapshot(const std::string& id, FilterSpec* spec, const LookupFn& lookup, const ReadFn& read) {
   FilterSnapshot snapshot;
   snapshot.id = id;
   if (spec) Snapshotter(spec, lookup, read, snapshot).Run();
   return snapshot;
}

void CollectorState::AddFilter(const std::string& id, Ref<FilterSpec> spec) { _filters[id].spec = std::move(spec); }

bool CollectorState::RemoveFilter(const std::string& id) { return _filters.erase(id) != 0; }

void CollectorState::Restart() {
   for (auto& [id, filter] : _filters) {
      filter.reported.clear();
      filter.snapshotted = false;
   }
}

bool CollectorState::Reaches(const std::string& objectId) const {
   for (const auto& [id, filter] : _filters)
      if (!filter.snapshotted || filter.visited.count(objectId)) return true;
   return false;
}

bool CollectorState::HasNewFilter() const {
   for (const auto& [id, filter] : _filters)
      if (!filter.snapshotted) return true;
   return false;
}

void CollectorState::MarkStale(const std::string& id) {
   auto found = _filters.find(id);
   if (found != _filters.end()) found->second.snapshotted = false;
}

FilterPlan CollectorState::Plan(const std::string& id, const ChangeLog& changes) const {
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
      bool structural = paths.empty();
      for (const std::string& path : paths) structural = structural || visited->second.count(path) != 0;
      if (structural) {
         plan.kind = FilterPlan::Kind::kFull;
         plan.rereads.clear();
         return plan;
      }
      auto reported = filter.reported.find(objectId);
      if (reported == filter.reported.end()) continue;
      std::vector<std::string> reread;
      for (const std::string& path : reported->second.selected)
         if (paths.count(path)) reread.push_back(path);
      if (!reread.empty()) plan.rereads.emplace_back(reported->second.ref, std::move(reread));
   }
   if (!plan.rereads.empty()) plan.kind = FilterPlan::Kind::kReread;
   return plan;
}

std::vector<std::pair<std::string, Ref<FilterSpec>>> CollectorState::GetFilters() const {
   std::vector<std::pair<std::string, Ref<FilterSpec>>> filters;
   for (const auto& [id, filter] : _filters) filters.emplace_back(id, filter.spec);
   return filters;
}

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
         if (before == filter.reported.end()) {
            if (snapshot.partial) continue;
            update = Update(Kind::enter, now.ref.get());
            for (const auto& [path, value] : now.values)
               if (value) update->GetChangeSet()->Append(Assign(path, value.get()).get());
         } else {
            for (const auto& [path, value] : now.values) {
               auto old = before->second.values.find(path);
               // a partial read compares with an unset value where none was reported
               if (old == before->second.values.end() ? snapshot.partial && AreEqualAnys(nullptr, value.get())
                                                      : AreEqualAnys(old->second.get(), value.get()))
                  continue;
               if (!update) update = Update(Kind::modify, now.ref.get());
               update->GetChangeSet()->Append(Assign(path, value.get()).get());
            }
         }
         if (update) updates->Append(update.get());
      }
      if (!snapshot.partial)
         for (const auto& [id, old] : filter.reported)
            if (!snapshot.objects.count(id)) updates->Append(Update(Kind::leave, old.ref.get()).get());
      if (updates->GetCollectionLength() == 0) continue;
      if (!set) set = new PropertyCollector::UpdateSet();
      Ref<PropertyCollector::FilterUpdate> filterUpdate(new PropertyCollector::FilterUpdate());
      filterUpdate->filter = MakeMoRef(GetMoType<Core::PropertyCollector>(), snapshot.id);
      filterUpdate->objectSet = updates;
      set->GetFilterSet()->Append(filterUpdate.get());
   }
   return set;
}

void CollectorState::Commit(const std::vector<FilterSnapshot>& snapshots, const SentUpdates* sent) {
   for (const FilterSnapshot& snapshot : snapshots) {
      auto found = _filters.find(snapshot.id);
      if (found == _filters.end()) continue;
      Filter& filter = found->second;
      if (sent && sent->cut.count(snapshot.id)) {
         // the filter's updates not sent are reported by its next snapshot
         auto ids = sent->objects.find(snapshot.id);
         CommitSent(filter, snapshot, ids == sent->objects.end() ? std::set<std::string>() : ids->second);
         continue;
      }
      if (snapshot.partial) {
         for (const auto& [id, now] : snapshot.objects) {
            auto before = filter.reported.find(id);
            if (before == filter.reported.end()) continue;
            for (const auto& [path, value] : now.values) before->second.values[path] = value;
         }
         continue;
      }
      filter.reported = snapshot.objects;
      filter.visited = snapshot.visited;
      filter.snapshotted = true;
   }
}

void CollectorState::CommitSent(Filter& filter, const FilterSnapshot& snapshot, const std::set<std::string>& ids) {
   for (const std::string& id : ids) {
      auto now = snapshot.objects.find(id);
      if (now == snapshot.objects.end()) {
         if (!snapshot.partial) filter.reported.erase(id);
      } else if (!snapshot.partial) {
         filter.reported[id] = now->second;
      } else {
         auto before = filter.reported.find(id);
         if (before != filter.reported.end())
            for (const auto& [path, value] : now->second.values) before->second.values[path] = value;
      }
   }
   filter.snapshotted = false;
}

bool TruncateUpdates(PropertyCollector::UpdateSet* set, size_t max, SentUpdates& sent) {
   if (!set || !set->filterSet) return false;
   size_t kept = 0;
   bool cut = false;
   Ref<DataArray<PropertyCollector::FilterUpdate>> filters(new DataArray<PropertyCollector::FilterUpdate>());
   for (const auto& element : set->filterSet->GetElements()) {
      auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(element.get());
      Ref<DataArray<PropertyCollector::ObjectUpdate>> objects(new DataArray<PropertyCollector::ObjectUpdate>());
      for (const auto& o : filterUpdate->GetObjectSet()->GetElements()) {
         auto* update = static_cast<PropertyCollector::ObjectUpdate*>(o.get());
         if (kept == max) {
            cut = true;
            sent.cut.insert(filterUpdate->filter->GetId());
            break;
         }
         ++kept;
         objects->Append(update);
         sent.objects[filterUpdate->filter->GetId()].insert(update->obj->GetId());
      }
      if (objects->GetCollectionLength() == 0) continue;
      filterUpdate->objectSet = objects;
      filters->Append(filterUpdate);
   }
   set->filterSet = filters;
   return cut;
}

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
