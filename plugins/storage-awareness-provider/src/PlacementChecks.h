// Whether a container's cluster provides the data services a profile asks
// for (space efficiency, encryption at rest).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "CapabilityValues.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

constexpr const char* kSpaceEfficiencyKey = "datastoreSpaceEfficiency";
constexpr const char* kEncryptionKey = "dataAtRestEncryption";

// Appends to mismatches one text per data service that config (may be null)
// does not provide as capabilities ask; clusterId names the cluster in the
// texts. A space efficiency that is not a text, or an encryption that is not
// a boolean, throws Kelvo::TypeMismatchException.
void DataServiceMismatches(const std::string& clusterId, const CapabilityMap& capabilities,
                           Zun::Cluster::ZeltaClusterConfig* config, std::vector<std::string>& mismatches);

// The same for the configuration that "zelta-cluster-config-system" answers
// for cluster; nothing is asked when the capabilities name neither service.
// Kelvo::NotFoundException when that object is not registered; its
// failures propagate.
void CheckClusterDataServices(Ovrel::MoRef* cluster, const CapabilityMap& capabilities,
                              std::vector<std::string>& mismatches);

// The error of a container named for placement, from what the registry
// holds of it (cluster and hosts, null when unknown); null when its hosts
// are to be asked. In order: not registered, named before (seen holds the
// ids that got this far and takes this one), no hosts, data services the
// cluster does not provide (CheckClusterDataServices, whose failures
// propagate).
Kelvo::Ref<Ovrel::MethodFault> ContainerPlacementError(const std::string& containerId, Ovrel::MoRef* cluster,
                                                       Ovrel::DataArray<Ovrel::MoRef>* hosts,
                                                       const CapabilityMap& capabilities, std::set<std::string>& seen);

}  // namespace ZeltaJolmer
