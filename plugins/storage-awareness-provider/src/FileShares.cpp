#include "FileShares.h"

#include <algorithm>
#include <set>

#include "ContainerRegistry.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "PolicyIdentity.h"
#include "ProviderObjects.h"
#include "PythonObjects.h"
#include "PyCppOvrel/MoManager.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

Ref<Kelvo::Service::Logger> Logger() { return Kelvo::Service::CreateLogger(kPluginName); }

template <class Interface>
Ref<Interface> Narrow(Ovrel::ManagedObjectType* type, const Ref<Ovrel::Stub>& stub) {
   Ref<Interface> typed = Kelvo::DynamicCast<Interface>(stub);
   if (!typed) Kelvo::ThrowTypeMismatchException(type->GetName(), stub ? stub->_GetType()->GetName() : "(null)");
   return typed;
}

Ref<Zun::Cluster::ZeltaTlrClusterConfigSystem> ClusterConfigSystem() {
   Ref<Zun::Cluster::ZeltaTlrClusterConfigSystem> system;
   LookupPythonManagedObject(kClusterConfigSystemId, system);
   return system;
}

Ref<Zun::Zelta::ZeltaFileServiceSystem> HostFileService(Ovrel::MoRef* host) {
   Ref<PyCppOvrel::HostStubAdapter> adapter = PyCppOvrel::HostManager::GetHostStubAdapter(host);
   return CreateFileServiceStub(adapter.get());
}

Ref<Ovrel::DataArray<Ovrel::MoRef>> ContainerHosts(const std::string& containerId) {
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
   GetContainerHosts(containerId, hosts);
   return hosts;
}

// Every page of the host's answer, following nextOffset from spec's offset.
// A host that names an offset it already answered would page forever: that
// is its failure.
void QueryAllPages(Zun::Zelta::ZeltaFileServiceSystem* service, Zun::Zelta::FileShareQuerySpec* spec,
                   Ovrel::DataArray<Zun::Zelta::FileShare>& out) {
   std::set<std::string> asked{spec->offset.IsSet() ? spec->offset.GetValue() : std::string()};
   for (;;) {
      Ref<Zun::Zelta::FileShareQueryResult> result;
      service->QueryFileShares(spec, nullptr, result);
      if (!result) return;
      if (result->fileShares)
         for (size_t i = 0; i < result->fileShares->GetCollectionLength(); ++i) out.Append(result->fileShares->Get(i));
      if (!result->nextOffset.IsSet() || result->nextOffset.GetValue().empty()) return;
      if (!asked.insert(result->nextOffset.GetValue()).second)
         throw Kelvo::InvalidStateException("The file service repeats the page offset '" +
                                            result->nextOffset.GetValue() + "'");
      spec->offset = result->nextOffset.GetValue();
   }
}

// Queries shareIds in batches, up to the first batch that answers no share.
void QueryBatches(Zun::Zelta::ZeltaFileServiceSystem* service, const std::vector<std::string>& shareIds,
                  FileShareObjectUuids& map) {
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   for (size_t start = 0; start < shareIds.size(); start += kFileShareQueryBatch) {
      const size_t end = std::min(shareIds.size(), start + kFileShareQueryBatch);
      spec->uuids = Ref<Ovrel::Array<std::string>>(new Ovrel::Array<std::string>());
      for (size_t i = start; i < end; ++i) spec->uuids->Append(shareIds[i]);
      Ref<Zun::Zelta::FileShareQueryResult> result;
      service->QueryFileShares(spec.get(), nullptr, result);
      if (!result || !result->fileShares || result->fileShares->GetCollectionLength() == 0) return;
      for (size_t i = 0; i < result->fileShares->GetCollectionLength(); ++i) {
         Zun::Zelta::FileShare* share = result->fileShares->Get(i);
         if (!share) continue;
         std::vector<std::string>& uuids = map[share->uuid];
         uuids.clear();
         if (share->runtime && share->runtime->zeltaObjectUuids) uuids = share->runtime->zeltaObjectUuids->GetValues();
      }
   }
}

}  // namespace

