/*
 * Runs the plugin service behind two SOAP endpoints, an SDK one and a TLS tunnel, each listening
 * on a loopback TCP port or an owner-only Unix socket. _Init reads the settings and may install
 * the custom response serializer. _Start builds, starts and registers each configured endpoint
 * with the management server, and _Stop tears both down. The tunnel's TLS socket and the SSL reset
 * subscription are shared state: OnSslReset reads them to swap in a new SSL context, and _Stop
 * clears them first.
 */
#include "ZeltaSoapSvc.h"

#include <cstring>

#include "Drav/Types.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Soap/Serialization.h"
#include "Pelun/Types.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaSoapRequestHandler.h"
#include "ZeltaSoapSerializer.h"
#include "Zelta/Types.h"

#ifndef ZELTA_PRODUCT_VERSION
// Used as the plugin's version when the build does not define one.
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;
using EndpointSpec = Zun::ProxyService::EndpointSpec;

namespace {

// Config section read by _Init; its path also prefixes the key named in listener errors.
const char kConfigView[] = "plugins/ZeltaSoapSvc";
// Application object that must hold an SSL context before the tunnel endpoint can be created.
const char kSslContextName[] = "internal-ssl-ctx";
// Channel on which replacement SSL contexts arrive for the tunnel's TLS socket.
const char kSslResetChannel[] = "/server/sslReset";
// The only host TCP listeners are bound to.
const char kLoopbackHost[] = "localhost";

// Config, lookup and subscription calls all go through here, so use before the application exists
// throws NotInitializedException rather than dereferencing null.
Kelvo::Service::App& App() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app) throw Kelvo::NotInitializedException("Not initialized");
   return *app;
}

// The setting that gives a listener its address, named when it cannot listen.
const char* ListenerSetting(bool tunnel, bool pipe) {
   // Indexed [tunnel][pipe]: a tunnel listener on a TCP port (tunnel true, pipe false) reports
   // sdkTunnelPort, and an SDK listener on a Unix socket reports sdkPipeName.
   static const char* const kSettings[2][2] = {{"sdkPort", "sdkPipeName"}, {"sdkTunnelPort", "sdkTunnelPipeName"}};
   return kSettings[tunnel][pipe];
}

// The failure, its context followed by the setting's key.
Kelvo::SystemException NamingTheSetting(const Kelvo::SystemException& e, const char* setting) {
   // Rebuilds the message from what() with a trailing ': ' plus the strerror text of its own code
   // cut off, keeping the error code. A message ending in that suffix for the sdkPort listener
   // becomes its context followed by ' set by plugins/ZeltaSoapSvc/sdkPort'; a message without the
   // suffix keeps all its text.
   std::string context = e.what();
   const std::string reason = std::string(": ") + std::strerror(e.GetErrorCode());
   // The size check keeps compare from starting before the string when the message is shorter than
   // the suffix.
   if (context.size() >= reason.size() && context.compare(context.size() - reason.size(), reason.size(), reason) == 0)
      context.resize(context.size() - reason.size());
   return Kelvo::SystemException(e.GetErrorCode(), context + " set by " + kConfigView + "/" + setting);
}

// An empty pipe name selects a TCP socket bound to loopback at port; any other name selects a Unix
// socket only its owner may use. A SystemException from either path is rethrown naming the
// setting, e.g. a failing tunnel pipe names sdkTunnelPipeName.
Ref<Kelvo::System::ServerSocket> CreateListener(const std::string& pipeName, int32_t port, bool tunnel) {
   try {
      if (pipeName.empty()) {
         Ref<Kelvo::System::TCPServerSocket> socket = Kelvo::System::CreateTCPServerSocket();
         socket->Bind(kLoopbackHost, port);
         return socket;
      }
      // The framework removes a stale socket file (one nothing accepts on) and
      // refuses any other file at the path.
      return Kelvo::System::CreateUnixServerSocket(pipeName, Kelvo::System::kOwnerOnly);
   } catch (const Kelvo::SystemException& e) {
      throw NamingTheSetting(e, ListenerSetting(tunnel, !pipeName.empty()));
   }
}

}  // namespace

ZeltaSoapSvc::ZeltaSoapSvc() : SvcPlugin("ZeltaSoapSvc", ZELTA_PRODUCT_VERSION) {}

ZeltaSoapSvc::~ZeltaSoapSvc() = default;

// Published with HTTPS-with-redirect access, through the pipe when a pipe name is set and
// otherwise through the local port.
Ref<EndpointSpec> ZeltaSoapSvc::MakeSdkSpec(const std::string& path, const std::string& pipeName, int32_t port) {
   const char* mode = Zun::ProxyService::ACCESSMODE_HTTPSWITHREDIRECT;
   if (!pipeName.empty()) return Ref<EndpointSpec>(new Zun::ProxyService::NamedPipeServiceSpec(path, mode, pipeName));
   return Ref<EndpointSpec>(new Zun::ProxyService::LocalServiceSpec(path, mode, port));
}

