/*
 * Carries out the steps of the compliance query over shared ComplianceTables. Subjects are first
 * grouped per container, with file shares replaced by their backing object uuids. A container's
 * objects then become host query groups keyed by profile and generation, or cluster query specs.
 * Host answers become results plus groups to ask the next host again, leftovers become
 * inaccessible results, and cluster answers become results of their own. Each result step ends in
 * tables.backing.Merge, which folds backing objects into share results.
 */
#include "ComplianceSteps.h"

#include <charconv>
#include <map>
#include <unordered_set>
#include <utility>

#include "Kelvo/Exception.h"
#include "PolicyLog.h"
#include "PolicyTypes.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Policy::Compliance::ComplianceSubject;
using Pelun::Data::Policy::Compliance::OperationalStatus;

namespace {

// Static, so ProfileOf can return a reference in both cases.
const std::string kNoText;

const std::string& ProfileOf(const ComplianceSubject& subject) {
   return subject.profileId.IsSet() ? subject.profileId.GetValue() : kNoText;
}

// -1 stands for no generation in group keys and logs.
int64_t GenerationOf(const ComplianceSubject& subject) {
   return subject.generationId.IsSet() ? subject.generationId.GetValue() : -1;
}

// Query groups by (profile text, generation), in order of creation.
class QueryGroups {
public:
   QueryGroups() : _groups(new HostQueryGroups()) {}

   Zun::Zelta::Host::ZeltaComplianceQuerySpec& GroupOf(const std::string& profile, int64_t generation) {
      // The map value is the group's position in _groups, and a new key takes the current length.
      // Example: (p, 3) gets 0, (q, -1) gets 1, and (p, 3) again returns group 0.
      auto [at, created] = _index.emplace(std::make_pair(profile, generation), _groups->GetCollectionLength());
      if (created)
         _groups->Append(
            Ref<Zun::Zelta::Host::ZeltaComplianceQuerySpec>(new Zun::Zelta::Host::ZeltaComplianceQuerySpec()).get());
      return *_groups->Get(at->second);
   }

   // A first query: profile and generation set as the subject has them.
   void AddAsked(const std::string& uuid, const ComplianceSubject& subject) {
      // The key uses the generation narrowed to 32 bits, so generations that narrow to the same
      // value share a group.
      const int32_t generation = static_cast<int32_t>(GenerationOf(subject));
      auto& group = GroupOf(ProfileOf(subject), generation);
      // Only a group's first subject sets its profile and generation. A subject without a profile
      // is keyed as "", so it shares a group with one whose profile is empty.
      if (group.GetUuids()->GetCollectionLength() == 0) {
         group.profileId = subject.profileId;
         if (subject.generationId.IsSet()) group.generation = generation;
      }
      group.GetUuids()->Append(uuid);
   }

   // Asked again: the generation always set (-1 when the subject has none).
   void AddAgain(const std::string& uuid, const ComplianceSubject& subject) {
      auto& group = GroupOf(ProfileOf(subject), GenerationOf(subject));
      if (group.GetUuids()->GetCollectionLength() == 0) {
         group.profileId = subject.profileId;
         // Unlike AddAsked, this always sets the generation, -1 for a subject without one.
         group.generation = static_cast<int32_t>(GenerationOf(subject));
      }
      group.GetUuids()->Append(uuid);
   }

   const Ref<HostQueryGroups>& Groups() const { return _groups; }

private:
   std::map<std::pair<std::string, int64_t>, size_t> _index;
   Ref<HostQueryGroups> _groups;
};

// The container's objects that have a subject, each once, in order.
template <class Visit>
void ForEachSubjectObject(const std::vector<std::string>& objects, const ComplianceTables& tables, Visit visit) {
   // Skips file-share ids, repeats and objects without a subject; repeats arise when a uuid is
   // listed both directly and as share backing.
   std::unordered_set<std::string> seen;
   for (const std::string& uuid : objects) {
      if (IsFileShareId(uuid) || !seen.insert(uuid).second) continue;
      auto subject = tables.subjectOf.find(uuid);
      if (subject != tables.subjectOf.end()) visit(uuid, *subject->second);
   }
}

}  // namespace

// True when id starts with kFileShareIdPrefix; rfind from position 0 checks only the start.
bool IsFileShareId(const std::string& id) { return id.rfind(kFileShareIdPrefix, 0) == 0; }

// The returned reference points into the id object, so it is valid only while that object lives. A
// null id or one of another type throws, and a null id is named "(none)".
const std::string& SubjectIdText(Fendro::Storage::Replication::DeviceId* id) {
   auto* objectId = dynamic_cast<Pelun::Data::Policy::StorageObjectId*>(id);
   if (!objectId)
      throw Kelvo::TypeMismatchException(
         "Type Mismatch: expected: " + Ovrel::GetDoType<Pelun::Data::Policy::StorageObjectId>()->GetName() +
         ", found: " + (id ? id->_GetType()->GetName() : std::string("(none)")));
   return objectId->id;
}

