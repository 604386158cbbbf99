/*
 * Runs the management server's life cycle. Init reads the "ZeltaMgmtServer" configuration section
 * and sets up SSL, file limits, preloaded libraries and feature-gated plug-ins. Start loads types,
 * registers managed objects and starts the plug-ins; Stop takes these down, and Exit ends the
 * process. The server's state drives the rest: object registration is accepted only while starting
 * or started, and SSL rebuilds are dropped once stopping begins. Registered managed object ids are
 * kept under the server's write guard so that Stop can unregister each of them.
 */
#include <sys/sysinfo.h>

#include <mutex>

#include "FeatureState.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/ThreadPool.h"
#include "LibraryPreloader.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InfraServer.h"
#include "Ovrel/Type.h"
#include "PluginGating.h"
#include "PyCppOvrel/OpTracer.h"
#include "PyCppOvrel/PyMoManager.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/SessionStubAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ResourceLimits.h"
#include "ServerSsl.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtI18nFilter.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace {

const char kSection[] = "ZeltaMgmtServer";
const char kLocalZunConnection[] = "internal-local-zun-connection";
// Each plug-in gets 5 seconds to stop; the thread pool gets 1 second on exit.
const int64_t kPluginStopTimeoutUs = 5'000'000;
const int64_t kPoolShutdownTimeoutUs = 1'000'000;

Kelvo::Service::App& App() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app) throw Kelvo::NotInitializedException("The framework application does not exist");
   return *app;
}

Ref<Ovrel::AdapterServer> AdapterServer() {
   Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
   if (!server) throw Kelvo::NotInitializedException("The adapter server is not initialized");
   return server;
}

// Validators are never removed from an adapter server: a later Start of the
// same process must not add the checker a second time.
void AddAccessCheckerOnce(ZeltaMgmtAccessChecker* checker) {
   // Remembers the server the checker was added to; a different adapter server instance gets the
   // checker again.
   static std::mutex sLock;
   static Ovrel::AdapterServer* sAddedTo = nullptr;
   Ref<Ovrel::AdapterServer> server = AdapterServer();
   std::lock_guard<std::mutex> hold(sLock);
   if (sAddedTo == server.get()) return;
   server->AddValidator(checker);
   sAddedTo = server.get();
}

}  // namespace

ZeltaMgmtServer::ZeltaMgmtServer()
   : _ssl(std::make_unique<ZeltaMgmt::ServerSsl>([this] {
        State state = GetState();
        return state == kStopping || state == kStopped;
     })) {}

ZeltaMgmtServer::~ZeltaMgmtServer() = default;

void ZeltaMgmtServer::Init(const std::string& /*product*/, int32_t httpPort) {
   _logger = Kelvo::Service::CreateLogger("ZeltaMgmtServer");
   PyCppOvrel::OpTracer tracer(_logger.get(), "ZeltaMgmtServer::Init");
   SetState(kInitializing);
   _httpPort = httpPort;
   // Plug-ins reach the manager from their init hooks.
   PyCppOvrel::SoapConnection::SetLocalHttpPort(_httpPort);

   Ref<ConfigSection> section;
   bool hasSection = App().GetConfigSection(kSection, section);
   std::string keyStoreFile;
   if (hasSection) {
      _ssl->SetPaths(section->GetString("ssl/certificate"), section->GetString("ssl/privateKey"));
      keyStoreFile = section->GetString("ssl/keyStoreFile");
   }
   // The SIGHUP callback reaches the server through GetInstance, and ResetSslContext drops the
   // rebuild outside the running states.
   _ssl->Init(keyStoreFile, _logger, [] { ZeltaMgmtServer::GetInstance()->ResetSslContext(); });
   // Authorities of the hosts' agent certificates; none: the system's store.
   PyCppOvrel::HostManager::SetHostCaFile(hasSection ? section->GetString("ssl/hostsCaFile") : std::string());

   // With no section or no "maxFds", -1 selects the processor-based default.
   ZeltaMgmt::ApplyFileLimit(hasSection ? section->GetInt("maxFds", -1) : -1, _logger.get(), get_nprocs());
   // Runs after ApplyFileLimit so the shares are computed from the limit just set.
   ZeltaMgmt::ShareOutDescriptors(_logger.get());

   ZeltaOvrel::AdapterServerImpl::Init();

   // Libraries are loaded before the plug-ins are initialised, and a load failure throws out of
   // Init.
   if (hasSection) ZeltaMgmt::PreloadLibraries(section->GetStringList("preload-libs/lib"), _logger.get(), _preloadedLibs);

   // Gating edits the configuration root before InitPlugins runs.
   ZeltaMgmt::GatePluginsByFeatureState(*App().GetConfigRoot(), _logger.get(), &GetFeatureState_Slow);
   App().InitPlugins();

   Ovrel::DisableInfraServer();
   Ovrel::InitializeStaticTypes();
   SetState(kInitialized);
   Log(_logger, kLogInfo, "Initialized ZELTA management server.");
}

