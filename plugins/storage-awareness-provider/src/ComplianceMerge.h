// Compliance results: the health texts of a host's object states, the
// result element of one answered object, and the merge that turns the
// results of a file share's backing objects into one result of the share.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "CapabilityValues.h"
#include "Kelvo/Optional.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/DataArray.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

constexpr const char* kComplianceCompliant = "compliant";
constexpr const char* kComplianceNonCompliant = "nonCompliant";
constexpr const char* kComplianceOutOfDate = "outOfDate";

// The health text of a host's object health state: the state's row for
// 1..12, "unknown_health" for any other state.
const char* ObjectHealthText(int32_t state);
// Whether a host counts an object of that state as healthy (1 and 10).
bool IsHealthyObjectState(int32_t state);

using ComplianceResultRef = Kelvo::Ref<Pelun::Data::Policy::Compliance::ZeltaComplianceResult>;
using ComplianceResultArray = Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceResult>;
// The results of one answer, by object uuid (or file-share id).
using ComplianceBatch = std::unordered_map<std::string, ComplianceResultRef>;

// One result element: the container's and the object's ids, the profile
// (always set, also when the text is empty), the generation as given, the
// health text, the data-protection health "unknown", and the operational
// status (a new one when null) and violated policies as given.
ComplianceResultRef BuildZeltaComplianceResult(
   const std::string& containerId, const std::string& status, const Kelvo::System::DateTime& checkTime,
   const std::string& uuid, const std::string& profile, const Kelvo::Optional<int64_t>& generation,
   const std::string& health, Kelvo::Ref<Pelun::Data::Policy::Compliance::OperationalStatus> operationalStatus,
   Kelvo::Ref<PolicyStatusArray> violatedPolicies);

// The storage objects that back each file share of one call.
class FileShareBacking {
public:
   void Set(const std::string& share, std::vector<std::string> uuids);
   const std::unordered_map<std::string, std::vector<std::string>>& Shares() const { return _uuidsOf; }

   // Moves the batch into result (created when it has none): the results
   // of a share's backing objects become one result of the share, that of
   // its last backing object (in backing order) whose status is not
   // "compliant", else that of its first, with the share's id as entity;
   // the backing objects' own results are dropped. Costs the size of the
   // batch and of the shares it touches, not of every share of the call.
   void Merge(ComplianceBatch& batch, Kelvo::Ref<ComplianceResultArray>& result);

private:
   void Index();

   std::unordered_map<std::string, std::vector<std::string>> _uuidsOf;
   // uuid -> the shares it backs, rebuilt after a change.
   std::unordered_map<std::string, std::vector<std::string>> _sharesOf;
   bool _indexed = true;
};

}  // namespace ZeltaJolmer
