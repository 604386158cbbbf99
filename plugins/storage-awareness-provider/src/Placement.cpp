#include "PolicyManager.h"

#include "Ovrel/Faults.h"

namespace ZeltaJolmer {

void PolicyManager::QueryMatchingContainer(
   Pelun::Data::Policy::StorageProfile*, Pelun::Data::Policy::Placement::MatchingSubject*,
   Ovrel::DataArray<Pelun::Data::Policy::ContainerId>*,
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::MatchingContainerInfo>>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

void PolicyManager::GetMatchingContainerId(const std::vector<std::string>&, const CapabilityMap&,
                                           Pelun::Data::Policy::Placement::MatchingSubject*, MatchTable&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

}  // namespace ZeltaJolmer
