// Listens to the manager's storage-cluster datastores through the local
// connection's property-collector service and keeps the container registry:
// containers from datastore URLs and host mounts, hosts resolved to their
// clusters on pool jobs.
#pragma once

#include <string>

#include "Kelvo/Service/Logger.h"
#include "PyCppOvrel/PropertyCollectorService.h"

namespace ZeltaJolmer {

class ZeltaJolmerDsListener : public PyCppOvrel::PropertyCollectorService::ObjectUpdateListener {
public:
   static constexpr const char* kName = "ZeltaJolmerDsListener";

   // Creates and publishes the listener, keeps the logger, creates the
   // registry's lock, registers with the local manager connection's
   // property-collector service and adds GetClusterMoId to _ZeltaMgmtServer.
   static void Init(Kelvo::Service::Logger* logger);
   // The published listener, or null before Init.
   static Kelvo::Ref<ZeltaJolmerDsListener> Get();

   ZeltaJolmerDsListener();

   void GetFilterSpec(Kelvo::Ref<PyCppOvrel::PropertyCollectorService::FilterSpec>& spec, bool& partialUpdates) override;
   void OnObjectUpdate(const PyCppOvrel::PropertyCollectorService::ObjectUpdate& update) override;

protected:
   ~ZeltaJolmerDsListener() override = default;
};

}  // namespace ZeltaJolmer
