// Placement's questions to the hosts: the satisfiability batches of a
// subject, the asking of one container's hosts in turn, and the verdicts
// turned into match entries.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "ContainerRegistry.h"
#include "Ovrel/DataArray.h"
#include "Pelun/Types.h"
#include "PolicyManager.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

using InternalSystem = Zun::Host::ZeltaInternalSystem;
using PolicyChangeBatches = Ovrel::DataArray<InternalSystem::PolicyChangeBatch>;
using NewPolicyBatches = Ovrel::DataArray<InternalSystem::NewPolicyBatch>;
using PolicyVerdicts = Ovrel::DataArray<InternalSystem::PolicySatisfiability>;
// A container's hosts, ordered by their ids.
using HostSet = std::set<Kelvo::Ref<Ovrel::MoRef>, MoRefIdLess>;

// An existing object (the subject's device id): one change batch with its
// id; else one new-object batch with the subject's size in bytes. Both
// carry policy. A device id that is not a storage-object id throws
// Kelvo::TypeMismatchException.
void BuildSatisfiabilityBatches(Pelun::Data::Policy::Placement::MatchingSubject* subject, const std::string& policy,
                                PolicyChangeBatches& changeBatches, NewPolicyBatches& newBatches);

// The internal-system object of a host.
using InternalSystemOfHost = std::function<Kelvo::Ref<InternalSystem>(Ovrel::MoRef* host)>;

// The verdicts of the first of the hosts that answers (the change batches
// when there are any, else the new batches), each marked with containerId;
// a failing host is logged and the next one asked. No answer: one verdict
// "not satisfiable" whose reason is the last host's error text.
Kelvo::Ref<PolicyVerdicts> GetPolicySatisfiability(const std::string& containerId, const HostSet& hosts,
                                                   const Kelvo::Ref<PolicyChangeBatches>& changeBatches,
                                                   const Kelvo::Ref<NewPolicyBatches>& newBatches,
                                                   const InternalSystemOfHost& systemOf);
// The same through each host's own stub adapter (or what a test put in its place).
Kelvo::Ref<PolicyVerdicts> GetPolicySatisfiability(const std::string& containerId, const HostSet& hosts,
                                                   const Kelvo::Ref<PolicyChangeBatches>& changeBatches,
                                                   const Kelvo::Ref<NewPolicyBatches>& newBatches);

// For tests and benchmarks only: from now on the host objects come from
// systemOf (empty: from the hosts' stub adapters again).
void SetInternalSystemOfHostForTests(InternalSystemOfHost systemOf);

// An entry per verdict's uuid (a container that has one keeps it): no
// error when satisfiable, info as well when it gives a reason, else an
// error; both storage faults carrying the reason.
void SatisfiabilityToMatches(MatchTable& matches, PolicyVerdicts* verdicts);

}  // namespace ZeltaJolmer
