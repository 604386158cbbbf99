/*
 * Holds a process-wide registry of API versions loaded from per-namespace records, indexed by
 * version name and by namespace. Each version lists its parents by name, and Sees and GetNewest
 * walk this parent graph through name lookups. Which versions count as enabled depends on their
 * kind and on whether internal versions are requested. Every lookup and update holds one shared
 * mutex.
 */
#include "Ovrel/VersionMap.h"

#include <unordered_set>

namespace Ovrel {

// A version without its own namespace takes the record's namespace; a null wire id or task type
// becomes an empty string.
Version::Version(const OstraVersionInfo* info, const OstraVersions* record)
   : _name(info->name),
     _ns(info->ns ? info->ns : record->ns),
     _wireId(info->wireId ? info->wireId : ""),
     _taskType(info->taskType ? info->taskType : ""),
     _kind(info->kind) {}

VersionMap& VersionMap::Get() {
   static VersionMap* map = new VersionMap();
   return *map;
}

void VersionMap::AddNamespace(const OstraVersions* record) {
   std::unique_lock<std::shared_mutex> g(_mutex);
   // A namespace that was already added is skipped entirely, so registering it again creates no
   // duplicate versions.
   if (!_records.emplace(record->ns, record).second) return;
   auto& list = _byNamespace[record->ns];
   for (int i = 0; i < record->versionCount; ++i) {
      auto* v = new Version(&record->versions[i], record);
      // emplace keeps the first version with a given name, so a later one is not found by name but
      // still appears in its namespace list.
      _byName.emplace(v->GetName(), v);
      list.push_back(v);
   }
   // Parents are linked only after all of the record's versions exist; a parent entry that names
   // an unknown version is ignored.
   for (int i = 0; i < record->parentCount; ++i) {
      auto it = _byName.find(record->parents[i].version);
      if (it != _byName.end()) it->second->AddParent(record->parents[i].parent);
   }
}

Version* VersionMap::Find(const std::string& name) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _byName.find(name);
   return it == _byName.end() ? nullptr : it->second;
}

// Depth-first search up the parent graph. A version sees itself, and the done set keeps cycles and
// shared ancestors from being walked twice.
bool VersionMap::Sees(const Version* version, const Version* base) const {
   if (!version || !base) return false;
   std::shared_lock<std::shared_mutex> g(_mutex);
   std::vector<const Version*> todo{version};
   std::unordered_set<const Version*> done;
   while (!todo.empty()) {
      const Version* v = todo.back();
      todo.pop_back();
      if (v == base) return true;
      if (!done.insert(v).second) continue;
      for (const auto& parent : v->GetParentNames()) {
         auto it = _byName.find(parent);
         // Parent names that are not registered are skipped.
         if (it != _byName.end()) todo.push_back(it->second);
      }
   }
   return false;
}

Version* VersionMap::GetNewest(const std::vector<Version*>& versions) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   Version* newest = nullptr;
   size_t mostSeen = 0;
   for (Version* candidate : versions) {
      if (!candidate) continue;
      // Collects every ancestor of the candidate, the candidate included.
      std::unordered_set<const Version*> seen;
      std::vector<const Version*> todo{candidate};
      while (!todo.empty()) {
         const Version* v = todo.back();
         todo.pop_back();
         if (!seen.insert(v).second) continue;
         for (const auto& parent : v->GetParentNames()) {
            auto it = _byName.find(parent);
            if (it != _byName.end()) todo.push_back(it->second);
         }
      }
      size_t count = 0;
      // For A, B, C where C descends from B and B from A, the counts are 1, 2 and 3, so C is
      // picked; on a tie the earlier candidate stays.
      for (Version* other : versions) count += seen.count(other);
      if (!newest || count > mostSeen) {
         newest = candidate;
         mostSeen = count;
      }
   }
   return newest;
}

namespace {
bool IsEnabled(const Version* v, bool internal) {
   // Disabled versions are never enabled; otherwise only release versions count, unless internal
   // ones are requested.
   return v->GetKind() != kVersionDisabled && (internal || v->GetKind() == kVersionRelease);
}
}  // namespace

std::vector<Version*> VersionMap::GetAllEnabledVersions(const std::string& ns, bool internal) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   std::vector<Version*> out;
   auto it = _byNamespace.find(ns);
   if (it == _byNamespace.end()) return out;
   for (Version* v : it->second)
      if (IsEnabled(v, internal)) out.push_back(v);
   return out;
}

Version* VersionMap::FindEnabledVersion(const std::string& ns, std::string_view wireId, bool internal) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _byNamespace.find(ns);
   if (it == _byNamespace.end()) return nullptr;
   for (Version* v : it->second)
      if (IsEnabled(v, internal) && v->GetWireId() == wireId) return v;
   return nullptr;
}

const OstraVersions* VersionMap::GetRecord(const std::string& ns) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _records.find(ns);
   return it == _records.end() ? nullptr : it->second;
}

const OstraVersions* VersionMap::GetRecordById(int32_t namespaceId) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   // A linear search over all records that skips records with no namespace id.
   for (const auto& [ns, record] : _records)
      if (record->namespaceId && *record->namespaceId == namespaceId) return record;
   return nullptr;
}

std::string GetEffectiveNamespace(const Version* version) {
   // A null version yields an empty string.
   return version ? version->GetNamespace() : std::string();
}

}  // namespace Ovrel