// Same choice between pipe and port as MakeSdkSpec, but published as HTTP-only; the tunnel's own
// listener is wrapped in TLS by _CreateAdapter.
Ref<EndpointSpec> ZeltaSoapSvc::MakeTunnelSpec(const std::string& path, const std::string& pipeName, int32_t port) {
   const char* mode = Zun::ProxyService::ACCESSMODE_HTTPONLY;
   if (!pipeName.empty()) return Ref<EndpointSpec>(new Zun::ProxyService::NamedPipeTunnelSpec(path, mode, pipeName));
   return Ref<EndpointSpec>(new Zun::ProxyService::LocalTunnelSpec(path, mode, port));
}

// Starts the adapter before its HTTP service. No null checks, so it runs only after _CreateAdapter
// has filled both members.
void ZeltaSoapSvc::Endpoint::Start() {
   adapter->Start();
   http->Start();
}

// Unlike Start, tolerates unset members, so it can run on an endpoint that never started, as
// _CreateAdapter does before filling it. The HTTP service's listening socket is closed after the
// service stops, and clearing both references makes a second Stop do nothing.
void ZeltaSoapSvc::Endpoint::Stop() {
   if (adapter) adapter->Stop();
   if (http) {
      http->Stop();
      if (Ref<Kelvo::System::ServerSocket> socket = http->GetServerSocket()) socket->Close();
   }
   adapter = nullptr;
   http = nullptr;
}

// Each setting falls back to the member's current value, so absent keys keep the defaults. A
// missing config section is logged and fatal.
void ZeltaSoapSvc::_Init() {
   Ref<Kelvo::Service::ConfigSection> view;
   if (!App().GetConfigSection(kConfigView, view)) {
      Log(_logger, kLogError, "Failed to get config view!");
      throw Kelvo::NotInitializedException("Not initialized");
   }
   _wsdlRoot = view->GetString("wsdlRoot", _wsdlRoot);
   _sdkPath = view->GetString("sdkPath", _sdkPath);
   _sdkTunnelPath = view->GetString("sdkTunnelPath", _sdkTunnelPath);
   _sdkPort = view->GetInt("sdkPort", _sdkPort);
   _sdkTunnelPort = view->GetInt("sdkTunnelPort", _sdkTunnelPort);
   // Pipe names are taken only when non-empty, so an empty setting cannot clear a pipe name
   // already held.
   std::string pipeName = view->GetString("sdkPipeName");
   if (!pipeName.empty()) _sdkPipeName = pipeName;
   pipeName = view->GetString("sdkTunnelPipeName");
   if (!pipeName.empty()) _sdkTunnelPipeName = pipeName;
   // On by default; when on, the process-wide response hook is pointed at
   // ZeltaSoapSerializeResponse, and when off the hook is left untouched.
   bool customSerializer = view->GetBool("enableCustomizedSoapSerializer", true);
   if (customSerializer) Ovrel::Soap::gSerializeSoapResponseFn = ZeltaSoapSerializeResponse;
   Log(_logger, kLogInfo, "Customized soap serializer: %1", customSerializer ? "ENABLED" : "DISABLED");
}

// The tunnel comes up before the SDK endpoint; each is built only when it has a pipe name or a
// positive port, and is started before it is registered with the management server.
void ZeltaSoapSvc::_Start() {
   if (!_sdkTunnelPipeName.empty() || _sdkTunnelPort > 0) {
      // The callback holds a reference so the service stays alive while the subscription can call
      // it.
      Ref<ZeltaSoapSvc> self(this);
      // The reader is kept so OnSslReset accepts messages only from this subscription and _Stop
      // can close it.
      _sslReset.Store(App().Subscribe(
         kSslResetChannel,
         [self](Kelvo::Service::ChannelReader* reader, Kelvo::Object* message) { self->OnSslReset(reader, message); },
         nullptr));
      // An empty path gives the tunnel no ZeltaSoapRequestHandler; secure=true wraps its listener
      // in TLS.
      _CreateAdapter(_wsdlRoot, "", _sdkTunnelPipeName, _sdkTunnelPort, true, _tunnel);
      _tunnel.Start();
      ZeltaMgmtServer::GetInstance()->RegisterService(MakeTunnelSpec(_sdkTunnelPath, _sdkTunnelPipeName, _sdkTunnelPort));
   }
   // With no pipe name and a port below 1 there is no SDK endpoint; a tunnel already started stays
   // up.
   if (_sdkPipeName.empty() && _sdkPort < 1) return;
   _CreateAdapter(_wsdlRoot, _sdkPath, _sdkPipeName, _sdkPort, false, _sdk);
   _sdk.Start();
   ZeltaMgmtServer::GetInstance()->RegisterService(MakeSdkSpec(_sdkPath, _sdkPipeName, _sdkPort));
}

