/*
 * Answers placement queries: which of the given containers can hold a subject under a storage
 * profile. The profile becomes a capability map. Direct-type profiles match every container with
 * no host check. For other profiles, each container's cluster and hosts are checked and failing
 * ones are recorded with their fault; the rest are sent for policy-satisfiability verdicts from
 * their hosts in parallel batches, which SatisfiabilityToMatches folds into the match table.
 * QueryMatchingContainer turns that table into one MatchingContainerInfo per container.
 */
#include <limits>
#include <map>
#include <set>

#include "ContainerRegistry.h"
#include "Fendro/Types.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Narrow.h"
#include "PlacementChecks.h"
#include "PlacementFaults.h"
#include "PlacementJson.h"
#include "PlacementSatisfiability.h"
#include "PolicyFanOut.h"
#include "PolicyLog.h"
#include "PolicyManager.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Placement::MatchingContainerInfo;
using Pelun::Data::Policy::Placement::MatchingSubject;

namespace {

// Containers asked at once.
constexpr size_t kPlacementChunk = 8;

// The largest size in MB whose size in bytes is a 64-bit value.
constexpr int64_t kMaxSizeInMB = std::numeric_limits<int64_t>::max() >> 20;

// Either key in a profile sends it down the direct path, which asks no host.
constexpr const char* kDirectTypeKey = "ZELTADirectType";
constexpr const char* kDirectProvisionMetaKey = "ZELTADirectProvisionMeta";

// A container whose hosts are to be asked.
struct ContainerToAsk {
   std::string id;
   HostSet hosts;
};

// An existing object (a device id) or a new one of a size the hosts can be
// asked about in bytes.
bool IsPlaceableSubject(MatchingSubject* subject) {
   if (!subject) return false;
   // A device id makes the subject placeable whatever its size.
   if (subject->deviceId) return true;
   if (!subject->sizeInMB.IsSet()) return false;
   // kMaxSizeInMB is 2^43 - 1 = 8796093022207, whose size in bytes, 2^63 - 2^20, still fits; -1 or
   // 2^43 is refused.
   const int64_t size = subject->sizeInMB.GetValue();
   return size >= 0 && size <= kMaxSizeInMB;
}

std::vector<std::string> ContainerIdsOf(Ovrel::DataArray<Pelun::Data::Policy::ContainerId>* containers) {
   std::vector<std::string> ids;
   // Entries that are not PelunContainerId are dropped, and a null array gives no ids.
   for (size_t i = 0; containers && i < containers->GetCollectionLength(); ++i) {
      auto* id = Ovrel::NarrowTo<Pelun::Data::Policy::PelunContainerId>(containers->Get(i));
      if (id) ids.push_back(id->id);
   }
   return ids;
}

}  // namespace

void PolicyManager::QueryMatchingContainer(Pelun::Data::Policy::StorageProfile* profile, MatchingSubject* subject,
                                           Ovrel::DataArray<Pelun::Data::Policy::ContainerId>* container,
                                           Ref<Ovrel::DataArray<MatchingContainerInfo>>& result) {
   CapabilityMap capabilities;
   if (!ProfileToCapabilityMap(profile, capabilities))
      throw Fendro::Fault::InvalidProfile::Exception(
         BuildFaultWithMessages<Fendro::Fault::InvalidProfile>({"Invalid storage profile"}).get());
   if (!IsPlaceableSubject(subject)) Ovrel::Fault::ThrowInvalidArgument("subject");
   const std::vector<std::string> ids = ContainerIdsOf(container);

   MatchTable matches;
   GetMatchingContainerId(ids, capabilities, subject, matches);
   // Example: an empty list of container ids leads to an empty table, and result is then set to
   // null rather than to an empty array.
   if (matches.empty()) {
      result.Reset(nullptr);
      return;
   }
   Ref<Ovrel::DataArray<MatchingContainerInfo>> infos(new Ovrel::DataArray<MatchingContainerInfo>());
   for (const auto& [id, match] : matches) {
      Ref<MatchingContainerInfo> info(new MatchingContainerInfo());
      info->containerId = Ref<Pelun::Data::Policy::ContainerId>(new Pelun::Data::Policy::PelunContainerId(id));
      info->error = match.error;
      if (match.info) info->GetInfo()->Append(match.info.get());
      infos->Append(info.get());
   }
   result = infos;
}

void PolicyManager::GetMatchingContainerId(const std::vector<std::string>& containerIds,
                                           const CapabilityMap& capabilities, MatchingSubject* subject,
                                           MatchTable& matches) {
   if (capabilities.count(kDirectTypeKey) || capabilities.count(kDirectProvisionMetaKey)) {
      PolicyLog(Kelvo::Service::kLogTrivia, "Enter GetZeltaDirectMatchingContainerId");
      // Each container gets a match with neither error nor info; emplace keeps the first entry for
      // a repeated id.
      for (const std::string& id : containerIds) matches.emplace(id, ContainerMatch());
      return;
   }

   std::set<std::string> seen;
   std::map<std::string, HostSet> toAsk;
   for (const std::string& id : containerIds) {
      Ref<Ovrel::MoRef> cluster;
      GetContainerCluster(id, cluster);
      Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
      // Hosts are fetched only for a container that has a cluster; otherwise
      // ContainerPlacementError receives the null cluster and null hosts.
      if (cluster) GetContainerHosts(id, hosts);
      if (Ref<Ovrel::MethodFault> error = ContainerPlacementError(id, cluster.get(), hosts.get(), capabilities, seen)) {
         matches.emplace(id, ContainerMatch{error, nullptr});
         continue;
      }
      // A std::map, so containers are asked in id order and a repeated id keeps one entry.
      HostSet& set = toAsk[id];
      for (size_t i = 0; i < hosts->GetCollectionLength(); ++i) set.insert(Ref<Ovrel::MoRef>(hosts->Get(i)));
   }
   // When every container faulted, the table holds only their errors and no host is asked.
   if (toAsk.empty()) return;

   const CapabilityMap copy = capabilities;
   const std::string policy = CapabilitiesToJson(copy);
   PolicyLog(Kelvo::Service::kLogInfo, "GetMatchingContainerId with policy %1", policy);
   Ref<PolicyChangeBatches> changeBatches(new PolicyChangeBatches());
   Ref<NewPolicyBatches> newBatches(new NewPolicyBatches());
   // The batches are built once here and shared by every container's request.
   BuildSatisfiabilityBatches(subject, policy, *changeBatches, *newBatches);

   std::vector<ContainerToAsk> containers;
   containers.reserve(toAsk.size());
   for (auto& [id, hosts] : toAsk) containers.push_back(ContainerToAsk{id, hosts});
   // Each call owns copies of its container and a reference to the manager
   // and the batches, so one left behind by a failed call ends on its own.
   Ref<PolicyManager> self(this);
   Ref<PolicyVerdicts> verdicts(new PolicyVerdicts());
   FanOutInChunks<InternalSystem::PolicySatisfiability>(
      containers, kPlacementChunk,
      [self, changeBatches, newBatches](const ContainerToAsk& container) {
         return ResultWaiter<InternalSystem::PolicySatisfiability>::Start(
            [self, container, changeBatches, newBatches]() {
               (void)self;
               return GetPolicySatisfiability(container.id, container.hosts, changeBatches, newBatches);
            });
      },
      *verdicts);
   // Verdicts are merged into the same table that already holds the faulted containers.
   SatisfiabilityToMatches(matches, verdicts.get());
}

}  // namespace ZeltaJolmer
