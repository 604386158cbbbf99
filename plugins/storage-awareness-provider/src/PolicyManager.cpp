#include "PolicyManager.h"

#include "Ovrel/Faults.h"
#include "ProviderObjects.h"

namespace ZeltaJolmer {
namespace {

ObjectSlot<PolicyManager> gPolicyManager;
KeptLogger gLogger;

[[noreturn]] void ThrowNotImplemented() { throw Ovrel::Fault::NotImplemented::Exception(); }

}  // namespace

void PolicyManager::Init(Kelvo::Service::Logger* logger) {
   Kelvo::Ref<PolicyManager> manager(new PolicyManager());
   gPolicyManager.Publish(manager);
   gLogger.KeepFirst(logger);
   RegisterWithAdapterServer(manager.get());
}

PolicyManager::PolicyManager() : Ovrel::ManagedObjectImpl(kId) {}

void PolicyManager::QueryCapabilityMetadata(
   Ovrel::Array<std::string>*, Kelvo::Ref<Ovrel::DataArray<Qor::Capability::Provider::CapabilityObjectSchema>>&) {
   ThrowNotImplemented();
}

void PolicyManager::QueryComplianceResult(
   Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceSubject>*, Pelun::Data::Policy::ContainerId*,
   const Kelvo::Optional<bool>&, Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceResult>>&) {
   ThrowNotImplemented();
}

void PolicyManager::QueryPolicy(Ovrel::DataArray<Fendro::Storage::Replication::DeviceId>*,
                                Pelun::Data::Policy::ContainerId*,
                                Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::QueryPolicyResult>>&) {
   ThrowNotImplemented();
}

void PolicyManager::QueryMatchingContainer(
   Pelun::Data::Policy::StorageProfile*, Pelun::Data::Policy::Placement::MatchingSubject*,
   Ovrel::DataArray<Pelun::Data::Policy::ContainerId>*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::MatchingContainerInfo>>&) {
   ThrowNotImplemented();
}

void PolicyManager::QueryResourceMetadata(
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::ProvisioningResource>>&) {
   ThrowNotImplemented();
}

void PolicyManager::PostPolicyReconfigureNotify(Ovrel::DataArray<Pelun::Data::Policy::ReconfiguredObjectInfo>*,
                                                Qor::Profile::UserAuth*) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedObjects(
   const std::string&, const Kelvo::Optional<int64_t>&, Pelun::Data::Policy::ContainerId*,
   const Kelvo::Optional<int32_t>&, const Kelvo::Optional<int32_t>&,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObject>>&) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedObjectsV2(
   const std::string&, const Kelvo::Optional<int64_t>&,
   Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectSpec>*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectResult>>&) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedPolicy(
   Ovrel::Array<std::string>*, Pelun::Data::Policy::ContainerId*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicy>>&) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedPolicyV2(
   Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicySpec>*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyResult>>&) {
   ThrowNotImplemented();
}

int32_t PolicyManager::GetAssociatedPolicyBatchSize(Pelun::Data::Policy::ContainerId*) { ThrowNotImplemented(); }

void PolicyManager::GetAssociatedPolicyBatchSizeV2(
   Ovrel::Array<std::string>*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyBatchSize>>&) {
   ThrowNotImplemented();
}

}  // namespace ZeltaJolmer
