// The compliance query of the policy manager: each container's objects are
// asked of its hosts one after another (their "zeltaSystemEx"), or of the
// cluster's object system when a host rejects the request as invalid.
#pragma once

#include <functional>

#include "ComplianceSteps.h"
#include "FileShares.h"
#include "Ovrel/MoRef.h"

namespace ZeltaJolmer {

// Where the query reaches its peers; an empty function takes the default
// (the host's stub adapter).
struct CompliancePeers {
   std::function<Kelvo::Ref<Zun::Host::ZeltaSystemEx>(Ovrel::MoRef* host)> systemOf;
   FileServiceOfHost fileServiceOf;
};

// The operation itself. result is set to the results of every answered
// object and file share, or left without value when no container was
// asked. Argument faults come before any host is asked.
void QueryCompliance(ComplianceSubjectArray* subjects, Pelun::Data::Policy::ContainerId* containerId,
                     Kelvo::Ref<ComplianceResultArray>& result, const CompliancePeers& peers = {});

}  // namespace ZeltaJolmer
