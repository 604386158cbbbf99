/*
 * Runs the managed-object browser: a debug browse adapter bound either to a loopback TCP port or
 * to an owner-only Unix socket, and advertised to the manager's proxy service while it runs.
 * GetInstance makes one process-wide server from the configuration view, while tests build their
 * own with a section of their choosing. Start re-reads the settings on each call, builds the
 * listener and the endpoint spec, starts the adapter with the debug system object as its root and
 * the manager's login callbacks, and only then registers the endpoint. Stop undoes these steps in
 * reverse order. Every public method holds _mutex, and a non-null _adapter is the one mark of a
 * started server.
 */
#include "ZeltaMobServer.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "Drav/Types.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/Type.h"
#include "Pelun/Types.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "Zelta/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;
using EndpointSpec = Zun::ProxyService::EndpointSpec;

namespace {

const char kLoopbackHost[] = "127.0.0.1";
const char kDebugSystemWireName[] = "ZeltaDebugSystem";

// The singleton's slot. It owns one reference of its own, which ReleaseServer drops at exit.
std::atomic<ZeltaMobServer*> gServer{nullptr};

void ReleaseServer() {
   // exchange empties the slot first, so a second call finds null and releases nothing.
   if (ZeltaMobServer* server = gServer.exchange(nullptr)) server->DecRef();
}

// Returns null when there is no application or it has no "plugins/ZeltaDbgSvc/MobServer" section.
// The server then reads every setting as its default, so it stays disabled unless forced.
Ref<Kelvo::Service::ConfigSection> ReadConfigurationView() {
   Ref<Kelvo::Service::ConfigSection> view;
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app || !app->GetConfigSection(ZeltaMobServer::kConfigView, view)) return nullptr;
   return view;
}

// The debug system object's reference: typed once its type library has
// registered the type, else by the type's wire name.
Ref<Ovrel::MoRef> DebugSystemRef() {
   Ovrel::Type* type = Ovrel::TypeMap::Get().GetByWsdlName(kDebugSystemWireName);
   // A null or non-managed type fails the dynamic_cast. The reference then falls back to the wire
   // name "ZeltaDebugSystem" with the id "zeltaDebugSystem".
   if (dynamic_cast<Ovrel::ManagedObjectType*>(type)) return Ovrel::MakeMoRef(type, ZeltaMobServer::kRootObjectId);
   return Ref<Ovrel::MoRef>(new Ovrel::MoRef(kDebugSystemWireName, ZeltaMobServer::kRootObjectId));
}

std::string VersionText(const Ovrel::Version* version) {
   // Formats a version as namespace, a bar and its wire id, so a version in namespace "zelta"
   // begins "zelta|". A null entry prints "(none)".
   if (!version) return "(none)";
   return version->GetNamespace() + "|" + version->GetWireId();
}

}  // namespace

// These defaults serve every key absent from the configuration, and every key when the
// configuration is null.
struct ZeltaMobServer::Settings {
   bool enable = false;
   std::string serviceName = kDefaultServiceName;
   int32_t port = -1;
   std::string pipeName = kDefaultPipeName;
   bool multiNamespace = false;
};

Ref<ZeltaMobServer> ZeltaMobServer::GetInstance() {
   // Fast path: once the slot is set, every later caller shares that server.
   ZeltaMobServer* current = gServer.load(std::memory_order_acquire);
   if (current) return Ref<ZeltaMobServer>(current);
   auto* fresh = new ZeltaMobServer(ReadConfigurationView());
   fresh->IncRef();  // the slot's reference
   // Two first callers may both build a server. Only the one whose compare_exchange succeeds
   // installs it and registers the exit release, so atexit is called once.
   if (gServer.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
      std::atexit(ReleaseServer);
      return Ref<ZeltaMobServer>(fresh);
   }
   // The loser drops the slot reference it took and returns the winner's server, which the failed
   // compare_exchange wrote into current.
   fresh->DecRef();
   return Ref<ZeltaMobServer>(current);
}

ZeltaMobServer::ZeltaMobServer(Ref<Kelvo::Service::ConfigSection> configuration)
   : _logger(Kelvo::Service::StaticLogger("ZeltaMobServer")), _configuration(std::move(configuration)) {}

ZeltaMobServer::~ZeltaMobServer() {
   _endpoint = nullptr;
   _configuration = nullptr;
   _adapter = nullptr;
   _logger = nullptr;
}

ZeltaMobServer::Settings ZeltaMobServer::ReadSettings() const {
   Settings settings;
   if (!_configuration) return settings;
   // Each key falls back to the value already in settings. A section holding only "enable" true
   // still gets service "/zelta/mob" and pipe "zelta-mob-pipe".
   settings.enable = _configuration->GetBool("enable", settings.enable);
   settings.serviceName = _configuration->GetString("svcName", settings.serviceName);
   settings.port = _configuration->GetInt("port", settings.port);
   settings.pipeName = _configuration->GetString("pipeName", settings.pipeName);
   settings.multiNamespace = _configuration->GetBool("supportMultiOstraNamespace", settings.multiNamespace);
   return settings;
}

