#include "Ovrel/Soap/HttpAdapter.h"

#include <cctype>
#include <mutex>

#include "Kelvo/Http/Session.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {
namespace Soap {

namespace {

using Kelvo::Ref;
using Kelvo::Http::Request;
using Kelvo::Http::Response;
using Kelvo::Service::Log;
using Kelvo::Service::Logger;

bool IsXmlContentType(const Request* request) {
   std::string type;
   if (!request->GetHeader("Content-Type", type)) return false;
   type = type.substr(0, type.find(';'));
   while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
   for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   return type == "text/xml";
}

void SendAnswer(Response* response, HttpAnswer&& answer) {
   response->SetStatus(answer.status, Kelvo::Http::ReasonPhrase(answer.status));
   response->SetContentType("text/xml", "utf-8");
   response->GetBody() = std::move(answer.body);
   response->Complete();
}

void AnswerFault(Response* response, int status, MethodFault* fault, const char* code) {
   SendAnswer(response, MakeFaultAnswer(fault, nullptr, code, status));
}

// The started adapter, shared by the SOAP service and its HTTP handler.
class AdapterSlot : public Kelvo::ObjectImpl {
public:
   void Set(Adapter* adapter) {
      std::lock_guard<std::mutex> g(_mutex);
      _adapter = adapter;
   }
   void Clear(Adapter* adapter) {
      std::lock_guard<std::mutex> g(_mutex);
      if (_adapter.get() == adapter) _adapter = nullptr;
   }
   Ref<Adapter> Get() const {
      std::lock_guard<std::mutex> g(_mutex);
      return _adapter;
   }

private:
   mutable std::mutex _mutex;
   Ref<Adapter> _adapter;
};

class SoapHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   SoapHandler(Ref<Logger> logger, Ref<AdapterSlot> slot) : _logger(std::move(logger)), _slot(std::move(slot)) {}
   void HandlePost(Request* request, Response* response) override;
private:
   Ref<Logger> _logger;
   Ref<AdapterSlot> _slot;
};

void SoapHandler::HandlePost(Request* request, Response* response) {
   Ref<Adapter> adapter = _slot->Get();
   if (!adapter) {
      Ref<Fault::SystemError> fault(new Fault::SystemError("not started"));
      fault->msg = "The SOAP service is not started";
      return AnswerFault(response, 503, fault.get(), kServerFaultCode);
   }
   if (!IsXmlContentType(request)) {
      Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument("Content-Type"));
      fault->msg = "A SOAP 1.1 request is sent as text/xml";
      return AnswerFault(response, 415, fault.get(), kClientFaultCode);
   }
   std::string action;
   request->GetHeader("SOAPAction", action);
   Ref<Kelvo::Session> httpSession;
   Kelvo::Http::ResolveSession(request, kSessionCookie, response, httpSession);
   Ref<Session> session;
   if (httpSession) session = new HttpSession(httpSession);
   Ref<Response> held(response);
   Ref<Logger> logger = _logger;
   std::string what = request->ToString();
   // The activation keeps the request's connection for its validators.
   Kelvo::System::BindingOnStack binding(request->GetBinding());
   HandleSoapPost(*adapter->GetAdapterServer(), adapter->GetConfig(), action, request->GetBody(), session.get(),
                  [held, logger, what](HttpAnswer&& answer) {
                     try {
                        SendAnswer(held.get(), std::move(answer));
                     } catch (std::exception& e) {
                        Log(logger, Kelvo::Service::kLogWarning, "Answer to %1 not sent: %2", what, e);
                     }
                  });
}

class SoapServiceImpl : public SoapService, public Kelvo::ObjectImpl {
public:
   SoapServiceImpl(Ref<Logger> logger, Ref<Kelvo::Http::HttpSvc> http, std::string path, Ref<AdapterServer> server)
      : _http(std::move(http)), _path(std::move(path)), _server(std::move(server)), _slot(new AdapterSlot()) {
      Ref<SoapHandler> handler(new SoapHandler(std::move(logger), _slot));
      if (_path.empty())
         _http->SetDefaultHandler(handler);
      else
         _http->AddHandler(_path, handler);
   }

