// Listens to the manager's storage-cluster datastores through the local
// connection's property-collector service and keeps the container registry:
// containers from datastore URLs and host mounts, hosts resolved to their
// clusters on pool jobs.
//
// Every registry change of one datastore runs on the listener's work queue
// for that datastore, in the order its updates arrived (several datastores
// share a queue; queues run side by side): a host list replaced and mounts
// added or removed afterwards, a datastore that leaves after its mounts, and
// one that enters again after it left apply in that order. The URL of an
// entering datastore adds its container, sets the container-added flag and
// asks for a registration on that queue too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/ThreadPool.h"
#include "PyCppOvrel/PropertyCollectorService.h"

namespace ZeltaJolmer {

class ZeltaJolmerDsListener : public PyCppOvrel::PropertyCollectorService::ObjectUpdateListener {
public:
   static constexpr const char* kName = "ZeltaJolmerDsListener";
   using FilterSpec = PyCppOvrel::PropertyCollectorService::FilterSpec;
   using ObjectUpdate = PyCppOvrel::PropertyCollectorService::ObjectUpdate;

   // Creates and publishes the listener, keeps the logger, creates the
   // registry's lock, registers with the local manager connection's
   // property-collector service and adds GetClusterMoId to _ZeltaMgmtServer.
   static void Init(Kelvo::Service::Logger* logger);
   // The published listener, or null before Init.
   static Kelvo::Ref<ZeltaJolmerDsListener> Get();

   ZeltaJolmerDsListener();

   void GetFilterSpec(Kelvo::Ref<PyCppOvrel::PropertyCollectorService::FilterSpec>& spec, bool& partialUpdates) override;
   void OnObjectUpdate(const PyCppOvrel::PropertyCollectorService::ObjectUpdate& update) override;

   // Jobs posted and not yet finished (tests wait for none).
   size_t GetPendingJobCount() const;

protected:
   ~ZeltaJolmerDsListener() override = default;

private:
   void UpdateDatastoreInfo(int kind, const std::string& datastoreId, const std::string& path, int operation,
                            Ovrel::Any* value);
   // Runs job on the datastore's queue; a failure it throws is logged.
   void Post(const std::string& datastoreId, std::function<void()> job);

   std::vector<Kelvo::Ref<Kelvo::System::WorkQueue>> _queues;
};

}  // namespace ZeltaJolmer