void ZeltaMobServer::LogCompositeVersion() const {
   std::ostringstream compatible;
   compatible << "[" << VersionText(Zelta::ostraNsPublicVersions[0]) << ", " << VersionText(Zun::ostraNsPublicVersions[1])
              << ", " << VersionText(Pelun::ostraNsPublicVersions[1]) << ", "
              << VersionText(Drav::ostraNsPublicVersions[1]) << "]";
   Log(_logger, kLogInfo, "[UNSUPPORTED] Use composite version '%1' compatible with %2",
       VersionText(Zelta::ostraNsPublicVersions[0]), compatible.str());
}

void ZeltaMobServer::Start(bool force) {
   std::lock_guard<std::mutex> guard(_mutex);
   // A running server ignores force and any changed settings. Only a Stop followed by a Start
   // re-reads them.
   if (_adapter) return;
   const Settings settings = ReadSettings();
   if (!force && !settings.enable) return;

   // Only the upper bound is checked. A port of 70000 throws here before any socket exists, while
   // 0 and negative ports take the Unix socket below.
   if (settings.port > 65535) {
      throw Kelvo::InvalidArgumentException("Invalid port " + std::to_string(settings.port) + " for the browser");
   }
   Ref<Kelvo::System::ServerSocket> listener;
   const char* mode = Zun::ProxyService::ACCESSMODE_HTTPSWITHREDIRECT;
   if (settings.port > 0) {
      Ref<Kelvo::System::TCPServerSocket> socket = Kelvo::System::CreateTCPServerSocket();
      socket->Bind(kLoopbackHost, settings.port);
      listener = socket;
      _endpoint = new Zun::ProxyService::LocalServiceSpec(settings.serviceName, mode, settings.port);
   } else {
      // The framework replaces only a stale socket file; any other file
      // at the path makes this throw and stays.
      listener = Kelvo::System::CreateUnixServerSocket(settings.pipeName, Kelvo::System::kOwnerOnly);
      _endpoint = new Zun::ProxyService::NamedPipeServiceSpec(settings.serviceName, mode, settings.pipeName);
   }

   const Ovrel::Version* version = Zelta::ostraNsPublicVersions[0];
   // This only logs; the adapter still gets the single version above.
   if (settings.multiNamespace) LogCompositeVersion();

   Ref<Ovrel::DebugBrowseAdapter> adapter;
   try {
      Ovrel::CreateDebugBrowseAdapter(_logger, Ovrel::GetAdapterServer().get(), listener.get(), version,
                                      settings.serviceName, adapter);
      // Each callback holds this reference, which keeps the server alive while the adapter keeps
      // the callbacks.
      Ref<ZeltaMobServer> self(this);
      adapter->SetRoots(
         {DebugSystemRef()},
         [self](const std::string& userName, const std::string& password) {
            return ZeltaMgmtAccessChecker::GetInstance()->LoginByCredentials(userName, password);
         },
         [self](Kelvo::Session* session) { ZeltaMgmtAccessChecker::GetInstance()->Logout(session); },
         [self](const std::string& id, Ref<Ovrel::ManagedObject>& out) {
            return ZeltaOvrel::LookupManagedObject(id, out);
         },
         [self](Kelvo::Session* session) { return session ? session->GetUserName() : std::string(); });
      adapter->Start();
   } catch (...) {
      if (adapter) adapter->Stop();
      listener->Close();
      throw;
   }
   // _adapter is set only after the adapter started, so a start that throws never marks the server
   // running.
   _adapter = adapter;
   Log(_logger, kLogInfo, "Managed object browser started at %1 on %2", settings.serviceName, listener->GetAddress());
   // Registration comes last, so the proxy never routes to a browser that is not yet listening.
   ZeltaMgmtServer::GetInstance()->RegisterService(_endpoint);
}

void ZeltaMobServer::Stop() {
   std::lock_guard<std::mutex> guard(_mutex);
   if (!_adapter) return;
   // Unregistering before the adapter stops lets the browser keep answering until the proxy no
   // longer routes to it. The lock is held throughout, so concurrent calls wait.
   ZeltaMgmtServer::GetInstance()->UnregisterService(_endpoint);
   _endpoint = nullptr;
   _adapter->Stop();
   _adapter = nullptr;
   Log(_logger, kLogInfo, "Managed object browser stopped");
}

bool ZeltaMobServer::IsStarted() {
   std::lock_guard<std::mutex> guard(_mutex);
   return _adapter != nullptr;
}

Ref<EndpointSpec> ZeltaMobServer::GetEndpoint() {
   std::lock_guard<std::mutex> guard(_mutex);
   // The endpoint is hidden unless the server is started.
   return _adapter ? _endpoint : nullptr;
}
