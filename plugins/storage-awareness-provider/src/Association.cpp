// Policy association: the file shares that carry a policy, page by page,
// and the policy of named file shares, each over up to 2 containers at once.
#include <map>

#include "AssociationSearch.h"
#include "ContainerRegistry.h"
#include "Fendro/Types.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "PolicyFanOut.h"
#include "PolicyLog.h"
#include "PolicyManager.h"
#include "PolicyTypes.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Association::AssociatedObjectResult;
using Pelun::Data::Policy::Association::AssociatedObjectSpec;
using Pelun::Data::Policy::Association::AssociatedPolicyResult;
using Pelun::Data::Policy::Association::AssociatedPolicySpec;

namespace {

// The chunk size both V2 operations pass to FanOutInChunks.
constexpr size_t kContainersAtOnce = 2;
// The cap on the uuids of all specs of one GetAssociatedPolicyV2 call together, checked before any
// container is asked.
constexpr size_t kMaxAssociatedPolicyUuids = 512;

// The container of a spec: its PelunContainerId's id, empty when unset.
std::string SpecContainerId(Pelun::Data::Policy::ContainerId* containerId) {
   // A null id means no container was named; any subtype other than PelunContainerId throws a type
   // mismatch naming the expected and the actual type.
   if (!containerId) return std::string();
   auto* pelunId = dynamic_cast<Pelun::Data::Policy::PelunContainerId*>(containerId);
   if (!pelunId)
      Kelvo::ThrowTypeMismatchException(Ovrel::GetDoType<Pelun::Data::Policy::PelunContainerId>()->GetName(),
                                        containerId->_GetType()->GetName());
   return pelunId->id;
}

template <class Map>
std::vector<std::string> KeysOf(const Map& map) {
   std::vector<std::string> keys;
   for (const auto& entry : map) keys.push_back(entry.first);
   return keys;
}

}  // namespace

// The results of all containers end up in one array, which FanOutInChunks fills from each worker's
// result.
void PolicyManager::GetAssociatedObjectsV2(const std::string& yendalPolicyId,
                                           const Kelvo::Optional<int64_t>& yendalGenerationNumber,
                                           Ovrel::DataArray<AssociatedObjectSpec>* associatedObjectSpec,
                                           Ref<Ovrel::DataArray<AssociatedObjectResult>>& result) {
   PolicyLog(Kelvo::Service::kLogTrivia, "Start ZeltaGetAssociatedObjectsV2: yendalPolicyId %1.", yendalPolicyId);
   // Several specs of one container add pages to the same entry; the empty id collects the specs
   // without a container.
   std::map<std::string, std::vector<AssociationPage>> pages;
   for (size_t i = 0; associatedObjectSpec && i < associatedObjectSpec->GetCollectionLength(); ++i) {
      AssociatedObjectSpec* spec = associatedObjectSpec->Get(i);
      if (!spec) continue;
      // Any invalid spec throws before a single container is queried, since the fan-out starts
      // only after this loop.
      if (spec->objectType != kFileShareObjectType) Ovrel::Fault::ThrowInvalidArgument("objectType");
      if (spec->offset < 0) Ovrel::Fault::ThrowInvalidArgument("offset");
      if (spec->limit < 0) Ovrel::Fault::ThrowInvalidArgument("limit");
      const std::string containerId = SpecContainerId(spec->containerId.get());
      PolicyLog(Kelvo::Service::kLogTrivia, "AssociatedObjectSpec: containerId %1, offset %2, limit %3.", containerId,
                spec->offset, spec->limit);
      pages[containerId].push_back(AssociationPage{spec->offset, spec->limit});
   }
   Ref<Ovrel::DataArray<AssociatedObjectResult>> answer(new Ovrel::DataArray<AssociatedObjectResult>());
   // self is the object each worker calls its member function on.
   Ref<PolicyManager> self(this);
   const std::string policyId = yendalPolicyId;
   const Kelvo::Optional<int64_t> generation = yendalGenerationNumber;
   FanOutInChunks(
      KeysOf(pages), kContainersAtOnce,
      [&](const std::string& containerId) {
         // containerId comes from KeysOf(pages), so pages[containerId] finds an existing entry and
         // never inserts.
         return ResultWaiter<AssociatedObjectResult>::Start(&PolicyManager::GetAssociatedObjectsInContainer, self,
                                                           policyId, generation, containerId, pages[containerId]);
      },
      *answer);
   result = answer;
}

