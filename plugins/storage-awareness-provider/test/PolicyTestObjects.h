// Objects the provider's tests build again and again: manager references
// of hosts and clusters, capability instances and compliance subjects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Kelvo/Optional.h"
#include "Ovrel/MoRef.h"
#include "Pelun/Types.h"
#include "Qor/Types.h"

namespace JolmerTest {

inline Kelvo::Ref<Ovrel::MoRef> HostRef(const std::string& id) {
   return Kelvo::Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", id));
}
inline Kelvo::Ref<Ovrel::MoRef> ClusterRef(const std::string& id) {
   return Kelvo::Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.ClusterComputeResource", id));
}

// A "ZELTA" capability "c" with one constraint holding the properties in
// order.
inline Kelvo::Ref<Qor::Capability::CapabilityInstance> CapabilityOf(
   const std::vector<std::pair<std::string, Kelvo::Ref<Ovrel::Any>>>& properties) {
   Kelvo::Ref<Qor::Capability::ConstraintInstance> constraint(new Qor::Capability::ConstraintInstance());
   for (const auto& [id, value] : properties) {
      Kelvo::Ref<Qor::Capability::PropertyInstance> property(new Qor::Capability::PropertyInstance());
      property->id = id;
      property->value = value;
      constraint->GetPropertyInstance()->Append(property.get());
   }
   Kelvo::Ref<Qor::Capability::CapabilityInstance> capability(new Qor::Capability::CapabilityInstance());
   capability->id = new Qor::Capability::CapabilityMetadata::UniqueId("ZELTA", "c");
   capability->GetConstraint()->Append(constraint.get());
   return capability;
}

// A compliance subject naming ids (storage objects, or "file:" shares).
inline Kelvo::Ref<Pelun::Data::Policy::Compliance::ComplianceSubject> ComplianceSubjectOf(
   Kelvo::Optional<std::string> profile, Kelvo::Optional<int64_t> generation, const std::vector<std::string>& ids) {
   Kelvo::Ref<Pelun::Data::Policy::Compliance::ComplianceSubject> subject(
      new Pelun::Data::Policy::Compliance::ComplianceSubject());
   subject->profileId = profile;
   subject->generationId = generation;
   for (const std::string& id : ids)
      subject->GetSubjectId()->Append(
         Kelvo::Ref<Pelun::Data::Policy::StorageObjectId>(new Pelun::Data::Policy::StorageObjectId(id)).get());
   return subject;
}

}  // namespace JolmerTest
