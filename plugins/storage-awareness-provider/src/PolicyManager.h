// The provider's policy manager: capability schemas, compliance, placement
// and policy association. Each area's operations live in their own file
// (CapabilitySchema, Compliance, Placement, Association); this one holds
// start-up and the operations that need nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kelvo/Optional.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Lock.h"
#include "CapabilityValues.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MethodFault.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

// What placement found for one container: no error means it matches.
struct ContainerMatch {
   Kelvo::Ref<Ovrel::MethodFault> error;
   Kelvo::Ref<Ovrel::MethodFault> info;
};
using MatchTable = std::unordered_map<std::string, ContainerMatch>;

// One page of an associated-objects spec.
struct AssociationPage {
   int32_t offset = 0;
   int32_t limit = 0;
};

class PolicyManager : public Pelun::PolicyManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "zeltajolmer-policy-manager";

   // Creates and publishes the manager, keeps the first logger given and
   // registers the manager.
   static void Init(Kelvo::Service::Logger* logger);

   PolicyManager();

   void QueryCapabilityMetadata(
      Ovrel::Array<std::string>* schemaId,
      Kelvo::Ref<Ovrel::DataArray<Qor::Capability::Provider::CapabilityObjectSchema>>& result) override;
   void QueryComplianceResult(
      Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceSubject>* complianceSubject,
      Pelun::Data::Policy::ContainerId* containerId, const Kelvo::Optional<bool>& skipRecompute,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceResult>>& result) override;
   void QueryPolicy(Ovrel::DataArray<Fendro::Storage::Replication::DeviceId>* deviceId,
                    Pelun::Data::Policy::ContainerId* containerId,
                    Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::QueryPolicyResult>>& result) override;
   void QueryMatchingContainer(
      Pelun::Data::Policy::StorageProfile* profile, Pelun::Data::Policy::Placement::MatchingSubject* subject,
      Ovrel::DataArray<Pelun::Data::Policy::ContainerId>* container,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::MatchingContainerInfo>>& result) override;
   void QueryResourceMetadata(
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::ProvisioningResource>>& result) override;
   void PostPolicyReconfigureNotify(Ovrel::DataArray<Pelun::Data::Policy::ReconfiguredObjectInfo>* reconfigDetails,
                                    Qor::Profile::UserAuth* userAuth) override;
   void GetAssociatedObjects(
      const std::string& yendalPolicyId, const Kelvo::Optional<int64_t>& yendalGenerationNumber,
      Pelun::Data::Policy::ContainerId* containerId, const Kelvo::Optional<int32_t>& offset,
      const Kelvo::Optional<int32_t>& limit,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObject>>& result) override;
   void GetAssociatedObjectsV2(
      const std::string& yendalPolicyId, const Kelvo::Optional<int64_t>& yendalGenerationNumber,
      Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectSpec>* associatedObjectSpec,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectResult>>& result) override;
   void GetAssociatedPolicy(
      Ovrel::Array<std::string>* objectUuids, Pelun::Data::Policy::ContainerId* containerId,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicy>>& result) override;
   void GetAssociatedPolicyV2(
      Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicySpec>* associatedPolicySpec,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyResult>>& result) override;
   int32_t GetAssociatedPolicyBatchSize(Pelun::Data::Policy::ContainerId* containerId) override;
   void GetAssociatedPolicyBatchSizeV2(
      Ovrel::Array<std::string>* objectTypes,
      Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyBatchSize>>& result) override;

   // Placement: an entry in matches for every container named (first entry
   // of a container wins).
   void GetMatchingContainerId(const std::vector<std::string>& containerIds, const CapabilityMap& capabilities,
                               Pelun::Data::Policy::Placement::MatchingSubject* subject, MatchTable& matches);

   // Association workers, run on pool threads with copies of their inputs.
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectResult>>
   GetAssociatedObjectsInContainer(const std::string& policyId, const Kelvo::Optional<int64_t>& generation,
                                   const std::string& containerId, const std::vector<AssociationPage>& pages);
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyResult>>
   GetAssociatedPolicyInContainer(const std::vector<std::string>& uuids, const std::string& containerId);

   // Fills the label map from the label file when the map is empty.
   void LoadPolicyLabels();
   // The label text under key; empty when the map has none.
   std::string GetPolicyLabel(const std::string& key);

protected:
   ~PolicyManager() override = default;

private:
   std::unordered_map<std::string, std::string> _labels;
   Kelvo::Ref<Kelvo::System::RWLock> _labelLock;
};

}  // namespace ZeltaJolmer