void ParsePolicyIdentity(Zun::Zelta::FileShare* share, std::string& policyId, int64_t& generation) {
   if (!share || !share->config || !share->config->storagePolicy.IsSet()) return;
   ParsePolicyIdentity(share->config->storagePolicy.GetValue(), policyId, generation);
}

bool IsClusterFileServiceEnabled(Ovrel::MoRef* cluster) {
   Ref<Zun::Cluster::ZeltaClusterConfig> config;
   ClusterConfigSystem()->QueryClusterConfig(cluster, config);
   return config && config->fileService && config->fileService->enabled;
}

Ref<Zun::Zelta::ZeltaFileServiceSystem> CreateFileServiceStub(PyCppOvrel::HostStubAdapter* adapter) {
   if (!adapter) throw Kelvo::InvalidArgumentException("No host stub adapter for the file service");
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>();
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(type->GetName(), kFileServiceSystemId, adapter->GetServerGuid()));
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref.get(), adapter, nullptr, stub);
   return Narrow<Zun::Zelta::ZeltaFileServiceSystem>(type, stub);
}

Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> QueryContainerFileShares(Zun::Zelta::FileShareQuerySpec* spec,
                                                                       const std::string& containerId) {
   return QueryContainerFileShares(spec, containerId, HostFileService);
}

Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> QueryContainerFileShares(Zun::Zelta::FileShareQuerySpec* spec,
                                                                       const std::string& containerId,
                                                                       const FileServiceOfHost& serviceOf) {
   Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> answer(new Ovrel::DataArray<Zun::Zelta::FileShare>());
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts = ContainerHosts(containerId);
   for (size_t i = 0; hosts && i < hosts->GetCollectionLength(); ++i) {
      Ovrel::MoRef* host = hosts->Get(i);
      Ref<Zun::Zelta::FileShareQuerySpec> hostSpec(spec ? new Zun::Zelta::FileShareQuerySpec(*spec)
                                                        : new Zun::Zelta::FileShareQuerySpec());
      Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> shares(new Ovrel::DataArray<Zun::Zelta::FileShare>());
      try {
         QueryAllPages(serviceOf(host).get(), hostSpec.get(), *shares);
      } catch (const Kelvo::Exception& e) {
         Kelvo::Service::Log(Logger(), Kelvo::Service::kLogWarning,
                             "File shares of container %1 from host %2 failed: %3", containerId, host->GetId(),
                             std::string(e.what()));
         continue;
      }
      for (size_t s = 0; s < shares->GetCollectionLength(); ++s) answer->Append(shares->Get(s));
      break;
   }
   return answer;
}

void QueryFileShareObjectUuids(const std::string& containerId, const std::vector<std::string>& shareIds,
                               FileShareObjectUuids& map) {
   QueryFileShareObjectUuids(containerId, shareIds, map, HostFileService);
}

void QueryFileShareObjectUuids(const std::string& containerId, const std::vector<std::string>& shareIds,
                               FileShareObjectUuids& map, const FileServiceOfHost& serviceOf) {
   Ref<Ovrel::MoRef> cluster;
   GetContainerCluster(containerId, cluster);
   if (cluster && !IsClusterFileServiceEnabled(cluster.get())) return;
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts = ContainerHosts(containerId);
   for (size_t i = 0; hosts && i < hosts->GetCollectionLength(); ++i) {
      Ovrel::MoRef* host = hosts->Get(i);
      try {
         QueryBatches(serviceOf(host).get(), shareIds, map);
         return;
      } catch (const Kelvo::Exception& e) {
         Kelvo::Service::Log(Logger(), Kelvo::Service::kLogWarning,
                             "File-share objects of container %1 from host %2 failed: %3", containerId,
                             host->GetId(), std::string(e.what()));
      }
   }
}

}  // namespace ZeltaJolmer
