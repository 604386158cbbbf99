/*
 * Carries out the association steps of one container worker, reading shares through a process-wide
 * file-service function guarded by a mutex and skipping containers without a cluster or file
 * service. The object search reads all shares of a container, keeps those whose parsed policy
 * identity matches, keyed by (container, generation), and pages them into one result per key. The
 * policy search queries the named shares container by container, groups them by (policy id,
 * generation), and keeps a pending set so that uuids never found can be logged.
 */
#include "AssociationSearch.h"

#include <mutex>
#include <set>

#include "ContainerRegistry.h"
#include "PolicyIdentity.h"
#include "PolicyLog.h"
#include "PolicyTypes.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Association::AssociatedObjectResult;
using Pelun::Data::Policy::Association::AssociatedPolicyResult;

namespace {

// Guards gFileService, which the setter writes and AssociationFileService copies out.
std::mutex gFileServiceMutex;
FileServiceOfHost gFileService;

// A share's policy identity; false when it has none (no id, or no
// generation).
bool IdentityOf(Zun::Zelta::FileShare* share, std::string& policyId, int64_t& generation) {
   // Both outputs are reset first, so a value left from the previous share cannot pass for this
   // one's; -2 marks a generation the parse did not set.
   policyId.clear();
   generation = -2;
   ParsePolicyIdentity(share, policyId, generation);
   return !policyId.empty() && generation != -2;
}

bool HasFileService(const std::string& containerId) {
   Ref<Ovrel::MoRef> cluster;
   GetContainerCluster(containerId, cluster);
   // No cluster found for the container, or file service disabled on it, both count as no file
   // service.
   return cluster && IsClusterFileServiceEnabled(cluster.get());
}

Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> QueryShares(Zun::Zelta::FileShareQuerySpec* spec,
                                                          const std::string& containerId,
                                                          const FileServiceOfHost& serviceOf) {
   // An empty serviceOf selects the overload without a service function.
   return serviceOf ? QueryContainerFileShares(spec, containerId, serviceOf)
                    : QueryContainerFileShares(spec, containerId);
}

Ref<Ovrel::Array<std::string>> TextArray(const std::vector<std::string>& texts) {
   Ref<Ovrel::Array<std::string>> array(new Ovrel::Array<std::string>());
   for (const std::string& text : texts) array->Append(text);
   return array;
}

// The named shares of one container grouped by policy; the shares found
// leave pending.
void GroupContainerShares(Zun::Zelta::FileShareQuerySpec* spec, const std::string& containerId,
                          std::set<std::string>& pending, AssociatedPolicyResults& result,
                          const FileServiceOfHost& serviceOf) {
   // Unlike FindFileSharesWithPolicy, this skips a container without file service and logs
   // nothing.
   if (!HasFileService(containerId)) return;
   Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> shares = QueryShares(spec, containerId, serviceOf);
   PolicyGroups groups;
   for (size_t i = 0; shares && i < shares->GetCollectionLength(); ++i) {
      Zun::Zelta::FileShare* share = shares->Get(i);
      // Only shares with a policy identity leave pending, so a share found without one is still
      // reported as missing.
      if (share && GroupFileShareByPolicy(share, groups)) pending.erase(share->uuid);
   }
   BuildAssociatedPolicyResults(groups, containerId, result);
}

}  // namespace

FileServiceOfHost AssociationFileService() {
   std::lock_guard<std::mutex> lock(gFileServiceMutex);
   return gFileService;
}

void SetAssociationFileServiceForTests(FileServiceOfHost serviceOf) {
   std::lock_guard<std::mutex> lock(gFileServiceMutex);
   gFileService = std::move(serviceOf);
}

