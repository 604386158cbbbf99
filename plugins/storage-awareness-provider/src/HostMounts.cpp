/*
 * Registers a datastore's host mount in the container registry when its mount path names a zelta
 * container of the host's cluster. The host's parent is read over the local service connection.
 * The parent's storage-cluster uuid comes from the cache, or else from the cluster's
 * configuration, and is cached only after a successful read. IsContainerOfCluster compares uuids
 * with dashes removed, first against the container identifier and then against the datastore's own
 * container id.
 */
#include "HostMounts.h"

#include <algorithm>

#include "ContainerRegistry.h"
#include "DatastoreUrl.h"
#include "Kelvo/Exception.h"
#include "ListenerLogger.h"
#include "Ovrel/Narrow.h"
#include "PyCppOvrel/SoapConnection.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace ZeltaJolmer {

namespace {

std::string WithoutDashes(std::string text) {
   // Turns "ab-cd" into "abcd", so dashed and undashed forms of one uuid compare equal.
   text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
   return text;
}

const std::string& IdOf(Ovrel::MoRef* ref) {
   // A static empty string keeps the returned reference valid for a null ref.
   static const std::string none;
   return ref ? ref->GetId() : none;
}

Ref<PyCppOvrel::SoapConnection> ManagerConnection() {
   return PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
}

// The cluster's storage-cluster uuid; false (logged where it failed) when
// there is none to use.
bool ReadClusterUuid(Ovrel::MoRef* parent, std::string& uuid) {
   try {
      Ref<Zun::ClusterComputeResource> cluster = ManagerConnection()->CreateStub<Zun::ClusterComputeResource>(parent);
      Ref<Zun::ComputeResource::ConfigInfo> config;
      cluster->GetConfigurationEx(config);
      auto* configEx = Ovrel::NarrowTo<Zun::Cluster::ConfigInfoEx>(config.get());
      // A configuration of another type narrows to null and yields false here without a log line.
      if (!configEx || !configEx->zeltaConfigInfo || !configEx->zeltaConfigInfo->defaultConfig) return false;
      const Kelvo::Optional<std::string>& clusterUuid = configEx->zeltaConfigInfo->defaultConfig->uuid;
      if (!clusterUuid.IsSet()) return false;
      uuid = clusterUuid.GetValue();
      return true;
   } catch (Kelvo::TypeMismatchException&) {
      // A TypeMismatchException is logged at info level as an ignored cluster, while other Kelvo
      // exceptions are logged as warnings.
      Log(ListenerLogger(), kLogInfo, "Ignore Compute Mode cluster %1.", IdOf(parent));
   } catch (Kelvo::Exception& e) {
      Log(ListenerLogger(), kLogWarning, "Failed to get cluster config with error %1", e);
   }
   return false;
}

}  // namespace

void AddHostMount(Zun::Datastore::HostMount* mount, const std::string& datastoreId, ClusterCache& cache) {
   if (!mount) return;
   std::string path;
   // A mount without a path leaves path empty, which the URL parser rejects with ok clear.
   if (mount->mountInfo && mount->mountInfo->path.IsSet()) path = mount->mountInfo->path.GetValue();
   bool ok = false;
   const std::string containerId = ContainerIdFromDatastoreUrl(path, ok);
   // Only URLs carrying the zelta prefix set ok, so mounts on other datastores stop here.
   if (!ok) return;

   Ovrel::MoRef* host = mount->key.get();
   Ref<Ovrel::MoRef> parent;
   try {
      ManagerConnection()->CreateStub<Zun::HostSystem>(host)->GetParent(parent);
   } catch (Kelvo::Exception& e) {
      Log(ListenerLogger(), kLogWarning, "Failed to get Host %1 parent with error %2", IdOf(host), e);
      return;
   }

   std::string uuid;
   // The cache is keyed by the parent's id, "" for a null parent; a failed read is not cached, so
   // each later mount of that cluster tries again.
   auto cached = cache.find(IdOf(parent.get()));
   if (cached != cache.end()) {
      uuid = cached->second;
   } else {
      if (!ReadClusterUuid(parent.get(), uuid)) return;
      cache[IdOf(parent.get())] = uuid;
   }

   if (IsContainerOfCluster(containerId, datastoreId, uuid))
      AddContainerHost(containerId, datastoreId, parent.get(), host);
}

bool IsContainerOfCluster(const std::string& containerId, const std::string& datastoreId,
                          const std::string& clusterUuid) {
   const std::string uuid = WithoutDashes(clusterUuid);
   // A container identifier equal to the cluster uuid decides without a remote call.
   if (WithoutDashes(containerId) == uuid) return true;
   try {
      Ref<Zun::Datastore> datastore = ManagerConnection()->CreateStub<Zun::Datastore>(
         Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Datastore>(), datastoreId).get());
      Ref<Zun::Datastore::Info> info;
      datastore->GetInfo(info);
      return info && info->containerId.IsSet() && WithoutDashes(info->containerId.GetValue()) == uuid;
   } catch (Kelvo::Exception& e) {
      Log(ListenerLogger(), kLogWarning, "Failed to get datastore %1 info with error %2", datastoreId, e);
      // On failure the container is treated as not belonging to the cluster, so the host is not
      // added.
      return false;
   }
}

}  // namespace ZeltaJolmer
