#include "PolicyManager.h"

#include "Ovrel/Faults.h"

namespace ZeltaJolmer {

void PolicyManager::QueryCapabilityMetadata(
   Ovrel::Array<std::string>*, Kelvo::Ref<Ovrel::DataArray<Qor::Capability::Provider::CapabilityObjectSchema>>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

void PolicyManager::LoadPolicyLabels() {}

std::string PolicyManager::GetPolicyLabel(const std::string&) { return std::string(); }

}  // namespace ZeltaJolmer
