// SOAP served on a Kelvo HTTP service.
//
// CreateSoapServiceOnHttp puts the runtime's SOAP request handler on the
// HTTP service: at path, or as the service's default handler when path is
// empty. The handler serves nothing until an adapter is started on it: an
// adapter (CreateHttpAdapter) names the adapter server that runs the calls
// and the API namespaces it enables. While no adapter is started, a POST is
// answered 503 with a SOAP fault.
//
// A POST is a SOAP 1.1 call (RequestHandler.h): its content type must be
// "text/xml" (415 with a client fault otherwise), its SOAPAction names the
// namespace and version. The request's HTTP session (cookie kSessionCookie,
// created when the request has none) is the activation's session
// (HttpSession). The answer is sent when the activation answers, from the
// answering thread; the I/O thread never waits for the method. Other methods
// than POST are answered 405. A body over the adapter's cap (Limits) is
// answered 413 with a client fault; the HTTP service's own body limit
// (HttpSvcLimits) applies before that.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Session.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Soap/RequestHandler.h"

namespace Ovrel {
namespace Soap {

constexpr const char kSessionCookie[] = "halvex_soap_session";

// The activation's session: the framework's HTTP session of the request.
class HttpSession : public Session, public Kelvo::ObjectImpl {
public:
   explicit HttpSession(Kelvo::Ref<Kelvo::Session> session) : _session(std::move(session)) {}
   const std::string& GetId() const override { return _session->GetId(); }
   Kelvo::Session* GetHttpSession() const { return _session.get(); }

private:
   Kelvo::Ref<Kelvo::Session> _session;
};

class Adapter;

class SoapService : public virtual Kelvo::Object {
public:
   virtual Kelvo::Ref<Kelvo::Http::HttpSvc> GetHttpService() const = 0;
   virtual const std::string& GetPath() const = 0;
   // The adapter server given at creation (may be null).
   virtual Kelvo::Ref<AdapterServer> GetAdapterServer() const = 0;
   // The started adapter that serves the calls; null clears it. Adapters
   // call these from Start and Stop.
   virtual void SetAdapter(Adapter* adapter) = 0;
   virtual void ClearAdapter(Adapter* adapter) = 0;
};

class Adapter : public virtual Kelvo::Object {
public:
   // Enables the namespace's release versions; with internalVersions also
   // its feature and unstable versions. Takes effect for later calls.
   virtual void EnableServiceAPI(const std::string& ns) = 0;
   virtual void EnableServiceAPI(const std::string& ns, bool internalVersions) = 0;
   // The same by the id a type library's ostraNamespaceId holds once the
   // runtime initialised its types; NotFoundException for an id no
   // registered namespace has.
   void EnableServiceAPI(int32_t namespaceId);
   void EnableServiceAPI(int32_t namespaceId, bool internalVersions);
   virtual void SetLimits(const Limits& limits) = 0;
   // Start makes this adapter the one the SOAP service hands calls to (the
   // service keeps it until it stops); Stop withdraws it (calls under way
   // still answer). Both may be repeated; starting another adapter on the
   // same service replaces this one.
   virtual void Start() = 0;
   virtual void Stop() = 0;
   // The configuration a call is decoded with (a copy).
   virtual EndpointConfig GetConfig() const = 0;
   // The same, shared: a later change makes a new one.
   virtual std::shared_ptr<const EndpointConfig> GetSharedConfig() const = 0;
   virtual Kelvo::Ref<AdapterServer> GetAdapterServer() const = 0;
};

Kelvo::Ref<SoapService> CreateSoapServiceOnHttp(const Kelvo::Ref<Kelvo::Service::Logger>& logger,
                                                const Kelvo::Ref<Kelvo::Http::HttpSvc>& http,
                                                const std::string& path, AdapterServer* server);

// A null adapter server takes the SOAP service's. path must be empty or the
// SOAP service's path (InvalidArgumentException otherwise).
Kelvo::Ref<Adapter> CreateHttpAdapter(const Kelvo::Ref<Kelvo::Service::Logger>& logger, const std::string& path,
                                      AdapterServer* server, SoapService* service);

}  // namespace Soap
}  // namespace Ovrel
