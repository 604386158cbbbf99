// The daemon's one server object: configuration, limits, the adapter server,
// preloaded libraries, plug-in gating and start-up, and the managed objects
// it registers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Service/Config.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/Plugin.h"
#include "Kelvo/System/Lock.h"
#include "Kelvo/System/Process.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Any.h"
#include "Ovrel/DynamicTypes.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Stub.h"
#include "Zun/Types.h"

namespace ZeltaMgmt {
class ServerSsl;
}

class ZeltaMgmtServer : public Kelvo::System::RWLockableObjectImpl {
public:
   enum State : int {
      kNone = 0,
      kInitializing = 1,
      kInitialized = 2,
      kStarting = 3,
      kStarted = 4,
      kStopping = 5,
      kStopped = 6,
   };

   static Kelvo::Ref<ZeltaMgmtServer> GetInstance();

   // Builds the configuration and the framework application.
   void InitApp(const std::string& appName, const std::optional<std::string>& defaultConfigFile,
                const std::optional<std::string>& userConfigFile, const std::optional<std::string>& logDirectory,
                bool interactive, bool initSsl);

   // Steps of InitApp that only build the configuration: the files layered,
   // the command-line overrides written and the defaults filled.
   static Kelvo::Ref<Kelvo::Service::Config> BuildAppConfig(
      const std::string& appName, const std::optional<std::string>& defaultConfigFile,
      const std::optional<std::string>& userConfigFile, const std::optional<std::string>& logDirectory,
      bool interactive);

   // product is accepted and not used. Throws framework exceptions (state 1 stays).
   void Init(const std::string& product, int32_t httpPort);
   // Throws framework exceptions and faults (state 3 stays).
   void Start();
   void Stop();
   // Stops when started, shuts the framework down and ends the process with
   // status 0; does nothing before Init.
   void Exit();

   // Effective while starting or started; never throws.
   void RegisterObject(const Kelvo::Ref<Ovrel::ManagedObject>& object);
   // Throws what the adapter server throws.
   void UnregisterObject(const std::string& id);

   // Imports the types of description that the type map does not know yet
   // (none: nothing happens). Throws framework exceptions.
   void ImportDynamicTypes(Ovrel::DynamicTypes::Description* description);
   // Asks manager for its types (all when typeName is empty, else those whose
   // name contains it) and imports them; failures are logged. Never throws.
   void LoadDynamicTypes(Ovrel::Reflect::DynamicTypeManager* manager, const std::string& typeName);
   // The dynamic types imported so far, or none.
   Kelvo::Ref<Ovrel::DynamicTypes> GetDynamicTypes();

   // Builds the SSL context from "ssl/certificate" and "ssl/privateKey",
   // registers it as "internal-ssl-ctx" and publishes it on "/server/sslReset"
   // (after the first build). Throws framework exceptions; nothing changes
   // then. Once Stop has begun it registers and publishes nothing.
   void InitSslContext();
   // The SIGHUP rebuild: nothing in states none, stopping and stopped, or
   // without both paths.
   void ResetSslContext();
   // The current certificate, or none.
   Kelvo::Ref<Kelvo::Crypto::Certificate> GetCertificate() const;

   // Makes the manager's proxy service hold exactly spec for its path. Never
   // throws: a failure is logged and retried after the retry interval while
   // the server is starting or started; a manager without a proxy service
   // ends the attempt for good.
   void RegisterService(const Kelvo::Ref<Zun::ProxyService::EndpointSpec>& spec);
   // Removes spec from the proxy service; a failure is logged, never retried.
   void UnregisterService(const Kelvo::Ref<Zun::ProxyService::EndpointSpec>& spec);
   // Delay of a registration retry (5 s); tests shorten it.
   static void SetServiceRetryIntervalUs(int64_t intervalUs);

   int32_t GetHttpPort() const { return _httpPort; }
   bool IsHostMoType(const std::string& type) const { return _hostMoTypes.count(type) != 0; }
   State GetState() const { return _state.load(std::memory_order_acquire); }
   // The daemon's property collector once Start created it, or none.
   Kelvo::Ref<Ovrel::Core::PropertyCollector> GetPropertyCollector() const { return _propertyCollector.Load(); }
   std::set<std::string> GetRegisteredIds();

   std::string ToString() const override { return "ZeltaMgmtServer"; }

protected:
   ~ZeltaMgmtServer() override;

private:
   ZeltaMgmtServer();
   void SetState(State state) { _state.store(state, std::memory_order_release); }
   void LoadHostMoTypes();
   void RegisterPythonObjects();
   void StopPlugin(const std::string& name, Kelvo::Service::Plugin* plugin);
   void LoadConfiguredDynamicTypes();
   void EndDynamicTypes();
   // When "propertyCollector/enable" (default true): checks the runtime's
   // maxWaitSecondsLimit against the HTTP session time-out, creates the
   // collector "zelta-property-collector" and registers it directly with the
   // adapter server. Throws Kelvo::InvalidArgumentException for a bad limit.
   void InitPropertyCollector(Ovrel::AdapterServer* adapterServer);
   // Unregisters the collector from the adapter server when there is one.
   void StopPropertyCollector(Ovrel::AdapterServer* adapterServer);
   // The proxy service of the manager's service content, or none; its calls
   // carry context.
   Kelvo::Ref<Zun::ProxyService> GetProxyService(Ovrel::RequestContext* context);
   void ScheduleServiceRetry(const Kelvo::Ref<Zun::ProxyService::EndpointSpec>& spec, int64_t intervalUs);

   std::atomic<State> _state{kNone};
   int32_t _httpPort = 0;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::set<std::string> _registeredIds;
   Kelvo::Ref<Ovrel::DynamicTypes> _dynamicTypes;
   std::set<std::string> _hostMoTypes;
   std::vector<Kelvo::Ref<Kelvo::System::Library>> _preloadedLibs;
   const std::unique_ptr<ZeltaMgmt::ServerSsl> _ssl;
   Kelvo::AtomicRef<Ovrel::Core::PropertyCollector> _propertyCollector;
};