// The listener is created first, so an address error surfaces before anything else is built.
// secure selects an HTTP/1-only service with all default response headers enabled; otherwise a
// plain HTTP service with the default headers. The SOAP service and adapter sit on that service
// and join the process's adapter server.
void ZeltaSoapSvc::_CreateAdapter(const std::string& wsdlRoot, const std::string& path, const std::string& pipeName,
                                  int32_t port, bool secure, Endpoint& endpoint) {
   Ref<Kelvo::System::ServerSocket> listener = CreateListener(pipeName, port, secure);
   Ref<Kelvo::Http::HttpSvc> http;
   if (secure) {
      Ref<Kelvo::Object> found;
      if (!App().LookupObject(kSslContextName, found)) {
         Log(_logger, kLogError, "SSL context is uninitialized, secure soap adapter cannot be started!");
         throw Kelvo::NotInitializedException("Not initialized");
      }
      // An object of another type under that name throws a type mismatch naming it.
      Ref<Kelvo::Ssl::SSLContext> context = Kelvo::DynamicCast<Kelvo::Ssl::SSLContext>(found);
      if (!context) Kelvo::ThrowTypeMismatchException("Kelvo::Ssl::SSLContext", found->ToString());
      Ref<Kelvo::Ssl::TLSServerSocket> secureSocket = context->WrapServerSocket(listener);
      // The new TLS socket becomes the one OnSslReset updates; any previous one comes back from
      // the exchange and is released at once.
      Ref<Kelvo::Ssl::TLSServerSocket> previous = _secureSocket.Exchange(secureSocket);
      previous = nullptr;
      http = Kelvo::Http::CreateHttp1OnlySvc(secureSocket, _logger,
                                             Kelvo::Http::EnableAllDefaultResponseHeadersDefinitions());
   } else {
      http = Kelvo::Http::CreateHttpSvc(listener, _logger, Kelvo::Http::GetDefaultResponseHeadersDefinitions());
   }

   Ref<Ovrel::Soap::SoapService> soap = Ovrel::Soap::CreateSoapServiceOnHttp(_logger, http, "", nullptr);
   Ref<Ovrel::AdapterServer> adapterServer = Ovrel::GetAdapterServer();
   Ref<Ovrel::Soap::Adapter> adapter = Ovrel::Soap::CreateHttpAdapter(_logger, "", adapterServer.get(), soap.get());
   // Whatever the member held before is stopped and cleared, so an older listener is not left
   // running unreferenced.
   endpoint.Stop();
   endpoint.adapter = adapter;
   endpoint.http = http;

   // Only the SDK endpoint passes a path; there the default handler becomes the inner handler of a
   // ZeltaSoapRequestHandler.
   if (!path.empty()) {
      Ref<Kelvo::Http::RequestHandler> inner = http->GetDefaultHandler();
      http->AddHandler(path, Ref<Kelvo::Http::RequestHandler>(new ZeltaSoapRequestHandler(_logger, wsdlRoot, path, inner)));
   }

   adapter->EnableServiceAPI(Zun::ostraNamespaceId);
   adapter->EnableServiceAPI(Zelta::ostraNamespaceId, true);
   adapter->EnableServiceAPI(Pelun::ostraNamespaceId, true);
   adapter->EnableServiceAPI(Drav::ostraNamespaceId, true);
}

// Messages from any other reader, arriving before the tunnel exists or after _Stop, or not
// carrying an SSL context are dropped silently.
void ZeltaSoapSvc::OnSslReset(Kelvo::Service::ChannelReader* reader, Kelvo::Object* message) {
   Ref<Kelvo::Service::ChannelReader> own = _sslReset.Load();
   if (!reader || reader != own.get()) return;
   Ref<Kelvo::Ssl::TLSServerSocket> socket = _secureSocket.Load();
   if (!socket) return;
   auto* context = dynamic_cast<Kelvo::Ssl::SSLContext*>(message);
   if (!context) return;
   socket->SetContext(Ref<Kelvo::Ssl::SSLContext>(context));
   Log(_logger, kLogInfo, "Updated SSL context for secure soap adapter.");
}

// The TLS socket is cleared and the subscription closed before the endpoints stop, so a late reset
// finds no socket. The timeout is ignored and the result is always true.
bool ZeltaSoapSvc::_Stop(int64_t /*timeoutUs*/) {
   Ref<Kelvo::Ssl::TLSServerSocket> socket = _secureSocket.Exchange(nullptr);
   socket = nullptr;
   if (Ref<Kelvo::Service::ChannelReader> reader = _sslReset.Exchange(nullptr)) reader->Close();
   _sdk.Stop();
   _tunnel.Stop();
   return true;
}

ZELTA_PLUGIN_ENTRY(ZeltaSoapSvc, ZeltaSoapSvc)
