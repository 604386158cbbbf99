/*
 * Builds satisfiability batches for a placement subject, asks a container's hosts about them, and
 * turns the hosts' verdicts into match-table entries. GetPolicySatisfiability obtains each host's
 * internal-system object through an InternalSystemOfHost function. Its short overload takes that
 * function from a process-wide source, which tests can replace under a mutex. The verdicts it
 * returns, each stamped with the container id, are what SatisfiabilityToMatches consumes.
 */
#include "PlacementSatisfiability.h"

#include <mutex>

#include "Kelvo/Exception.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/RuntimeData.h"
#include "PolicyLog.h"
#include "PolicyTypes.h"
#include "PythonObjects.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

// Shared state of the host-object source. The mutex guards override, and an empty override means
// the hosts' stub adapters are used.
struct HostObjectSource {
   std::mutex mutex;
   InternalSystemOfHost override;
};

HostObjectSource& Source() {
   // Allocated and never deleted, so the source is never destroyed and remains usable during
   // static destruction.
   static HostObjectSource* source = new HostObjectSource();
   return *source;
}

InternalSystemOfHost CurrentSystemOfHost() {
   HostObjectSource& source = Source();
   std::lock_guard<std::mutex> guard(source.mutex);
   if (source.override) return source.override;
   // The default builds a stub for the host's internal-system object on each call.
   return [](Ovrel::MoRef* host) { return CreateHostObjectStub<InternalSystem>(host, kHostInternalSystemId); };
}

// A storage fault whose text and message list are the verdict's reason.
Ref<Ovrel::MethodFault> ReasonFault(InternalSystem::PolicySatisfiability& verdict) {
   Ref<Pelun::Fault::StorageFault> fault(new Pelun::Fault::StorageFault());
   Ovrel::LocalizableMessage* reason = verdict.reason.get();
   // An unset reason message leaves the fault's own text empty, while the reason is still appended
   // to the message list.
   if (reason && reason->message.IsSet()) fault->msg = reason->message.GetValue();
   fault->GetFaultMessage();
   if (reason) fault->faultMessage->Append(reason);
   return fault;
}

}  // namespace

void BuildSatisfiabilityBatches(Pelun::Data::Policy::Placement::MatchingSubject* subject, const std::string& policy,
                                PolicyChangeBatches& changeBatches, NewPolicyBatches& newBatches) {
   // A subject with a device id is an existing object and is asked about as a policy change.
   // Otherwise it is treated as a new object of the given size.
   if (subject->deviceId) {
      auto* object = Ovrel::NarrowTo<Pelun::Data::Policy::StorageObjectId>(subject->deviceId.get());
      Ref<InternalSystem::PolicyChangeBatch> batch(new InternalSystem::PolicyChangeBatch());
      batch->GetUuids()->Append(object->id);
      batch->policy = policy;
      changeBatches.Append(batch.get());
      return;
   }
   Ref<InternalSystem::NewPolicyBatch> batch(new InternalSystem::NewPolicyBatch());
   // An unset size becomes 0. The shift converts megabytes to bytes, so 5 MB becomes 5 << 20 =
   // 5242880 bytes.
   const uint64_t megabytes = static_cast<uint64_t>(subject->sizeInMB.IsSet() ? subject->sizeInMB.GetValue() : 0);
   batch->GetSizes()->Append(static_cast<int64_t>(megabytes << 20));
   batch->policy = policy;
   newBatches.Append(batch.get());
}

Ref<PolicyVerdicts> GetPolicySatisfiability(const std::string& containerId, const HostSet& hosts,
                                            const Ref<PolicyChangeBatches>& changeBatches,
                                            const Ref<NewPolicyBatches>& newBatches,
                                            const InternalSystemOfHost& systemOf) {
   Ref<PolicyVerdicts> answer(new PolicyVerdicts());
   std::string lastError;
   // HostSet is ordered by id, so hosts are tried in id order. Null entries are skipped.
   for (const Ref<Ovrel::MoRef>& host : hosts) {
      if (!host) continue;
      try {
         Ref<InternalSystem> system = systemOf(host.get());
         Ref<PolicyVerdicts> verdicts;
         // Change batches take precedence. The new-object batches are used only when there are no
         // change batches.
         if (changeBatches && changeBatches->GetCollectionLength() > 0)
            system->QueryPolicyChangeSatisfiability(changeBatches.get(), false, verdicts);
         else
            system->QueryNewPolicySatisfiability(newBatches.get(), false, verdicts);
         // A host that returns null verdicts still ends the loop, leaving answer empty so the
         // fallback verdict below is added.
         if (verdicts) answer = verdicts;
         for (size_t i = 0; i < answer->GetCollectionLength(); ++i) answer->Get(i)->uuid = containerId;
         // Only the first host that answers without an exception is used. The remaining hosts are
         // not asked.
         break;
      } catch (Kelvo::Exception& e) {
         lastError = e.what();
         PolicyLog(Kelvo::Service::kLogError, "Failed to get policy satisfiability from system %1 with error %2.",
                   host->GetId(), e);
         // Each failure resets answer to empty, so only a host that completed supplies verdicts.
         answer = Ref<PolicyVerdicts>(new PolicyVerdicts());
      }
   }
   // No verdicts at all, whether because every host failed, there were no usable hosts, or a host
   // answered null, becomes one unsatisfiable verdict. Its reason is the last error text, which is
   // empty if no host threw.
   if (answer->GetCollectionLength() == 0) {
      Ref<Ovrel::LocalizableMessage> reason(new Ovrel::LocalizableMessage());
      reason->message = lastError;
      Ref<InternalSystem::PolicySatisfiability> verdict(
         new InternalSystem::PolicySatisfiability(containerId, false, reason.get()));
      answer->Append(verdict.get());
   }
   return answer;
}

Ref<PolicyVerdicts> GetPolicySatisfiability(const std::string& containerId, const HostSet& hosts,
                                            const Ref<PolicyChangeBatches>& changeBatches,
                                            const Ref<NewPolicyBatches>& newBatches) {
   // The host-object source is read once per call under the source mutex, and the copied function
   // is then used for every host.
   return GetPolicySatisfiability(containerId, hosts, changeBatches, newBatches, CurrentSystemOfHost());
}

void SetInternalSystemOfHostForTests(InternalSystemOfHost systemOf) {
   HostObjectSource& source = Source();
   std::lock_guard<std::mutex> guard(source.mutex);
   // Moving in an empty function makes CurrentSystemOfHost fall back to the stub adapters.
   source.override = std::move(systemOf);
}

void SatisfiabilityToMatches(MatchTable& matches, PolicyVerdicts* verdicts) {
   for (size_t i = 0; verdicts && i < verdicts->GetCollectionLength(); ++i) {
      InternalSystem::PolicySatisfiability* verdict = verdicts->Get(i);
      if (!verdict) continue;
      ContainerMatch match;
      // An unsatisfiable verdict gets an error. A satisfiable one gets info only when it carries a
      // reason. Otherwise both stay null.
      if (!verdict->satisfiable)
         match.error = ReasonFault(*verdict);
      else if (verdict->reason)
         match.info = ReasonFault(*verdict);
      // emplace leaves an existing entry untouched, so the first verdict for a uuid wins. A
      // verdict without a uuid goes under the empty key.
      matches.emplace(verdict->uuid.IsSet() ? verdict->uuid.GetValue() : std::string(), match);
   }
}

}  // namespace ZeltaJolmer