void ZeltaMgmtServer::Start() {
   PyCppOvrel::OpTracer tracer(_logger.get(), "ZeltaMgmtServer::Start");
   // kStarting must be set before RegisterPythonObjects, since RegisterObject ignores objects in
   // every state except kStarting and kStarted.
   SetState(kStarting);
   LoadConfiguredDynamicTypes();
   LoadHostMoTypes();
   RegisterPythonObjects();
   App().RegisterObject(kLocalZunConnection,
                        PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId));
   Ref<ZeltaMgmtAccessChecker> accessChecker = ZeltaMgmtAccessChecker::GetInstance();
   accessChecker->Init();
   AddAccessCheckerOnce(accessChecker.get());
   InitPropertyCollector(AdapterServer().get());
   PyCppOvrel::HostManager::Init();
   ZeltaMgmtI18nFilter::Init();
   App().StartPlugins();
   App().PostStartPlugins();
   SetState(kStarted);
   Log(_logger, kLogInfo, "All services were started.");
}

void ZeltaMgmtServer::LoadHostMoTypes() {
   Ref<ConfigSection> section;
   if (!App().GetConfigSection("ZeltaMgmtServer/hostMoTypes", section)) return;
   for (const std::string& name : section->GetStringList("type")) {
      // Unknown type names are skipped without a log; known types that are not managed object
      // types are logged and skipped.
      Ovrel::Type* type = Ovrel::TypeMap::Get().GetTypeNoLock(name);
      if (!type) continue;
      if (!dynamic_cast<Ovrel::ManagedObjectType*>(type)) {
         Log(_logger, kLogWarning, "Unrecognized host managed object type: %1", name);
         continue;
      }
      _hostMoTypes.insert(name);
      Log(_logger, kLogVerbose, "Support host managed object type: %1", name);
   }
}

void ZeltaMgmtServer::RegisterPythonObjects() {
   std::vector<Ref<Ovrel::ManagedObject>> objects;
   PyCppOvrel::PyMoManager::Instance()->GetObjects(objects);
   for (const auto& object : objects) RegisterObject(object);
}

void ZeltaMgmtServer::Stop() {
   PyCppOvrel::OpTracer tracer(_logger.get(), "ZeltaMgmtServer::Stop");
   // Set first, so that from here new registrations, SIGHUP rebuilds and late SSL builds no longer
   // take effect.
   SetState(kStopping);
   PyCppOvrel::SessionStubAdapter::DisableFailureRecovery();
   // StopPlugin catches each plug-in's failure, so every plug-in gets its stop call.
   for (auto& [name, plugin] : App().GetPlugins()) StopPlugin(name, plugin.get());
   Ref<Kelvo::Object> connection;
   // Only a SoapConnection is disconnected; the name is unregistered either way.
   if (App().LookupObject(kLocalZunConnection, connection))
      if (auto* soap = dynamic_cast<PyCppOvrel::SoapConnection*>(connection.get())) soap->Disconnect();
   App().UnregisterObject(kLocalZunConnection);
   _ssl->Stop();
   StopPropertyCollector(Ovrel::GetAdapterServer().get());

   std::set<std::string> ids;
   {
      Kelvo::System::WriteGuard guard(*this);
      // The ids are taken out under the guard and unregistered after it is released, since
      // UnregisterObject takes the guard again for each id.
      ids.swap(_registeredIds);
   }
   for (const std::string& id : ids) UnregisterObject(id);
   SetState(kStopped);
   Log(_logger, kLogInfo, "All services were stopped.");
}

