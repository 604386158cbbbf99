/*
 * Asks a container's hosts for file shares through their file-service stubs and falls over to the
 * next host when a Kelvo::Exception arrives. QueryPages drives the paging for both public queries.
 * QueryContainerFileShares collects whole share objects into a per-host array, and
 * QueryFileShareObjectUuids splits share ids into batches whose pages fill the uuid map. The
 * registry supplies the hosts and cluster, and the cluster's configuration decides whether uuids
 * are asked at all. The serviceOf overloads let callers replace how a host's service object is
 * made.
 */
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

// Creates a fresh logger on every call rather than keeping one.
Ref<Kelvo::Service::Logger> Logger() { return Kelvo::Service::CreateLogger(kPluginName); }

template <class Interface>
Ref<Interface> Narrow(Ovrel::ManagedObjectType* type, const Ref<Ovrel::Stub>& stub) {
   Ref<Interface> typed = Kelvo::DynamicCast<Interface>(stub);
   // The message names the expected type and the stub's actual type, or "(null)" for an empty
   // stub.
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

bool HasShares(const Zun::Zelta::FileShareQueryResult* result) {
   return result && result->fileShares && result->fileShares->GetCollectionLength() > 0;
}

// Asks the pages of spec's query, from spec's offset on, following every
// non-empty nextOffset (a page without shares may still name one: a host
// that filters after paging), and hands every page that holds shares to
// take. Ends at a page without a next offset, and after kMaxFileSharePages
// pages (logged). A host that names an offset it already answered would page
// forever: that is its failure. Answers the number of pages that held shares.
size_t QueryPages(Zun::Zelta::ZeltaFileServiceSystem* service, Zun::Zelta::FileShareQuerySpec* spec,
                  const std::string& containerId, Ovrel::MoRef* host,
                  const std::function<void(Ovrel::DataArray<Zun::Zelta::FileShare>&)>& take) {
   // Seeded with the starting offset, so a next offset that points back at the first page counts
   // as a repeat.
   std::set<std::string> asked{spec->offset.IsSet() ? spec->offset.GetValue() : std::string()};
   size_t withShares = 0;
   // pages counts requests sent; at the limit the loop logs and returns, so at most
   // kMaxFileSharePages requests are made.
   for (size_t pages = 1;; ++pages) {
      Ref<Zun::Zelta::FileShareQueryResult> result;
      service->QueryFileShares(spec, nullptr, result);
      if (HasShares(result.get())) {
         take(*result->fileShares);
         ++withShares;
      }
      // An empty result also ends paging, as does an unset or empty next offset.
      if (!result || !result->nextOffset.IsSet() || result->nextOffset.GetValue().empty()) return withShares;
      if (pages == kMaxFileSharePages) {
         Kelvo::Service::Log(Logger(), Kelvo::Service::kLogError,
                             "File shares of container %1 from host %2: stopped after %3 pages", containerId,
                             host->GetId(), pages);
         return withShares;
      }
      // A repeated offset throws, which ends this host's query instead of looping.
      if (!asked.insert(result->nextOffset.GetValue()).second)
         throw Kelvo::InvalidStateException("The file service repeats the page offset '" +
                                            result->nextOffset.GetValue() + "'");
      // Advances the caller's spec in place, which is why each host and each batch gets its own
      // spec.
      spec->offset = result->nextOffset.GetValue();
   }
}

void AppendShares(Ovrel::DataArray<Zun::Zelta::FileShare>& page, Ovrel::DataArray<Zun::Zelta::FileShare>& out) {
   for (size_t i = 0; i < page.GetCollectionLength(); ++i) out.Append(page.Get(i));
}

void TakeObjectUuids(Ovrel::DataArray<Zun::Zelta::FileShare>& page, FileShareObjectUuids& map) {
   for (size_t i = 0; i < page.GetCollectionLength(); ++i) {
      Zun::Zelta::FileShare* share = page.Get(i);
      if (!share) continue;
      // Clearing first means a share seen again keeps only its latest answer, and a share without
      // runtime or object uuids still gets an empty entry.
      std::vector<std::string>& uuids = map[share->uuid];
      uuids.clear();
      if (share->runtime && share->runtime->zeltaObjectUuids) uuids = share->runtime->zeltaObjectUuids->GetValues();
   }
}

// Queries shareIds in batches, each with all its pages, up to the first
// batch whose pages answer no share.
void QueryBatches(Zun::Zelta::ZeltaFileServiceSystem* service, const std::vector<std::string>& shareIds,
                  const std::string& containerId, Ovrel::MoRef* host, FileShareObjectUuids& map) {
   // With 130 ids the batches are [0,64), [64,128) and [128,130).
   for (size_t start = 0; start < shareIds.size(); start += kFileShareQueryBatch) {
      const size_t end = std::min(shareIds.size(), start + kFileShareQueryBatch);
      Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
      spec->uuids = Ref<Ovrel::Array<std::string>>(new Ovrel::Array<std::string>());
      for (size_t i = start; i < end; ++i) spec->uuids->Append(shareIds[i]);
      const size_t pages = QueryPages(service, spec.get(), containerId, host,
                                      [&map](Ovrel::DataArray<Zun::Zelta::FileShare>& page) {
                                         TakeObjectUuids(page, map);
                                      });
      // A batch with no share pages stops the remaining batches; entries set by earlier batches
      // stay in map.
      if (pages == 0) return;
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
   // Only a present configuration with a present file-service part can answer true.
   return config && config->fileService && config->fileService->enabled;
}

Ref<Zun::Zelta::ZeltaFileServiceSystem> CreateFileServiceStub(PyCppOvrel::HostStubAdapter* adapter) {
   if (!adapter) throw Kelvo::InvalidArgumentException("No host stub adapter for the file service");
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>();
   // The reference combines the type name, the fixed file-service id and the adapter's server
   // guid.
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
      // Each host gets its own copy, since QueryPages moves the offset and a retry must start
      // again from the caller's offset.
      Ref<Zun::Zelta::FileShareQuerySpec> hostSpec(spec ? new Zun::Zelta::FileShareQuerySpec(*spec)
                                                        : new Zun::Zelta::FileShareQuerySpec());
      Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> shares(new Ovrel::DataArray<Zun::Zelta::FileShare>());
      try {
         // Pages go into this host's own array and reach answer only after every page arrived, so
         // a host that fails part-way contributes nothing.
         QueryPages(serviceOf(host).get(), hostSpec.get(), containerId, host,
                    [&shares](Ovrel::DataArray<Zun::Zelta::FileShare>& page) { AppendShares(page, *shares); });
      } catch (const Kelvo::Exception& e) {
         Kelvo::Service::Log(Logger(), Kelvo::Service::kLogWarning,
                             "File shares of container %1 from host %2 failed: %3", containerId, host->GetId(),
                             std::string(e.what()));
         continue;
      }
      for (size_t s = 0; s < shares->GetCollectionLength(); ++s) answer->Append(shares->Get(s));
      // The first host that completes ends the loop, even when it answered no shares.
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
   // With no cluster known, the hosts are still asked; a failure while asking about the cluster
   // propagates.
   if (cluster && !IsClusterFileServiceEnabled(cluster.get())) return;
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts = ContainerHosts(containerId);
   for (size_t i = 0; hosts && i < hosts->GetCollectionLength(); ++i) {
      Ovrel::MoRef* host = hosts->Get(i);
      try {
         QueryBatches(serviceOf(host).get(), shareIds, containerId, host, map);
         // A host ends the search once its batches finish, including an early stop on an empty
         // batch.
         return;
      } catch (const Kelvo::Exception& e) {
         // The next host restarts at the first batch and overwrites any uuids the failed host
         // already stored; when every host fails, map keeps whatever was filled.
         Kelvo::Service::Log(Logger(), Kelvo::Service::kLogWarning,
                             "File-share objects of container %1 from host %2 failed: %3", containerId,
                             host->GetId(), std::string(e.what()));
      }
   }
}

}  // namespace ZeltaJolmer
