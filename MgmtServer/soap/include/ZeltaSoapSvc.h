// The built-in SOAP service plug-in "ZeltaSoapSvc": the SDK endpoint (plain
// HTTP, WSDL files and session cookies through ZeltaSoapRequestHandler at
// the SDK path) and the tunnel endpoint (TLS with the server's SSL context,
// following "/server/sslReset"), each on a Unix-domain socket or a loopback
// TCP port, each registered with the manager's proxy service. Calls go to
// the daemon's adapter server.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Zun/Types.h"
#include "ZeltaMgmt/SvcPlugin.h"

class ZeltaSoapSvc : public ZeltaMgmt::SvcPlugin {
public:
   ZeltaSoapSvc();
   ~ZeltaSoapSvc() override;

   // The proxy specs of the two endpoints: a pipe name wins over a port.
   static Kelvo::Ref<Zun::ProxyService::EndpointSpec> MakeSdkSpec(const std::string& path,
                                                                  const std::string& pipeName, int32_t port);
   static Kelvo::Ref<Zun::ProxyService::EndpointSpec> MakeTunnelSpec(const std::string& path,
                                                                     const std::string& pipeName, int32_t port);

protected:
   // One adapter with the HTTP service under it; the adapter's start and
   // stop also start and stop the service and close its listener.
   struct Endpoint {
      Kelvo::Ref<Ovrel::Soap::Adapter> adapter;
      Kelvo::Ref<Kelvo::Http::HttpSvc> http;
      void Start();
      void Stop();
   };

   void _Init() override;
   void _Start() override;
   bool _Stop(int64_t timeoutUs) override;

   void _CreateAdapter(const std::string& wsdlRoot, const std::string& path, const std::string& pipeName,
                       int32_t port, bool secure, Endpoint& endpoint);
   // The "/server/sslReset" callback: a new SSL context for this plug-in's
   // reader goes to the TLS listener; anything else is ignored.
   void OnSslReset(Kelvo::Service::ChannelReader* reader, Kelvo::Object* message);

private:

   int32_t _sdkPort = 0;
   int32_t _sdkTunnelPort = 0;
   std::string _wsdlRoot;
   std::string _sdkPath = "/zelta/sdk";
   std::string _sdkTunnelPath = "/zelta/sdkTunnel";
   std::string _sdkPipeName;
   std::string _sdkTunnelPipeName;
   Endpoint _sdk;
   Endpoint _tunnel;
   Kelvo::AtomicRef<Kelvo::Ssl::TLSServerSocket> _secureSocket;
   Kelvo::AtomicRef<Kelvo::Service::ChannelReader> _sslReset;
};