void ZeltaMgmtServer::InitSslContext() { _ssl->Build(); }

void ZeltaMgmtServer::ResetSslContext() {
   State state = GetState();
   // Rebuilds requested before Init or once stopping has begun are ignored.
   if (state == kNone || state == kStopping || state == kStopped) return;
   if (!_ssl->HasPaths()) return;
   _ssl->Build();
}

Ref<Kelvo::Crypto::Certificate> ZeltaMgmtServer::GetCertificate() const { return _ssl->GetCertificate(); }

// A plug-in that fails to stop does not keep the others, or the rest of
// Stop, from running.
void ZeltaMgmtServer::StopPlugin(const std::string& name, Kelvo::Service::Plugin* plugin) {
   try {
      plugin->Stop(kPluginStopTimeoutUs);
   } catch (const Kelvo::Exception& e) {
      Log(_logger, kLogWarning, "Failed to stop plug-in %1: %2", name, e);
   } catch (const std::exception& e) {
      Log(_logger, kLogWarning, "Failed to stop plug-in %1: %2", name, e.what());
   } catch (...) {
      Log(_logger, kLogWarning, "Failed to stop plug-in %1: unknown error", name);
   }
}

void ZeltaMgmtServer::Exit() {
   State state = GetState();
   if (state == kNone) return;
   // Only a started server is stopped here; a server that was initialised but never started goes
   // straight to shutting down the pool.
   if (state == kStarted) Stop();
   Kelvo::System::GetThreadPool().Shutdown(kPoolShutdownTimeoutUs);
   EndDynamicTypes();
   // The library references are released after the pool shutdown and after the dynamic types end.
   for (auto& library : _preloadedLibs) library = nullptr;
   _preloadedLibs.clear();
   Log(_logger, kLogInfo, "Exited ZELTA management server.");
   Kelvo::System::QuickExit(0);
}

void ZeltaMgmtServer::RegisterObject(const Ref<Ovrel::ManagedObject>& object) {
   State state = GetState();
   // Null objects, and calls made outside kStarting and kStarted, are ignored.
   if ((state != kStarting && state != kStarted) || !object) return;
   Ovrel::MoRef* ref = object->_GetRef();
   try {
      AdapterServer()->RegisterObject(object.get());
      {
         Kelvo::System::WriteGuard guard(*this);
         _registeredIds.insert(ref->GetId());
      }
      Log(_logger, kLogVerbose, "Registered managed object: %1", *ref);
   } catch (Kelvo::AlreadyExistsException&) {
   } catch (Kelvo::Exception& e) {
      Log(_logger, kLogWarning, "Failed to register %1 into ZELTA management server: %2", *ref, e);
   }
}

void ZeltaMgmtServer::UnregisterObject(const std::string& id) {
   Ref<Ovrel::ManagedObject> object;
   // If the id no longer finds an object, the method returns at once and the id stays in the set.
   if (!ZeltaOvrel::LookupManagedObject(id, object)) return;
   AdapterServer()->UnregisterObject(object.get());
   Log(_logger, kLogVerbose, "Unregistered managed object: %1", *object->_GetRef());
   Kelvo::System::WriteGuard guard(*this);
   _registeredIds.erase(id);
}

std::set<std::string> ZeltaMgmtServer::GetRegisteredIds() {
   Kelvo::System::WriteGuard guard(*this);
   // Answers a copy of the ids, taken under the guard.
   return _registeredIds;
}