void FindFileSharesWithPolicy(const std::string& policyId, const Kelvo::Optional<int64_t>& generation,
                              const std::string& containerId, AssociationMatches& matches,
                              const FileServiceOfHost& serviceOf) {
   if (!HasFileService(containerId)) {
      PolicyLog(Kelvo::Service::kLogWarning,
                "Container %1 doesn't exist or file service is not enabled on the cluster.", containerId);
      return;
   }
   // A spec with no field set; the policy filter is applied to the returned shares below.
   Ref<Zun::Zelta::FileShareQuerySpec> all(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> shares = QueryShares(all.get(), containerId, serviceOf);
   std::string shareId;
   int64_t shareGeneration = -2;
   for (size_t i = 0; shares && i < shares->GetCollectionLength(); ++i) {
      Zun::Zelta::FileShare* share = shares->Get(i);
      if (!share || !IdentityOf(share, shareId, shareGeneration)) continue;
      if (PolicyIdentityMatches(policyId, generation, shareId, shareGeneration))
         matches[{containerId, shareGeneration}].push_back(share->uuid);
   }
}

void PageAssociatedObjects(const std::string& policyId, const AssociationMatches& matches,
                           const std::vector<AssociationPage>& pages, AssociatedObjectResults& result) {
   // Every key in the selection has at least one uuid, since a page takes from an entry only when
   // its offset falls inside it and its limit is positive.
   for (const auto& [key, uuids] : SelectAssociationPages(matches, pages))
      BuildAssociatedObjectResult(policyId, key, uuids, result);
}

void BuildAssociatedObjectResult(const std::string& policyId, const AssociationKey& key,
                                 const std::set<std::string>& uuids, AssociatedObjectResults& result) {
   Ref<AssociatedObjectResult> entry(new AssociatedObjectResult());
   entry->yendalPolicyId = policyId;
   entry->yendalGenerationNumber = key.second;
   entry->containerId = key.first;
   entry->objectType = kFileShareObjectType;
   // The set gives the uuids sorted, each once.
   entry->objectUuids = TextArray(std::vector<std::string>(uuids.begin(), uuids.end()));
   result.Append(entry.get());
}

void GetAssociatedPolicyForFileShares(const std::vector<std::string>& uuids, const std::string& containerId,
                                      AssociatedPolicyResults& result, const FileServiceOfHost& serviceOf) {
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   spec->uuids = TextArray(uuids);
   // Duplicates in uuids collapse here, so each missing share is logged once.
   std::set<std::string> pending(uuids.begin(), uuids.end());
   if (!containerId.empty()) {
      GroupContainerShares(spec.get(), containerId, pending, result, serviceOf);
   } else {
      std::vector<std::string> containerIds;
      ListContainerIds(containerIds);
      // Every container is queried with the same uuid spec; a share found in any of them leaves
      // pending.
      for (const std::string& id : containerIds) GroupContainerShares(spec.get(), id, pending, result, serviceOf);
   }
   if (pending.empty()) return;
   std::string missing;
   // The missing uuids are joined in sorted order, each followed by a space.
   for (const std::string& uuid : pending) missing += uuid + " ";
   PolicyLog(Kelvo::Service::kLogWarning, "%1 fileShares associated policy could not be found: %2", pending.size(),
             missing);
}

bool GroupFileShareByPolicy(Zun::Zelta::FileShare* share, PolicyGroups& groups) {
   std::string policyId;
   int64_t generation = -2;
   if (!IdentityOf(share, policyId, generation)) return false;
   // Shares of one identity keep the order in which they were found.
   groups[{policyId, generation}].push_back(share->uuid);
   return true;
}

void BuildAssociatedPolicyResults(const PolicyGroups& groups, const std::string& containerId,
                                  AssociatedPolicyResults& result) {
   // Results come in (policy id, generation) order, one per identity.
   for (const auto& [identity, uuids] : groups) {
      PolicyLog(Kelvo::Service::kLogTrivia, "Build policy result: containerId %1, policyId %2, policyGen %3.",
                containerId, identity.first, identity.second);
      Ref<AssociatedPolicyResult> entry(new AssociatedPolicyResult());
      entry->yendalPolicyId = identity.first;
      entry->yendalGenerationNumber = identity.second;
      entry->containerId = containerId;
      entry->objectUuids = TextArray(uuids);
      entry->objectType = std::string(kFileShareObjectType);
      result.Append(entry.get());
   }
}

}  // namespace ZeltaJolmer
