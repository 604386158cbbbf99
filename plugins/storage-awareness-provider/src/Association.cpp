#include "PolicyManager.h"

#include "Ovrel/Faults.h"

namespace ZeltaJolmer {

using Pelun::Data::Policy::Association::AssociatedObjectResult;
using Pelun::Data::Policy::Association::AssociatedPolicyResult;

void PolicyManager::GetAssociatedObjectsV2(
   const std::string&, const Kelvo::Optional<int64_t>&,
   Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectSpec>*,
   Kelvo::Ref<Ovrel::DataArray<AssociatedObjectResult>>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

void PolicyManager::GetAssociatedPolicyV2(
   Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicySpec>*,
   Kelvo::Ref<Ovrel::DataArray<AssociatedPolicyResult>>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

Kelvo::Ref<Ovrel::DataArray<AssociatedObjectResult>> PolicyManager::GetAssociatedObjectsInContainer(
   const std::string&, const Kelvo::Optional<int64_t>&, const std::string&, const std::vector<AssociationPage>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

Kelvo::Ref<Ovrel::DataArray<AssociatedPolicyResult>> PolicyManager::GetAssociatedPolicyInContainer(
   const std::vector<std::string>&, const std::string&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

}  // namespace ZeltaJolmer
