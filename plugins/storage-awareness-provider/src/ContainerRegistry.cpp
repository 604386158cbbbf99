/*
 * Keeps the process-wide container table, keyed by container identifier, behind one reader-writer
 * lock that is created lazily. Each operation takes a ReadLock or WriteLock guard for its whole
 * body. Readers copy references or arrays out under the lock and hand them over only after
 * release, so callers never touch shared entries unlocked. Writers create entries on first sight,
 * merge hosts into an id-ordered set, and drop a container once its datastore or its last host
 * goes.
 */
#include "ContainerRegistry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "Kelvo/System/Lock.h"

using Kelvo::Ref;

namespace ZeltaJolmer {

namespace {

using ContainerMap = std::unordered_map<std::string, Ref<ContainerInfo>>;

// Heap-allocated and never deleted, so the map has no destructor that could run at exit.
ContainerMap& Containers() {
   static ContainerMap* containers = new ContainerMap();
   return *containers;
}

std::once_flag gLockOnce;
std::atomic<Kelvo::System::RWLock*> gLock{nullptr};

// The lock, made on first need: the listener's Init makes it, and an
// operation that comes first makes it then (one lock either way).
Kelvo::System::RWLock& RegistryLock() {
   // call_once makes exactly one lock even when the listener's Init races a first operation;
   // Detach hands the created lock to the raw pointer, which is never released.
   std::call_once(gLockOnce, [] { gLock.store(Kelvo::System::CreateRWLock(0).Detach()); });
   return *gLock.load();
}

// Scoped shared hold on the registry lock; copying is deleted because a copy would unlock twice.
class ReadLock {
public:
   ReadLock() : _lock(RegistryLock()) { _lock.LockShared(); }
   ~ReadLock() { _lock.Unlock(); }
   ReadLock(const ReadLock&) = delete;
   ReadLock& operator=(const ReadLock&) = delete;

private:
   Kelvo::System::RWLock& _lock;
};

class WriteLock {
public:
   WriteLock() : _lock(RegistryLock()) { _lock.Lock(); }
   ~WriteLock() { _lock.Unlock(); }
   WriteLock(const WriteLock&) = delete;
   WriteLock& operator=(const WriteLock&) = delete;

private:
   Kelvo::System::RWLock& _lock;
};

Ref<ContainerInfo> NewEntry(const std::string& datastoreId) {
   Ref<ContainerInfo> entry(new ContainerInfo());
   entry->datastoreId = datastoreId;
   return entry;
}

}  // namespace

bool MoRefIdLess::operator()(const Ref<Ovrel::MoRef>& a, const Ref<Ovrel::MoRef>& b) const {
   // With an empty side, a sorts first only when a is empty and b is not; two empty references
   // compare equal, so the set holds at most one empty host.
   if (!a || !b) return !a && b;
   return a->GetId() < b->GetId();
}

void InitContainerRegistryLock() { RegistryLock(); }

void ListContainerIds(std::vector<std::string>& ids) {
   ReadLock lock;
   ids.reserve(ids.size() + Containers().size());
   for (const auto& entry : Containers()) ids.push_back(entry.first);
}

void GetContainerCluster(const std::string& containerId, Ref<Ovrel::MoRef>& cluster) {
   Ref<Ovrel::MoRef> found;
   {
      ReadLock lock;
      auto it = Containers().find(containerId);
      // An unknown identifier returns before cluster is assigned, leaving the caller's value as it
      // was.
      if (it == Containers().end()) return;
      found = it->second->cluster;
   }
   cluster = found;
}

void GetContainerHosts(const std::string& containerId, Ref<Ovrel::DataArray<Ovrel::MoRef>>& hosts) {
   Ref<Ovrel::DataArray<Ovrel::MoRef>> copy;
   {
      ReadLock lock;
      auto it = Containers().find(containerId);
      if (it == Containers().end()) return;
      copy = new Ovrel::DataArray<Ovrel::MoRef>();
      copy->Reserve(it->second->hosts.size());
      // The copy follows the set's string order of ids, so "host-10" comes before "host-9".
      for (const Ref<Ovrel::MoRef>& host : it->second->hosts) copy->Append(host.get());
   }
   hosts = copy;
}

void AddContainerHost(const std::string& containerId, const std::string& datastoreId, Ovrel::MoRef* cluster,
                      Ovrel::MoRef* host) {
   WriteLock lock;
   ContainerMap& containers = Containers();
   auto it = containers.find(containerId);
   // The datastore id is recorded only when the entry is created; later calls for the same
   // container keep the first datastore id.
   if (it == containers.end()) it = containers.emplace(containerId, NewEntry(datastoreId)).first;
   // Each call overwrites the cluster, so the last host added decides it.
   it->second->cluster = cluster;
   // A host whose id is already present is not inserted again; the set keeps the first reference.
   it->second->hosts.insert(Ref<Ovrel::MoRef>(host));
}

void AddContainer(const std::string& containerId, const std::string& datastoreId) {
   WriteLock lock;
   ContainerMap& containers = Containers();
   // An existing entry keeps its datastore id and hosts.
   if (containers.count(containerId)) return;
   containers.emplace(containerId, NewEntry(datastoreId));
}

bool RemoveDatastoreHost(const std::string& datastoreId, const std::string& hostId) {
   WriteLock lock;
   ContainerMap& containers = Containers();
   // Only the first container with this datastore id, in the map's iteration order, is examined;
   // any later ones are not reached.
   for (auto it = containers.begin(); it != containers.end(); ++it) {
      ContainerInfo& info = *it->second;
      if (info.datastoreId != datastoreId) continue;
      for (auto host = info.hosts.begin(); host != info.hosts.end(); ++host) {
         if (*host && (*host)->GetId() == hostId) {
            info.hosts.erase(host);
            break;
         }
      }
      // This runs whether or not the host was found, so a container that already had no hosts is
      // removed and true is answered.
      if (!info.hosts.empty()) return false;
      containers.erase(it);
      return true;
   }
   return false;
}

bool RemoveDatastoreContainers(const std::string& datastoreId) {
   WriteLock lock;
   ContainerMap& containers = Containers();
   size_t before = containers.size();
   for (auto it = containers.begin(); it != containers.end();) {
      // erase answers the following iterator, which keeps the loop valid while it removes entries.
      if (it->second->datastoreId == datastoreId) it = containers.erase(it);
      else ++it;
   }
   // Comparing sizes tells whether anything was erased without counting inside the loop.
   return containers.size() != before;
}

}  // namespace ZeltaJolmer
