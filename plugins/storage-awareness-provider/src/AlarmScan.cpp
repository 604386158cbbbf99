// The alarm scan of a cluster whose health changed: the containers of its
// storage-cluster datastores become pending compliance alarms.
#include <exception>

#include "DatastoreUrl.h"
#include "Kelvo/Exception.h"
#include "NotificationLog.h"
#include "NotificationManager.h"
#include "Ovrel/Narrow.h"
#include "ProviderObjects.h"
#include "ZeltaDatastores.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

// Row columns follow this order: at(0) is the url and at(1) the cluster, as ContainerOfCluster
// reads them.
const std::vector<std::string> kScanProperties = {"summary/url", "cluster"};
const std::vector<std::string> kScanTypes = {"zelta"};

// The container of a datastore row when the datastore's first cluster is
// clusterId; empty otherwise.
std::string ContainerOfCluster(const DatastoreRow& row, const std::string& clusterId) {
   // A cluster column that is not an array of references, or is empty, narrows to null or length 0
   // and yields no container; only the first listed cluster is compared.
   auto* clusters = Ovrel::NarrowTo<Ovrel::DataArray<Ovrel::MoRef>>(row.at(1).get());
   if (!clusters || clusters->GetCollectionLength() == 0) return std::string();
   Ovrel::MoRef* first = clusters->Get(0);
   if (!first || first->GetId() != clusterId) return std::string();
   Ovrel::Primitive<std::string>* url = Ovrel::NarrowToPrimitiveString(row.at(0).get());
   bool storageCluster = false;
   // A missing url is passed on as an empty string, and the storage-cluster flag the parse sets is
   // discarded.
   return ContainerIdFromDatastoreUrl(url ? url->GetValue() : std::string(), storageCluster);
}

}  // namespace

void NotificationManager::ScanClusterContainers(const Ref<NotificationManager>& manager,
                                                const Ref<Ovrel::MoRef>& cluster) {
   Ref<Kelvo::Service::Logger> log = NotificationLogger().Get();
   // An exception stops the scan, but containers already added to the pending alarms stay added.
   try {
      const std::string clusterId = cluster->GetId();
      for (const DatastoreRow& row : QueryZeltaDatastoreRows(kScanProperties, kScanTypes)) {
         const std::string containerId = ContainerOfCluster(row, clusterId);
         // Rows of other clusters, or whose url gives no container, are skipped.
         if (containerId.empty()) continue;
         Kelvo::Service::Log(log, Kelvo::Service::kLogInfo, "Container %1 alarm raised.", containerId);
         manager->AddPendingAlarmContainer(containerId);
      }
   } catch (const Kelvo::Exception&) {
      Kelvo::Service::Log(log, Kelvo::Service::kLogError, "Exception happened before querying health summary");
   } catch (const std::exception& e) {
      Kelvo::Service::Log(log, Kelvo::Service::kLogError, "Exception happened before querying health summary: %1", e);
   }
}

}  // namespace ZeltaJolmer