bool AllSubjectsAreFileShares(ComplianceSubjectArray* subjects) {
   // A null array, null subjects and empty id lists all count as shares, so the answer for nothing
   // is true; the first non-share id ends the walk.
   for (size_t i = 0; subjects && i < subjects->GetCollectionLength(); ++i) {
      ComplianceSubject* subject = subjects->Get(i);
      auto* ids = subject ? subject->subjectId.get() : nullptr;
      for (size_t j = 0; ids && j < ids->GetCollectionLength(); ++j)
         if (!IsFileShareId(SubjectIdText(ids->Get(j)))) return false;
   }
   return true;
}

void GroupComplianceSubjects(const std::string& containerId, ComplianceSubjectArray* subjects, ComplianceTables& tables,
                             const FileShareUuidsQuery& queryShares) {
   std::vector<std::string>* objects = nullptr;
   // Creates the container's object list, and its place in tables.containers, only when a first
   // object id is added, so a container whose only shares back nothing is never asked.
   auto objectsOfContainer = [&]() -> std::vector<std::string>& {
      if (!objects) {
         auto [at, created] = tables.objectsOf.try_emplace(containerId);
         if (created) tables.containers.push_back(containerId);
         objects = &at->second;
      }
      return *objects;
   };
   std::vector<std::string> shares;
   for (size_t i = 0; subjects && i < subjects->GetCollectionLength(); ++i) {
      ComplianceSubjectRef subject(subjects->Get(i));
      if (!subject) continue;
      auto* ids = subject->subjectId.get();
      for (size_t j = 0; ids && j < ids->GetCollectionLength(); ++j) {
         const std::string& id = SubjectIdText(ids->Get(j));
         // A later subject with the same id replaces the earlier one.
         tables.subjectOf[id] = subject;
         if (IsFileShareId(id))
            shares.push_back(id);
         else
            objectsOfContainer().push_back(id);
      }
   }
   if (shares.empty()) return;
   FileShareObjectUuids backing;
   queryShares(containerId, shares, backing);
   for (auto& [share, uuids] : backing) {
      auto subject = tables.subjectOf.find(share);
      if (subject == tables.subjectOf.end()) continue;  // a share nobody asked for
      for (const std::string& uuid : uuids) {
         // Each backing uuid takes the share's subject, replacing any subject it had directly, so
         // the share's profile and generation are checked against that object.
         tables.subjectOf[uuid] = subject->second;
         objectsOfContainer().push_back(uuid);
      }
      tables.backing.Set(share, uuids);
      // The share itself leaves subjectOf and is carried by its backing from here on; Merge puts
      // the share's id back on the merged result.
      tables.subjectOf.erase(share);
   }
}

Ref<HostQueryGroups> BuildComplianceQuerySpecs(const std::vector<std::string>& objects,
                                               const ComplianceTables& tables) {
   QueryGroups groups;
   ForEachSubjectObject(objects, tables, [&groups](const std::string& uuid, const ComplianceSubject& subject) {
      groups.AddAsked(uuid, subject);
   });
   return groups.Groups();
}

namespace {

// The status of a host's detail of uuid in answer group G.
std::string HostStatus(const std::string& uuid, const ComplianceSubject& subject,
                       const Zun::Zelta::Host::ComplianceResult& group,
                       const Zun::Zelta::Host::ComplianceDetail& detail) {
   // A host group without a profile or generation cannot be compared, so the object counts as out
   // of date; the log shows -1 for a missing generation.
   if (!group.profileId.IsSet() || !group.generation.IsSet()) {
      PolicyLog(Kelvo::Service::kLogWarning, "%1 profile not got from host: %2,%3", uuid,
                group.profileId.IsSet() ? group.profileId.GetValue() : kNoText,
                group.generation.IsSet() ? group.generation.GetValue() : -1);
      return kComplianceOutOfDate;
   }
   // Only what the subject sets is compared. Example: subject generation 5 against host generation
   // 4 gives outOfDate, and a subject with no generation never differs on it.
   const bool generationDiffers = subject.generationId.IsSet() &&
                                  subject.generationId.GetValue() != static_cast<int64_t>(group.generation.GetValue());
   const bool profileDiffers = subject.profileId.IsSet() && subject.profileId.GetValue() != group.profileId.GetValue();
   if (generationDiffers || profileDiffers) {
      PolicyLog(Kelvo::Service::kLogWarning, "%1 profile out of date, expected profile: %2:%3, actual profile: %4:%5",
                uuid, ProfileOf(subject), GenerationOf(subject), group.profileId.GetValue(),
                group.generation.GetValue());
      return kComplianceOutOfDate;
   }
   PolicyLog(Kelvo::Service::kLogTrivia, "%1 status: %2, objectHealth: %3", uuid, detail.complianceStatus,
             detail.objectHealthState);
   return detail.complianceStatus;
}

}  // namespace

