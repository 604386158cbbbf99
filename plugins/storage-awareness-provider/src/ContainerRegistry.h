// The provider's record of the cluster's storage containers: container
// identifier -> datastore id, cluster and the hosts that mount it, under one
// process-wide reader-writer lock. Only the datastore listener writes it.
//
// Every operation holds the lock (read or write) for its whole duration and
// calls nothing outside the registry meanwhile; readers copy what they
// answer. Reads of an unknown identifier leave the out reference as it was.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"

namespace ZeltaJolmer {

// Orders host references by managed-object id (plain string order); an
// empty reference first. Two references with one id are one host.
struct MoRefIdLess {
   bool operator()(const Kelvo::Ref<Ovrel::MoRef>& a, const Kelvo::Ref<Ovrel::MoRef>& b) const;
};

class ContainerInfo : public Kelvo::ObjectImpl {
public:
   std::string datastoreId;
   Kelvo::Ref<Ovrel::MoRef> cluster;  // may be empty
   std::set<Kelvo::Ref<Ovrel::MoRef>, MoRefIdLess> hosts;
};

// Creates the registry's lock (the datastore listener's Init); the
// operations need it.
void InitContainerRegistryLock();

void ListContainerIds(std::vector<std::string>& ids);
void GetContainerCluster(const std::string& containerId, Kelvo::Ref<Ovrel::MoRef>& cluster);
void GetContainerHosts(const std::string& containerId, Kelvo::Ref<Ovrel::DataArray<Ovrel::MoRef>>& hosts);
void AddContainerHost(const std::string& containerId, const std::string& datastoreId, Ovrel::MoRef* cluster,
                      Ovrel::MoRef* host);
void AddContainer(const std::string& containerId, const std::string& datastoreId);
// True when the container lost its last host (and was removed).
bool RemoveDatastoreHost(const std::string& datastoreId, const std::string& hostId);
// True when any container of the datastore was removed.
bool RemoveDatastoreContainers(const std::string& datastoreId);

}  // namespace ZeltaJolmer
