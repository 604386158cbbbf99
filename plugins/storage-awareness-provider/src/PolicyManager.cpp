/*
 * Start-up of the policy manager and the operations that answer without other state. Init creates
 * the manager, publishes it in a process-wide slot, keeps the first logger for PolicyLog and
 * registers the manager with the adapter server. The logger is kept before registration, so calls
 * arriving through the server find it set. The remaining operations here answer a null result or a
 * fixed batch size, or throw NotImplemented.
 */
#include "PolicyManager.h"

#include "Kelvo/System/SystemFactory.h"
#include "Ovrel/Faults.h"
#include "PolicyLog.h"
#include "PolicyTypes.h"
#include "ProviderObjects.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Association::AssociatedPolicyBatchSize;

namespace {

// Holds the manager published by Init; a second Init replaces it in the slot.
ObjectSlot<PolicyManager> gPolicyManager;

// Batch sizes handed out as they are: the first for any container, the second for each file-share
// entry of the V2 answer.
constexpr int32_t kAssociatedPolicyBatchSize = 1024;
constexpr int32_t kAssociatedPolicyBatchSizeV2 = 512;

[[noreturn]] void ThrowNotImplemented() { throw Ovrel::Fault::NotImplemented::Exception(); }

}  // namespace

KeptLogger& PolicyLogger() {
   static KeptLogger* logger = new KeptLogger();  // never destroyed: pool jobs may log at exit
   return *logger;
}

void PolicyManager::Init(Kelvo::Service::Logger* logger) {
   Ref<PolicyManager> manager(new PolicyManager());
   gPolicyManager.Publish(manager);
   PolicyLogger().KeepFirst(logger);
   RegisterWithAdapterServer(manager.get());
}

PolicyManager::PolicyManager()
   : Ovrel::ManagedObjectImpl(kId), _labelLock(Kelvo::System::GetSystemFactory().CreateRWLock(0)) {}

// Answers a null result for any device list or container, without reading either.
void PolicyManager::QueryPolicy(Ovrel::DataArray<Fendro::Storage::Replication::DeviceId>*,
                                Pelun::Data::Policy::ContainerId*,
                                Ref<Ovrel::DataArray<Pelun::Data::Policy::QueryPolicyResult>>& result) {
   result.Reset(nullptr);
}

void PolicyManager::QueryResourceMetadata(
   Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::ProvisioningResource>>&) {
   ThrowNotImplemented();
}

void PolicyManager::PostPolicyReconfigureNotify(Ovrel::DataArray<Pelun::Data::Policy::ReconfiguredObjectInfo>*,
                                                Qor::Profile::UserAuth*) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedObjects(
   const std::string&, const Kelvo::Optional<int64_t>&, Pelun::Data::Policy::ContainerId*,
   const Kelvo::Optional<int32_t>&, const Kelvo::Optional<int32_t>&,
   Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObject>>&) {
   ThrowNotImplemented();
}

void PolicyManager::GetAssociatedPolicy(
   Ovrel::Array<std::string>*, Pelun::Data::Policy::ContainerId*,
   Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicy>>&) {
   ThrowNotImplemented();
}

// The container is not read: every call answers 1024.
int32_t PolicyManager::GetAssociatedPolicyBatchSize(Pelun::Data::Policy::ContainerId*) {
   return kAssociatedPolicyBatchSize;
}

void PolicyManager::GetAssociatedPolicyBatchSizeV2(Ovrel::Array<std::string>* objectTypes,
                                                   Ref<Ovrel::DataArray<AssociatedPolicyBatchSize>>& result) {
   // result is assigned only after the loop, so an InvalidArgument thrown for an unknown type
   // leaves result as the caller passed it. A null objectTypes gives an empty array, and
   // duplicates are not merged: two file-share entries give two entries of 512.
   Ref<Ovrel::DataArray<AssociatedPolicyBatchSize>> sizes(new Ovrel::DataArray<AssociatedPolicyBatchSize>());
   for (size_t i = 0; objectTypes && i < objectTypes->GetCollectionLength(); ++i) {
      if (objectTypes->Get(i) != kFileShareObjectType) Ovrel::Fault::ThrowInvalidArgument("objectTypes");
      Ref<AssociatedPolicyBatchSize> size(new AssociatedPolicyBatchSize());
      size->key = kFileShareObjectType;
      size->batchSize = kAssociatedPolicyBatchSizeV2;
      sizes->Append(size.get());
   }
   result = sizes;
}

}  // namespace ZeltaJolmer
