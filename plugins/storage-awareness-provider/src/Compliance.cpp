#include "PolicyManager.h"

#include "Ovrel/Faults.h"

namespace ZeltaJolmer {

void PolicyManager::QueryComplianceResult(
   Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceSubject>*, Pelun::Data::Policy::ContainerId*,
   const Kelvo::Optional<bool>&, Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceResult>>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

}  // namespace ZeltaJolmer
