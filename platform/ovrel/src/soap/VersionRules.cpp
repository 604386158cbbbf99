// Version facts and per-(type, version) property tables, computed once and
// kept for the process (types and versions live as long).
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {

namespace {

// What one version can see. visible holds its own name and every name reachable through parent
// names, altNs holds the second namespace from its map record, and internal is set for any kind
// other than release.
struct VersionFacts {
   std::unordered_set<std::string> visible;
   std::string altNs;
   bool internal = false;
};

// Never destroyed: threads that still write or read envelopes while the
// process exits keep using them.
struct Caches {
   // Guards all four maps. Lookups take it shared; inserts take it exclusive, and values are
   // always computed with it released.
   std::shared_mutex mutex;
   // Values sit behind unique_ptr, and no entry is ever erased, so references handed out stay
   // valid as the maps grow.
   std::unordered_map<const Version*, std::unique_ptr<VersionFacts>> facts;
   std::unordered_map<std::string, std::string> namespaces;
   std::map<std::pair<const DataObjectType*, const Version*>, std::unique_ptr<std::vector<VisibleProperty>>> tables;
   std::map<std::pair<const Type*, const Version*>, Type*> versioned;
   const std::string empty;
};
Caches& gCaches = *new Caches();

std::shared_mutex& gMutex = gCaches.mutex;
auto& gFacts = gCaches.facts;
auto& gNamespaces = gCaches.namespaces;
auto& gTables = gCaches.tables;
auto& gVersioned = gCaches.versioned;
const std::string& kEmpty = gCaches.empty;

// Runs without gMutex held; it reads only the version and the version map.
std::unique_ptr<VersionFacts> ComputeFacts(const Version* version) {
   auto facts = std::make_unique<VersionFacts>();
   facts->internal = version->GetKind() != kVersionRelease;
   // If several record entries carry the version's name, the last one with ns2 set wins.
   if (const OstraVersions* record = VersionMap::Get().GetRecord(version->GetNamespace())) {
      for (int i = 0; i < record->versionCount; ++i)
         if (version->GetName() == record->versions[i].name && record->versions[i].ns2)
            facts->altNs = record->versions[i].ns2;
   }
   // Depth-first walk over parent names. The insert result skips names already seen, so shared
   // ancestors and cycles are visited once; parent names unknown to VersionMap are dropped.
   std::vector<const Version*> todo{version};
   while (!todo.empty()) {
      const Version* v = todo.back();
      todo.pop_back();
      if (!facts->visible.insert(v->GetName()).second) continue;
      for (const auto& parent : v->GetParentNames())
         if (const Version* p = VersionMap::Get().Find(parent)) todo.push_back(p);
   }
   return facts;
}

// A version name as a key string, without allocating per look-up: the
// thread's scratch string keeps its capacity.
const std::string& LookupKey(const char* name) {
   // The returned reference holds only until the next call on the same thread, so callers use it
   // at once.
   thread_local std::string key;
   key.assign(name);
   return key;
}

// Double-checked lookup: search under a shared lock, compute with no lock held, then insert under
// the exclusive lock.
const VersionFacts& Facts(const Version* version) {
   {
      std::shared_lock<std::shared_mutex> g(gMutex);
      auto it = gFacts.find(version);
      if (it != gFacts.end()) return *it->second;
   }
   auto fresh = ComputeFacts(version);
   std::unique_lock<std::shared_mutex> g(gMutex);
   auto& slot = gFacts[version];
   // If another thread stored facts first, its object is kept and fresh is dropped, so every
   // caller for one version gets the same object.
   if (!slot) slot = std::move(fresh);
   return *slot;
}

}  // namespace

// A null version counts as not internal.
bool IsInternalVersion(const Version* version) { return version && Facts(version).internal; }

const std::string& GetAlternateNamespace(const Version* version) {
   return version ? Facts(version).altNs : kEmpty;
}

bool VersionSees(const Version* version, const char* versionName) {
   // A null version or a null version name means everything is visible.
   if (!versionName || !version) return true;
   const VersionFacts& facts = Facts(version);
   return facts.visible.count(LookupKey(versionName)) != 0;
}

const std::string& GetVersionNamespace(const char* versionName) {
   if (!versionName) return kEmpty;
   {
      std::shared_lock<std::shared_mutex> g(gMutex);
      auto it = gNamespaces.find(LookupKey(versionName));
      if (it != gNamespaces.end()) return it->second;
   }
   const Version* v = VersionMap::Get().Find(versionName);
   std::unique_lock<std::shared_mutex> g(gMutex);
   // Misses are cached too, so an unknown name maps to an empty string from then on; emplace keeps
   // any entry another thread added in between.
   return gNamespaces.emplace(versionName, v ? v->GetNamespace() : std::string()).first->second;
}

Type* GetVersionedType(Type* type, const Version* version) {
   // A null type or null version returns the type unchanged.
   if (!type || !version) return type;
   {
      std::shared_lock<std::shared_mutex> g(gMutex);
      auto it = gVersioned.find({type, version});
      if (it != gVersioned.end()) return it->second;
   }
   Type* found = type;
   // An array maps its item type first, then takes the array type of the result.
   if (auto* array = dynamic_cast<ArrayType*>(type)) {
      Type* item = GetVersionedType(array->GetItemType(), version);
      found = item ? item->GetArrayType() : type;
   } else {
      // Walks up the base chain to the first type the version can see; if there is none, found
      // stays the type itself.
      for (Type* t = type; t; t = t->GetBase()) {
         if (VersionSees(version, t->GetVersionName().c_str())) {
            found = t;
            break;
         }
      }
   }
   std::unique_lock<std::shared_mutex> g(gMutex);
   // emplace leaves in place any entry another thread stored meanwhile.
   gVersioned.emplace(std::make_pair(type, version), found);
   return found;
}

Type* GetDeclaredType(const PropertyTypeInfo& property) {
   Type* t = TypeMap::Get().GetByIdentity(property.type);
   // Properties flagged as arrays resolve to the array type of their element type.
   if (t && (property.flags & kPropArray)) t = t->GetArrayType();
   return t;
}

const Version* GetRelatedVersion(const Version* version) { return version; }

std::string GetTypeWireName(const std::string& designName) {
   Type* t = TypeMap::Get().GetTypeNoLock(designName);
   // Design names with no registered type go out as they are.
   return t ? t->GetWsdlName() : designName;
}

// Tables are cached per (type, version) pair, a null version included; a null version keeps every
// property.
const std::vector<VisibleProperty>& GetVisibleProperties(const DataObjectType* type, Version* version) {
   {
      std::shared_lock<std::shared_mutex> g(gMutex);
      auto it = gTables.find({type, version});
      if (it != gTables.end()) return *it->second;
   }
   auto table = std::make_unique<std::vector<VisibleProperty>>();
   // Properties are listed level by level in GetLineage's order. Each carries its level's info and
   // its index within that level, which is not its position in the returned table.
   for (const DataObjectType* level : type->GetLineage()) {
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const PropertyTypeInfo& p = level->GetOwnProperty(i);
         if (version && !VersionSees(version, p.version)) continue;
         table->push_back(VisibleProperty{{p.name, GetDeclaredType(p), p.version}, level->GetInfo(), i, p.flags,
                                          p.type->kind});
      }
   }
   std::unique_lock<std::shared_mutex> g(gMutex);
   auto& slot = gTables[{type, version}];
   if (!slot) slot = std::move(table);
   return *slot;
}

}  // namespace Soap
}  // namespace Ovrel