// With no container id, every listed container is searched into the same matches, and the pages
// then run over the combined entries, ordered by container and generation; for example, offset 0
// with limit 10 may take uuids from two containers.
Ref<Ovrel::DataArray<AssociatedObjectResult>> PolicyManager::GetAssociatedObjectsInContainer(
   const std::string& policyId, const Kelvo::Optional<int64_t>& generation, const std::string& containerId,
   const std::vector<AssociationPage>& pages) {
   Ref<AssociatedObjectResults> result(new AssociatedObjectResults());
   // Read once, so all containers of this worker use the same file service.
   const FileServiceOfHost serviceOf = AssociationFileService();
   try {
      AssociationMatches matches;
      if (!containerId.empty()) {
         FindFileSharesWithPolicy(policyId, generation, containerId, matches, serviceOf);
      } else {
         PolicyLog(Kelvo::Service::kLogInfo,
                   "ContainerId is not specified in the spec, will query fileshare objects in all containers.");
         std::vector<std::string> containerIds;
         ListContainerIds(containerIds);
         for (const std::string& id : containerIds) FindFileSharesWithPolicy(policyId, generation, id, matches, serviceOf);
      }
      PageAssociatedObjects(policyId, matches, pages, *result);
      PolicyLog(Kelvo::Service::kLogInfo, "%1 associated results returned.", result->GetCollectionLength());
   } catch (const Kelvo::Exception& e) {
      PolicyLog(Kelvo::Service::kLogError, "Failed to get associated fileshare objects in container %1 with error %2.",
                containerId, e);
      // A Kelvo exception drops whatever the worker had appended and returns an empty array, so
      // this container contributes nothing; other exception types are not caught here.
      result = new AssociatedObjectResults();
   }
   return result;
}

void PolicyManager::GetAssociatedPolicyV2(Ovrel::DataArray<AssociatedPolicySpec>* associatedPolicySpec,
                                          Ref<Ovrel::DataArray<AssociatedPolicyResult>>& result) {
   // The first pass validates every spec and counts the uuids; for example, specs of 300 and 250
   // uuids give 550, which is over 512, so TooMany is thrown before any host is asked.
   const size_t specCount = associatedPolicySpec ? associatedPolicySpec->GetCollectionLength() : 0;
   size_t total = 0;
   for (size_t i = 0; i < specCount; ++i) {
      AssociatedPolicySpec* spec = associatedPolicySpec->Get(i);
      if (!spec) continue;
      if (spec->objectType != kFileShareObjectType) Ovrel::Fault::ThrowInvalidArgument("objectType");
      // A spec without a uuid array counts as 0.
      total += spec->objectUuids ? spec->objectUuids->GetCollectionLength() : 0;
   }
   if (total > kMaxAssociatedPolicyUuids)
      throw Fendro::Fault::TooMany::Exception(Kelvo::Optional<int64_t>(kMaxAssociatedPolicyUuids));
   // A container whose specs name no share is not asked: an empty uuid list
   // would ask the hosts for every share.
   std::map<std::string, std::vector<std::string>> uuids;
   for (size_t i = 0; i < specCount; ++i) {
      AssociatedPolicySpec* spec = associatedPolicySpec->Get(i);
      if (!spec || !spec->objectUuids || spec->objectUuids->GetCollectionLength() == 0) continue;
      // An unset container id maps to the empty key, which the worker reads as every container;
      // uuids named twice stay twice in this list.
      std::vector<std::string>& containerUuids = uuids[spec->containerId.IsSet() ? spec->containerId.GetValue() : ""];
      for (size_t u = 0; u < spec->objectUuids->GetCollectionLength(); ++u)
         containerUuids.push_back(spec->objectUuids->Get(u));
   }
   Ref<Ovrel::DataArray<AssociatedPolicyResult>> answer(new Ovrel::DataArray<AssociatedPolicyResult>());
   Ref<PolicyManager> self(this);
   FanOutInChunks(
      KeysOf(uuids), kContainersAtOnce,
      [&](const std::string& containerId) {
         // The key comes from KeysOf(uuids), so operator[] finds the existing list.
         const std::vector<std::string>& containerUuids = uuids[containerId];
         PolicyLog(Kelvo::Service::kLogTrivia, "Start GetAsssociatedPolicyV2: containerId=%1, number of fileshares=%2.",
                   containerId, containerUuids.size());
         return ResultWaiter<AssociatedPolicyResult>::Start(&PolicyManager::GetAssociatedPolicyInContainer, self,
                                                           containerUuids, containerId);
      },
      *answer);
   result = answer;
}

Ref<Ovrel::DataArray<AssociatedPolicyResult>> PolicyManager::GetAssociatedPolicyInContainer(
   const std::vector<std::string>& uuids, const std::string& containerId) {
   Ref<AssociatedPolicyResults> result(new AssociatedPolicyResults());
   try {
      // As in GetAssociatedObjectsInContainer, a Kelvo exception empties this container's result
      // rather than failing the whole request.
      GetAssociatedPolicyForFileShares(uuids, containerId, *result, AssociationFileService());
   } catch (const Kelvo::Exception& e) {
      PolicyLog(Kelvo::Service::kLogError, "Failed to get associated policy for objects in container %1 with error %2.",
                containerId, e);
      result = new AssociatedPolicyResults();
   }
   return result;
}

}  // namespace ZeltaJolmer
