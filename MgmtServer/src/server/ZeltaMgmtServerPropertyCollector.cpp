// Start step and Stop step of the daemon's own property collector.
#include "Kelvo/Service/App.h"
#include "PropertyCollectorInit.h"
#include "ZeltaMgmtServer.h"

void ZeltaMgmtServer::InitPropertyCollector(Ovrel::AdapterServer* adapterServer) {
   Kelvo::Ref<Kelvo::Service::ConfigSection> section;
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   bool enabled = true;
   if (app && app->GetConfigSection("ZeltaMgmtServer", section))
      enabled = section->GetBool("propertyCollector/enable", true);
   Kelvo::Ref<Ovrel::Core::PropertyCollector> collector =
      ZeltaMgmt::InitPropertyCollector(enabled, adapterServer, _logger.get());
   if (collector) _propertyCollector.Store(collector);
}

// Taken out of the server: a second Stop finds none to unregister.
void ZeltaMgmtServer::StopPropertyCollector(Ovrel::AdapterServer* adapterServer) {
   Kelvo::Ref<Ovrel::Core::PropertyCollector> collector = _propertyCollector.Exchange(nullptr);
   if (collector && adapterServer) adapterServer->UnregisterObject(collector.get());
}
