/*
 * Result-side helpers of a compliance query: a table that turns a host's numeric object health
 * state into text, the builder of one result element, and FileShareBacking, which maps file shares
 * to the object uuids behind them. Set records a share's backing and marks the reverse index
 * stale. Merge rebuilds that index on demand and folds each batch of per-object results into
 * per-share results before appending everything to the call's result array.
 */
#include "ComplianceMerge.h"

#include <unordered_set>

#include "Zun/Types.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Compliance::OperationalStatus;
using Pelun::Data::Policy::Compliance::ZeltaComplianceResult;

namespace {

const char* const kObjectHealthTexts[] = {
   "healthy",
   "inaccessible",
   "reduced_availability_with_active_rebuild",
   "reduced_availability_with_no_rebuild",
   "reduced_availability_with_policy_pending",
   "reduced_availability_with_policy_pending_failed",
   "non_hft_related_incompliance_with_reconfig",
   "non_hft_related_incompliance_with_paused_reconfig",
   "data_move",
   "non_hft_related_incompliance",
   "non_hft_related_incompliance_with_policy_pending",
   "non_hft_related_incompliance_with_policy_pending_failed",
};
// 12, the number of rows; states are 1-based.
constexpr int32_t kHealthStateCount = sizeof(kObjectHealthTexts) / sizeof(kObjectHealthTexts[0]);

}  // namespace

// State 1 reads row 0, "healthy", and state 2 reads "inaccessible"; 0, negatives and 13 or more
// give "unknown_health".
const char* ObjectHealthText(int32_t state) {
   if (state < 1 || state > kHealthStateCount) return "unknown_health";
   return kObjectHealthTexts[state - 1];
}

// 1 and 10 are the rows "healthy" and "non_hft_related_incompliance".
bool IsHealthyObjectState(int32_t state) { return state == 1 || state == 10; }

ComplianceResultRef BuildZeltaComplianceResult(const std::string& containerId, const std::string& status,
                                               const Kelvo::System::DateTime& checkTime, const std::string& uuid,
                                               const std::string& profile, const Kelvo::Optional<int64_t>& generation,
                                               const std::string& health, Ref<OperationalStatus> operationalStatus,
                                               Ref<PolicyStatusArray> violatedPolicies) {
   ComplianceResultRef result(new ZeltaComplianceResult());
   result->containerId = new Pelun::Data::Policy::PelunContainerId(containerId);
   result->complianceStatus = status;
   result->checkTime = checkTime;
   result->entity = new Pelun::Data::Policy::StorageObjectId(uuid);
   result->profile = new Qor::Profile::ProfileId(profile);
   result->generationId = generation;
   result->zeltaHealthStatus = health;
   result->zeltaKeshHealthStatus = Zun::Host::ZELTAOBJECTDATAPROTECTIONHEALTHSTATE_UNKNOWN;
   result->operationalStatus = operationalStatus ? operationalStatus : Ref<OperationalStatus>(new OperationalStatus());
   result->violatedPolicies = violatedPolicies;
   return result;
}

// A second Set for the same share replaces its list rather than extending it.
void FileShareBacking::Set(const std::string& share, std::vector<std::string> uuids) {
   _uuidsOf[share] = std::move(uuids);
   _indexed = false;
}

void FileShareBacking::Index() {
   if (_indexed) return;
   _sharesOf.clear();
   for (const auto& [share, uuids] : _uuidsOf)
      for (const std::string& uuid : uuids) {
         std::vector<std::string>& shares = _sharesOf[uuid];
         // Each share's uuids are walked together, so a uuid repeated in one share's list adds
         // that share to its reverse list only once.
         if (shares.empty() || shares.back() != share) shares.push_back(share);
      }
   _indexed = true;
}

void FileShareBacking::Merge(ComplianceBatch& batch, Ref<ComplianceResultArray>& result) {
   if (!result) result = new ComplianceResultArray();
   if (!_uuidsOf.empty()) {
      Index();
      std::vector<const std::string*> touched;
      std::unordered_set<std::string> seen;
      for (const auto& entry : batch) {
         // Collects each share the batch touches once, in batch order, so the work stays
         // proportional to the batch.
         auto backs = _sharesOf.find(entry.first);
         if (backs == _sharesOf.end()) continue;
         for (const std::string& share : backs->second)
            if (seen.insert(share).second) touched.push_back(&share);
      }
      for (const std::string* share : touched) {
         for (const std::string& uuid : _uuidsOf.at(*share)) {
            auto found = batch.find(uuid);
            if (found == batch.end()) continue;
            ComplianceResultRef candidate = found->second;
            // A backing result leaves the batch once found, so a uuid that backs two shares feeds
            // only the first share reached.
            batch.erase(found);
            auto current = batch.find(*share);
            // Example: share S backed by [a, b], with a compliant and b nonCompliant: a becomes
            // S's result, then b replaces it; with both compliant, a stays.
            if (current == batch.end() || candidate->complianceStatus != kComplianceCompliant) {
               // Rewrites the entity in place; the cast relies on the entity being a
               // StorageObjectId, as BuildZeltaComplianceResult creates it.
               static_cast<Pelun::Data::Policy::StorageObjectId*>(candidate->entity.get())->id = *share;
               batch[*share] = candidate;
            }
         }
      }
   }
   // Order follows the unordered map, and objects that back no share keep their own result. The
   // batch is left empty for the caller.
   for (const auto& entry : batch) result->Append(entry.second.get());
   batch.clear();
}

}  // namespace ZeltaJolmer