   Ref<Kelvo::Http::HttpSvc> GetHttpService() const override { return _http; }
   const std::string& GetPath() const override { return _path; }
   Ref<AdapterServer> GetAdapterServer() const override { return _server; }
   void SetAdapter(Adapter* adapter) override { _slot->Set(adapter); }
   void ClearAdapter(Adapter* adapter) override { _slot->Clear(adapter); }
   std::string ToString() const override { return "SOAP service at '" + _path + "'"; }

private:
   Ref<Kelvo::Http::HttpSvc> _http;
   std::string _path;
   Ref<AdapterServer> _server;
   Ref<AdapterSlot> _slot;
};

class HttpAdapterImpl : public Adapter, public Kelvo::ObjectImpl {
public:
   HttpAdapterImpl(Ref<Logger> logger, Ref<AdapterServer> server, Ref<SoapService> service)
      : _logger(std::move(logger)), _server(std::move(server)), _service(std::move(service)) {}

   void EnableServiceAPI(const std::string& ns) override { EnableServiceAPI(ns, false); }
   void EnableServiceAPI(const std::string& ns, bool internalVersions) override {
      std::lock_guard<std::mutex> g(_mutex);
      _config.namespaces[ns] = internalVersions;
      Log(_logger, Kelvo::Service::kLogVerbose, "SOAP API '%1' enabled (internal versions: %2)", ns,
          internalVersions);
   }
   void SetLimits(const Limits& limits) override {
      std::lock_guard<std::mutex> g(_mutex);
      _config.limits = limits;
   }
   void Start() override { _service->SetAdapter(this); }
   void Stop() override { _service->ClearAdapter(this); }
   EndpointConfig GetConfig() const override {
      std::lock_guard<std::mutex> g(_mutex);
      return _config;
   }
   Ref<AdapterServer> GetAdapterServer() const override { return _server; }
   std::string ToString() const override { return "SOAP adapter on " + _service->ToString(); }

private:
   Ref<Logger> _logger;
   Ref<AdapterServer> _server;
   Ref<SoapService> _service;
   mutable std::mutex _mutex;
   EndpointConfig _config;
};

std::string NamespaceName(int32_t namespaceId) {
   const OstraVersions* record = VersionMap::Get().GetRecordById(namespaceId);
   if (!record) throw Kelvo::NotFoundException("No namespace has the id " + std::to_string(namespaceId));
   return record->ns;
}

}  // namespace

void Adapter::EnableServiceAPI(int32_t namespaceId) { EnableServiceAPI(NamespaceName(namespaceId)); }

void Adapter::EnableServiceAPI(int32_t namespaceId, bool internalVersions) {
   EnableServiceAPI(NamespaceName(namespaceId), internalVersions);
}

Ref<SoapService> CreateSoapServiceOnHttp(const Ref<Logger>& logger, const Ref<Kelvo::Http::HttpSvc>& http,
                                         const std::string& path, AdapterServer* server) {
   if (!http) throw Kelvo::InvalidArgumentException("A SOAP service needs an HTTP service");
   return Ref<SoapService>(new SoapServiceImpl(logger, http, path, Ref<AdapterServer>(server)));
}

Ref<Adapter> CreateHttpAdapter(const Ref<Logger>& logger, const std::string& path, AdapterServer* server,
                               SoapService* service) {
   if (!service) throw Kelvo::InvalidArgumentException("An HTTP adapter needs a SOAP service");
   if (!path.empty() && path != service->GetPath())
      throw Kelvo::InvalidArgumentException("Adapter path '" + path + "' is not the SOAP service's");
   Ref<AdapterServer> adapterServer(server ? Ref<AdapterServer>(server) : service->GetAdapterServer());
   if (!adapterServer) throw Kelvo::InvalidArgumentException("An HTTP adapter needs an adapter server");
   return Ref<Adapter>(new HttpAdapterImpl(logger, adapterServer, Ref<SoapService>(service)));
}

}  // namespace Soap
}  // namespace Ovrel
