// The managed-object browser: runs the runtime's debug browse adapter on a
// Unix-domain socket ("pipeName") or a loopback TCP port ("port" above 0)
// and registers it with the manager's proxy service under "svcName" while
// it runs. Users log in with their manager credentials and browse from the
// debug system object "zeltaDebugSystem".
//
// Configuration "plugins/ZeltaDbgSvc/MobServer" (the view present when the
// singleton is made; its keys are read at every start): "enable" (false),
// "svcName" ("/zelta/mob"), "port" (-1), "pipeName" ("zelta-mob-pipe"),
// "supportMultiOstraNamespace" (false: only logged as unsupported; the
// browser then starts with the product version alone).
//
// Start, Stop and IsStarted are serialised by one lock: concurrent callers
// (the debug plug-in's hooks, the debug system object's members) never see
// half a start or stop. A start that fails leaves the server stopped and
// releases what it made.
#pragma once

#include <mutex>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Config.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/DebugBrowseAdapter.h"
#include "Zun/Types.h"

class ZeltaMobServer : public Kelvo::ObjectImpl {
public:
   static constexpr const char kConfigView[] = "plugins/ZeltaDbgSvc/MobServer";
   static constexpr const char kRootObjectId[] = "zeltaDebugSystem";
   static constexpr const char kDefaultServiceName[] = "/zelta/mob";
   static constexpr const char kDefaultPipeName[] = "zelta-mob-pipe";

   // The process-wide server, made on first use with the configuration view
   // (which may be absent).
   static Kelvo::Ref<ZeltaMobServer> GetInstance();

   // A server of its own (tests); configuration may be null.
   explicit ZeltaMobServer(Kelvo::Ref<Kelvo::Service::ConfigSection> configuration);

   // Starts the browser unless it runs; without force only when "enable" is
   // true. Throws the framework's and runtime's exceptions (socket, adapter).
   void Start(bool force);
   // Unregisters the endpoint, then stops the adapter; nothing when stopped.
   void Stop();
   bool IsStarted();

   // The endpoint registered while started, else null.
   Kelvo::Ref<Zun::ProxyService::EndpointSpec> GetEndpoint();

   std::string ToString() const override { return "ZeltaMobServer"; }

protected:
   ~ZeltaMobServer() override;

private:
   struct Settings;
   Settings ReadSettings() const;
   void LogCompositeVersion() const;

   std::mutex _mutex;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   Kelvo::Ref<Ovrel::DebugBrowseAdapter> _adapter;
   Kelvo::Ref<Kelvo::Service::ConfigSection> _configuration;
   Kelvo::Ref<Zun::ProxyService::EndpointSpec> _endpoint;
};
