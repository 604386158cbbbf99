// The storage cluster's file service: whether a cluster runs it, and the
// file shares of a container, asked of the container's hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "PyCppOvrel/HostManager.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

constexpr const char* kFileServiceSystemId = "zelta-file-service-system";
constexpr const char* kClusterConfigSystemId = "zelta-cluster-config-system";
constexpr size_t kFileShareQueryBatch = 64;
// The most pages one file-share query follows.
constexpr size_t kMaxFileSharePages = 1000;

// The enabled flag of the cluster's file-service configuration, asked of
// the Python cluster-configuration object; false when the answer or its
// file-service part is absent. Throws Kelvo::NotFoundException when that
// object is not registered; its faults propagate.
bool IsClusterFileServiceEnabled(Ovrel::MoRef* cluster);

// The file-service object of the host the adapter speaks to.
// Kelvo::TypeMismatchException when the stub is of another type.
Kelvo::Ref<Zun::Zelta::ZeltaFileServiceSystem> CreateFileServiceStub(PyCppOvrel::HostStubAdapter* adapter);

// Every page of the file shares spec selects, from the first of the
// container's hosts that answers all its pages (paging follows every
// non-empty next offset, also of a page without shares, up to
// kMaxFileSharePages pages); an unknown container or no
// answering host: an empty array. Each host works on its own copy of spec
// (the caller's is left as it was), and a host that fails part-way adds
// nothing, so the next host starts from spec's offset without duplicates.
Kelvo::Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> QueryContainerFileShares(Zun::Zelta::FileShareQuerySpec* spec,
                                                                              const std::string& containerId);

// The storage-policy identity of the policy text of the share's
// configuration (ParsePolicyIdentity of the text); a share without
// configuration or policy text leaves both outputs as they were.
void ParsePolicyIdentity(Zun::Zelta::FileShare* share, std::string& policyId, int64_t& generation);

using FileShareObjectUuids = std::map<std::string, std::vector<std::string>>;

// Sets map[share uuid] to the share's backing object uuids, asking the
// container's hosts in batches of 64 share ids, each with all its pages
// (as QueryContainerFileShares pages): the first host whose
// batches all answer ends it, a failing host hands over to the next (from
// the first batch), and an empty answer stops everything. Nothing is asked
// when the container's cluster is known and runs no file service (the
// failures of that question propagate).
void QueryFileShareObjectUuids(const std::string& containerId, const std::vector<std::string>& shareIds,
                               FileShareObjectUuids& map);

// The file-service object of a host: by default through the host's stub
// adapter (PyCppOvrel::HostManager).
using FileServiceOfHost = std::function<Kelvo::Ref<Zun::Zelta::ZeltaFileServiceSystem>(Ovrel::MoRef* host)>;
Kelvo::Ref<Ovrel::DataArray<Zun::Zelta::FileShare>> QueryContainerFileShares(Zun::Zelta::FileShareQuerySpec* spec,
                                                                              const std::string& containerId,
                                                                              const FileServiceOfHost& serviceOf);
void QueryFileShareObjectUuids(const std::string& containerId, const std::vector<std::string>& shareIds,
                               FileShareObjectUuids& map, const FileServiceOfHost& serviceOf);

}  // namespace ZeltaJolmer