// Each detail whose uuid has a subject yields a result keyed by uuid, with a later repeat of a
// uuid winning. Objects in state 2, "inaccessible", get no result here and go to the returned
// groups for the next host. Objects the answer does not mention are in neither.
Ref<HostQueryGroups> ProcessHostComplianceAnswer(const std::string& containerId, HostComplianceAnswer* answer,
                                                 ComplianceTables& tables, Ref<ComplianceResultArray>& result) {
   ComplianceBatch batch;
   QueryGroups again;
   for (size_t g = 0; answer && g < answer->GetCollectionLength(); ++g) {
      if (!answer->Get(g)) continue;
      Zun::Zelta::Host::ComplianceResult& group = *answer->Get(g);
      auto* details = group.objComplianceDetail.get();
      for (size_t d = 0; details && d < details->GetCollectionLength(); ++d) {
         if (!details->Get(d)) continue;
         Zun::Zelta::Host::ComplianceDetail& detail = *details->Get(d);
         auto found = tables.subjectOf.find(detail.uuid);
         if (found == tables.subjectOf.end()) continue;
         const ComplianceSubject& subject = *found->second;
         if (detail.objectHealthState == 2) {
            again.AddAgain(detail.uuid, subject);
            continue;
         }
         const std::string status = HostStatus(detail.uuid, subject, group, detail);
         Ref<OperationalStatus> operational(new OperationalStatus());
         operational->healthy = IsHealthyObjectState(detail.objectHealthState);
         Ref<PolicyStatusArray> violated;
         ViolatedPoliciesFromHostDetail(&detail, violated);
         Kelvo::Optional<int64_t> generation;
         // The generation is passed only when the host group has one.
         if (group.generation.IsSet()) generation = group.generation.GetValue();
         batch[detail.uuid] =
            BuildZeltaComplianceResult(containerId, status, group.checkTime, detail.uuid,
                                       group.profileId.IsSet() ? group.profileId.GetValue() : kNoText, generation,
                                       ObjectHealthText(detail.objectHealthState), operational, violated);
      }
   }
   tables.backing.Merge(batch, result);
   return again.Groups();
}

void ReportUnansweredObjects(const std::string& containerId, HostQueryGroups* pending, ComplianceTables& tables,
                             Ref<ComplianceResultArray>& result) {
   ComplianceBatch batch;
   // One timestamp for every unanswered object of the call.
   const Kelvo::System::DateTime now = Kelvo::System::GetUtcDateTime();
   for (size_t g = 0; pending && g < pending->GetCollectionLength(); ++g) {
      auto* uuids = pending->Get(g)->uuids.get();
      for (size_t u = 0; uuids && u < uuids->GetCollectionLength(); ++u) {
         const std::string& uuid = uuids->Get(u);
         auto found = tables.subjectOf.find(uuid);
         if (found == tables.subjectOf.end()) continue;
         Ref<OperationalStatus> operational(new OperationalStatus());
         operational->healthy = false;
         // Each still-pending object with a subject is reported nonCompliant, inaccessible and
         // unhealthy, with the subject's own profile and generation and no violated policies.
         batch[uuid] = BuildZeltaComplianceResult(containerId, kComplianceNonCompliant, now, uuid,
                                                  ProfileOf(*found->second), found->second->generationId,
                                                  "inaccessible", operational, Ref<PolicyStatusArray>());
      }
   }
   tables.backing.Merge(batch, result);
}

Ref<ObjectQuerySpecs> BuildObjectQuerySpecs(const std::vector<std::string>& objects, const ComplianceTables& tables) {
   Ref<ObjectQuerySpecs> specs(new ObjectQuerySpecs());
   ForEachSubjectObject(objects, tables, [&specs](const std::string& uuid, const ComplianceSubject& subject) {
      Kelvo::Optional<std::string> generation;
      // The cluster takes the generation as decimal text, and a subject without one sends none.
      if (subject.generationId.IsSet()) generation = std::to_string(subject.generationId.GetValue());
      specs->Append(
         Ref<Zun::Cluster::ZeltaObjectQuerySpec>(new Zun::Cluster::ZeltaObjectQuerySpec(uuid, generation)).get());
   });
   return specs;
}

