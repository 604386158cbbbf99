/*
 * Collects the type modules registered by static TypeInfoLoader objects and installs them on
 * demand. InitializeStaticTypes drains the queue under the registry mutex. Each version record is
 * added once, gets the next namespace id and has its version arrays filled. Each entry's types
 * then go into the TypeMap.
 */
#include <deque>
#include <mutex>
#include <set>

#include "Ovrel/InfraServer.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

namespace {

struct Pending {
   const OstraVersions* versions;
   CreateTypesFn createTypes;
};

struct Registry {
   std::mutex mutex;
   std::deque<Pending> pending;
   std::set<const OstraVersions*> seen;
   int32_t nextNamespaceId = 0;
};

Registry& GetRegistry() {
   static Registry* r = new Registry();
   return *r;
}

void FillVersionArrays(const OstraVersions* record) {
   auto& map = VersionMap::Get();
   int slot = 0, publicSlot = 0;
   // Disabled rows take no slot; every other row fills the next internal slot, and release rows
   // also fill the next public slot. Example: rows release, disabled, release fill two internal
   // and two public slots.
   for (int i = 0; i < record->versionCount; ++i) {
      const OstraVersionInfo& row = record->versions[i];
      if (row.kind == kVersionDisabled) continue;
      Version* v = map.Find(row.name);
      if (record->internalVersions) record->internalVersions[slot] = v;
      ++slot;
      if (row.kind == kVersionRelease && record->publicVersions) record->publicVersions[publicSlot++] = v;
   }
}

}  // namespace

TypeInfoLoader::TypeInfoLoader(const OstraVersions* versions, CreateTypesFn createTypes) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   // Only queues the module; nothing is installed until InitializeStaticTypes drains the queue.
   r.pending.push_back({versions, createTypes});
}

void InitializeStaticTypes() {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   while (!r.pending.empty()) {
      Pending p = r.pending.front();
      r.pending.pop_front();
      // A versions record queued twice is registered once, but its types are still created for
      // each entry.
      if (p.versions && r.seen.insert(p.versions).second) {
         // Ids follow the order of draining, starting at 0.
         if (p.versions->namespaceId) *p.versions->namespaceId = r.nextNamespaceId++;
         VersionMap::Get().AddNamespace(p.versions);
         FillVersionArrays(p.versions);
      }
      int count = 0;
      Type* const* types = p.createTypes(count);
      for (int i = 0; i < count; ++i) {
         // Null entries in a module's type table are skipped.
         if (types[i]) TypeMap::Get().Add(types[i]);
      }
   }
}

void DisableInfraServer() {}

}  // namespace Ovrel
