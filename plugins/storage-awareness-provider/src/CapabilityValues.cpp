/*
 * Converts between policy data and flat capability values. ProfileToCapabilityMap flattens a
 * capability-based storage profile into one map from property id to value, beside the profile id
 * and optional generation. The other functions turn violated policies from a cluster result or
 * host detail into PolicyStatus entries. Their expected and current values are single-property
 * "ZELTA" capability instances holding text.
 */
#include "CapabilityValues.h"

#include <set>

#include "Ovrel/Faults.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

constexpr const char* kCapabilityNamespace = "ZELTA";

// A null array counts as empty, letting the nested loops in ProfileToCapabilityMap pass over
// missing levels.
template <class T>
size_t Count(Ovrel::DataArray<T>* array) { return array ? array->GetCollectionLength() : 0; }

}  // namespace

bool ProfileToCapabilityMap(Pelun::Data::Policy::StorageProfile* storageProfile, CapabilityMap& map) {
   Qor::Profile::CapabilityBasedProfile* profile = storageProfile ? storageProfile->profile.get() : nullptr;
   // A missing storage profile, profile or profile id goes to ThrowInvalidArgument with "profile".
   if (!profile || !profile->profileId) Ovrel::Fault::ThrowInvalidArgument("profile");
   map[kProfileIdKey] = Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(profile->profileId->uniqueId));
   if (profile->generationId.IsSet())
      map[kProfileGenerationKey] = Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(profile->generationId.GetValue()));
   // Constraints of any other type, or none, leave only the id and generation in the map and count
   // as success.
   auto* constraints = Ovrel::NarrowTo<Qor::Profile::SubProfileCapabilityConstraints>(profile->constraints.get());
   if (!constraints) return true;
   std::set<std::string> seen;
   auto* subProfiles = constraints->subProfiles.get();
   // Null elements (possible from in-process callers) hold no property.
   for (size_t s = 0; s < Count(subProfiles); ++s) {
      auto* subProfile = subProfiles->Get(s);
      auto* capabilities = subProfile ? subProfile->capability.get() : nullptr;
      for (size_t c = 0; c < Count(capabilities); ++c) {
         auto* capability = capabilities->Get(c);
         auto* capabilityConstraints = capability ? capability->constraint.get() : nullptr;
         for (size_t k = 0; k < Count(capabilityConstraints); ++k) {
            auto* constraint = capabilityConstraints->Get(k);
            auto* properties = constraint ? constraint->propertyInstance.get() : nullptr;
            for (size_t p = 0; p < Count(properties); ++p) {
               Qor::Capability::PropertyInstance* property = properties->Get(p);
               if (!property) continue;
               // Property ids must be unique across all sub-profiles and constraints; on a repeat
               // the function returns false and keeps the entries added before it in the map.
               if (!seen.insert(property->id).second) return false;
               map[property->id] = property->value;
            }
         }
      }
   }
   return true;
}

Ref<Qor::Capability::CapabilityInstance> BuildCapabilityInstance(const std::string& propertyId,
                                                                 const std::string& value) {
   Ref<Qor::Capability::PropertyInstance> property(new Qor::Capability::PropertyInstance());
   property->id = propertyId;
   property->value = Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(value));
   Ref<Qor::Capability::ConstraintInstance> constraint(new Qor::Capability::ConstraintInstance());
   constraint->GetPropertyInstance()->Append(property.get());
   Ref<Qor::Capability::CapabilityInstance> capability(new Qor::Capability::CapabilityInstance());
   // The capability id pairs the ZELTA namespace with the property id, so capability and property
   // share one id.
   capability->id = Ref<Qor::Capability::CapabilityMetadata::UniqueId>(
      new Qor::Capability::CapabilityMetadata::UniqueId(kCapabilityNamespace, propertyId));
   capability->GetConstraint()->Append(constraint.get());
   return capability;
}

Ref<Pelun::Data::Policy::Compliance::PolicyStatus> BuildPolicyStatus(const std::string& propertyId,
                                                                     const std::string& expected,
                                                                     const std::string& current) {
   Ref<Pelun::Data::Policy::Compliance::PolicyStatus> status(new Pelun::Data::Policy::Compliance::PolicyStatus());
   // Expected and current are built as separate instances of the same property id.
   status->expectedValue = BuildCapabilityInstance(propertyId, expected);
   status->currentValue = BuildCapabilityInstance(propertyId, current);
   return status;
}

void ViolatedPoliciesFromClusterResult(Zun::Cluster::StorageComplianceResult* result, Ref<PolicyStatusArray>& out) {
   // out is replaced with a new, empty array first, so null input still yields an empty, non-null
   // result.
   out = Ref<PolicyStatusArray>(new PolicyStatusArray());
   if (!result || !result->violatedPolicies) return;
   for (size_t i = 0; i < result->violatedPolicies->GetCollectionLength(); ++i) {
      Zun::Cluster::StorageComplianceResult::ViolatedPolicy* policy = result->violatedPolicies->Get(i);
      // Entries lacking any of the three optional fields are skipped rather than reported with
      // empty texts.
      if (!policy || !policy->propertyId.IsSet() || !policy->expected.IsSet() || !policy->current.IsSet()) continue;
      out->Append(BuildPolicyStatus(policy->propertyId.GetValue(), policy->expected.GetValue(),
                                    policy->current.GetValue())
                     .get());
   }
}

void ViolatedPoliciesFromHostDetail(Zun::Zelta::Host::ComplianceDetail* detail, Ref<PolicyStatusArray>& out) {
   out = Ref<PolicyStatusArray>(new PolicyStatusArray());
   if (!detail || !detail->violatedPolicies) return;
   for (size_t i = 0; i < detail->violatedPolicies->GetCollectionLength(); ++i) {
      Zun::Zelta::Host::ViolatedPolicy* policy = detail->violatedPolicies->Get(i);
      // Host details hold plain strings, so only null entries are skipped.
      if (policy) out->Append(BuildPolicyStatus(policy->propertyId, policy->expected, policy->current).get());
   }
}

}  // namespace ZeltaJolmer
