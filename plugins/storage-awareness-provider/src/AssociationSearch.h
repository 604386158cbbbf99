// The steps of the association operations within one container worker:
// which file shares carry a policy, and which policy given file shares
// carry. The shares are read from the container's hosts through the file
// service of each host that serviceOf gives (an empty function: the host's
// own, through its stub adapter).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AssociationPaging.h"
#include "FileShares.h"
#include "Kelvo/Optional.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

using AssociatedObjectResults = Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObjectResult>;
using AssociatedPolicyResults = Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyResult>;

// (policy id, generation) -> uuids of the shares, in the order found.
using PolicyGroups = std::map<std::pair<std::string, int64_t>, std::vector<std::string>>;

// The file service the association workers use: the one set for tests and
// benchmarks, else an empty function (the hosts' own).
FileServiceOfHost AssociationFileService();
// Serves the hosts' file services from serviceOf (an empty function
// restores the hosts' own).
void SetAssociationFileServiceForTests(FileServiceOfHost serviceOf);

// Adds the uuid of every share of the container whose policy identity
// matches (policyId, generation) under (containerId, its generation). A
// container without cluster or file service adds nothing (logged).
void FindFileSharesWithPolicy(const std::string& policyId, const Kelvo::Optional<int64_t>& generation,
                              const std::string& containerId, AssociationMatches& matches,
                              const FileServiceOfHost& serviceOf);

// Appends one result per key the pages select.
void PageAssociatedObjects(const std::string& policyId, const AssociationMatches& matches,
                           const std::vector<AssociationPage>& pages, AssociatedObjectResults& result);

void BuildAssociatedObjectResult(const std::string& policyId, const AssociationKey& key,
                                 const std::set<std::string>& uuids, AssociatedObjectResults& result);

// Appends the policy groups of the named shares of the container (an empty
// id: of every container), and logs the uuids no policy was found for.
void GetAssociatedPolicyForFileShares(const std::vector<std::string>& uuids, const std::string& containerId,
                                      AssociatedPolicyResults& result, const FileServiceOfHost& serviceOf);

// Adds the share to the group of its policy identity; false when it has none.
bool GroupFileShareByPolicy(Zun::Zelta::FileShare* share, PolicyGroups& groups);

void BuildAssociatedPolicyResults(const PolicyGroups& groups, const std::string& containerId,
                                  AssociatedPolicyResults& result);

}  // namespace ZeltaJolmer
