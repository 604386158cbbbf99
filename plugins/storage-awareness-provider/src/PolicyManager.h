// The provider's policy manager. Start-up creates and registers it; its
// operations are not built yet and answer the not-implemented fault.
#pragma once

#include "Kelvo/Service/Logger.h"
#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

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

protected:
   ~PolicyManager() override = default;
};

}  // namespace ZeltaJolmer
