// Capability values: a storage profile as a map from property id to value,
// and the capability instances and policy statuses of compliance answers.
#pragma once

#include <map>
#include <string>

#include "Ovrel/Any.h"
#include "Pelun/Types.h"
#include "Qor/Types.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

constexpr const char* kProfileIdKey = "yendalProfileId";
constexpr const char* kProfileGenerationKey = "yendalProfileGenerationNumber";

using CapabilityMap = std::map<std::string, Kelvo::Ref<Ovrel::Any>>;

// Fills map with the profile's id (a string), its generation when set (a
// 64-bit value) and every property instance of its sub-profiles. False at
// the first property id seen twice (the map keeps what was added so far).
// Constraints of another kind than sub-profiles throw
// Kelvo::TypeMismatchException; a profile without its capability profile
// or profile id throws Ovrel::Fault::InvalidArgument "profile".
bool ProfileToCapabilityMap(Pelun::Data::Policy::StorageProfile* profile, CapabilityMap& map);

// A capability of namespace "ZELTA" with one constraint holding one
// property instance (propertyId, the text as a string value).
Kelvo::Ref<Qor::Capability::CapabilityInstance> BuildCapabilityInstance(const std::string& propertyId,
                                                                        const std::string& value);

// Expected and current value as capability instances of propertyId.
Kelvo::Ref<Pelun::Data::Policy::Compliance::PolicyStatus> BuildPolicyStatus(const std::string& propertyId,
                                                                            const std::string& expected,
                                                                            const std::string& current);

using PolicyStatusArray = Ovrel::DataArray<Pelun::Data::Policy::Compliance::PolicyStatus>;

// out becomes a new array with a policy status of every violated policy of
// the cluster's result whose property id, expected and current value are
// all set (the list may be absent).
void ViolatedPoliciesFromClusterResult(Zun::Cluster::StorageComplianceResult* result,
                                       Kelvo::Ref<PolicyStatusArray>& out);
// The same for a host's compliance detail, whose entries are all complete.
void ViolatedPoliciesFromHostDetail(Zun::Zelta::Host::ComplianceDetail* detail, Kelvo::Ref<PolicyStatusArray>& out);

}  // namespace ZeltaJolmer
