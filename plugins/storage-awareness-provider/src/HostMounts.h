// The datastore listener's pool work for one host mount: the container of
// the mount path, the host's cluster (read from the manager, kept in a
// cache for the job) and, when the container belongs to that cluster, the
// host entered into the container registry. Failures are logged on the
// listener's logger and end the mount's handling.
#pragma once

#include <string>
#include <unordered_map>

#include "Zun/Types.h"

namespace ZeltaJolmer {

// Parent (cluster) id -> the cluster's storage-cluster uuid; local to one job.
using ClusterCache = std::unordered_map<std::string, std::string>;

void AddHostMount(Zun::Datastore::HostMount* mount, const std::string& datastoreId, ClusterCache& cache);

// Whether the container belongs to the cluster: its identifier, or else the
// datastore's own container identifier, equals the cluster uuid once every
// '-' is removed from both.
bool IsContainerOfCluster(const std::string& containerId, const std::string& datastoreId,
                          const std::string& clusterUuid);

}  // namespace ZeltaJolmer