bool ParseGenerationText(const std::string& text, int32_t& value) {
   const char* end = text.data() + text.size();
   int32_t parsed = 0;
   // Example: "12" gives 12. "12a" stops early, while "" and values beyond int32 fail, leaving
   // value unchanged. A leading '-' is accepted; '+' and spaces are not.
   auto [stop, error] = std::from_chars(text.data(), end, parsed);
   if (error != std::errc() || stop != end || text.empty()) return false;
   value = parsed;
   return true;
}

namespace {

// The entry's generation: its number, or none when absent or not a number.
Kelvo::Optional<int32_t> EntryGeneration(const std::string& uuid, const Zun::Cluster::ZeltaObjectInformation& entry) {
   if (!entry.generation.IsSet()) return {};
   int32_t value = 0;
   if (ParseGenerationText(entry.generation.GetValue(), value)) return value;
   // Missing or unparsable text means no generation, which makes the status outOfDate below.
   PolicyLog(Kelvo::Service::kLogWarning, "%1 generation is not a number: %2", uuid, entry.generation.GetValue());
   return {};
}

}  // namespace

void ProcessClusterObjectInformation(const std::string& containerId, ObjectInformation* entries,
                                     ComplianceTables& tables, Ref<ComplianceResultArray>& result) {
   ComplianceBatch batch;
   for (size_t e = 0; entries && e < entries->GetCollectionLength(); ++e) {
      if (!entries->Get(e) || !entries->Get(e)->uuid.IsSet()) {
         PolicyLog(Kelvo::Service::kLogWarning, "queryZeltaObjectInformation returned a entry with no object uuid set");
         continue;
      }
      Zun::Cluster::ZeltaObjectInformation& entry = *entries->Get(e);
      const std::string& uuid = entry.uuid.GetValue();
      auto found = tables.subjectOf.find(uuid);
      if (found == tables.subjectOf.end()) continue;
      const ComplianceSubject& subject = *found->second;
      Zun::Cluster::StorageComplianceResult* compliance = entry.compliance.get();
      const Kelvo::Optional<int32_t> generation = EntryGeneration(uuid, entry);

      std::string status;
      // A missing entry generation or profile gives outOfDate. Here, unlike the host path, a
      // subject generation of -1 counts as none. Otherwise the status is the cluster's own, or
      // nonCompliant when the entry has no compliance.
      if (!generation.IsSet() || !entry.profileId.IsSet()) {
         status = kComplianceOutOfDate;
      } else if ((subject.generationId.IsSet() && subject.generationId.GetValue() != -1 &&
                  static_cast<int64_t>(generation.GetValue()) != subject.generationId.GetValue()) ||
                 (subject.profileId.IsSet() && subject.profileId.GetValue() != entry.profileId.GetValue())) {
         status = kComplianceOutOfDate;
      } else {
         status = compliance ? compliance->complianceStatus : std::string(kComplianceNonCompliant);
      }
      const std::string health = entry.health.IsSet() ? entry.health.GetValue() : std::string("unknown");
      // Inaccessible health overrides every status above. Example: generation "7" matching subject
      // 7 with status compliant and health "inaccessible" ends nonCompliant.
      if (health == "inaccessible") status = kComplianceNonCompliant;

      // The current time is used when the cluster gives no check time.
      const Kelvo::System::DateTime checkTime = compliance && compliance->checkTime.IsSet()
                                                   ? compliance->checkTime.GetValue()
                                                   : Kelvo::System::GetUtcDateTime();
      // With a compliance result the entry's profile is reported ("" when unset); without one, the
      // subject's own profile is used.
      const std::string& profile =
         compliance ? (entry.profileId.IsSet() ? entry.profileId.GetValue() : kNoText) : ProfileOf(subject);
      Ref<OperationalStatus> operational(new OperationalStatus());
      // Only these four fields are copied; without them the status stays default-constructed.
      if (compliance && compliance->operationalStatus) {
         const auto& from = *compliance->operationalStatus;
         operational->healthy = from.healthy;
         operational->operationETA = from.operationETA;
         operational->operationProgress = from.operationProgress;
         operational->transitional = from.transitional;
      }
      Ref<PolicyStatusArray> violated;
      if (compliance) ViolatedPoliciesFromClusterResult(compliance, violated);
      // The generation is always set here, -1 when absent, unlike the host path where it stays
      // unset.
      batch[uuid] = BuildZeltaComplianceResult(containerId, status, checkTime, uuid, profile,
                                               static_cast<int64_t>(generation.IsSet() ? generation.GetValue() : -1),
                                               health, operational, violated);
   }
   tables.backing.Merge(batch, result);
}

}  // namespace ZeltaJolmer
