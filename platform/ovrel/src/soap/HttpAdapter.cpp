/*
 * Serves SOAP over HTTP. A SoapService registers a SoapHandler at a path on an HTTP service and
 * shares an AdapterSlot with it. Starting an Adapter publishes it into the slot, and the handler
 * reads the slot on every POST. The handler checks the service is started and that the content
 * type is XML, then resolves the session. It then passes an HttpSoapCall to the adapter server's
 * decoding entry, or calls HandleSoapPost with a callback; both paths write the answer as
 * text/xml. Adapter configuration is replaced by copying into a new shared_ptr, so a request keeps
 * the snapshot it took.
 */
#include "Ovrel/Soap/HttpAdapter.h"

#include <cctype>
#include <memory>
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

// The request's first header of that name, or null.
const std::string* FindHeaderValue(const Request* request, const std::string& name) {
   // Linear scan using HeaderNameEquals; the first matching header wins.
   for (const auto& header : request->GetHeaders())
      if (Kelvo::Http::HeaderNameEquals(header.first, name)) return &header.second;
   return nullptr;
}

// Parameters after ';' and trailing spaces or tabs are dropped, then the rest is compared to
// "text/xml" ignoring ASCII case. "Text/XML; charset=utf-8" matches, but leading white space is
// not trimmed, so " text/xml" does not.
bool IsXmlContentType(const Request* request) {
   static const std::string kContentType = "Content-Type";
   const std::string* value = FindHeaderValue(request, kContentType);
   if (!value) return false;
   std::string_view type(*value);
   type = type.substr(0, type.find(';'));
   while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
   constexpr std::string_view kXml = "text/xml";
   if (type.size() != kXml.size()) return false;
   for (size_t i = 0; i < type.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(type[i])) != kXml[i]) return false;
   return true;
}

void WriteAnswer(Response* response, HttpAnswer&& answer) {
   // The body is moved out of the answer, so the answer's body is empty afterwards.
   response->SetStatus(answer.status, Kelvo::Http::ReasonPhrase(answer.status));
   response->SetContentType("text/xml", "utf-8");
   response->GetBody() = std::move(answer.body);
   response->Complete();
}

void AnswerFault(Response* response, int status, MethodFault* fault, const char* code) {
   WriteAnswer(response, MakeFaultAnswer(fault, nullptr, code, status));
}

// The started adapter, shared by the SOAP service and its HTTP handler, with
// its adapter server and that server's decoding entry (null when it has none).
struct StartedAdapter {
   Ref<Adapter> adapter;
   Ref<AdapterServer> server;
   // Null when the server is not a DecodingAdapterServer.
   DecodingAdapterServer* decoding = nullptr;
};

class AdapterSlot : public Kelvo::ObjectImpl {
public:
   void Set(Adapter* adapter) {
      // The server is fetched and the dynamic_cast run outside the lock; only the swap is locked.
      StartedAdapter started{Ref<Adapter>(adapter), adapter->GetAdapterServer(), nullptr};
      started.decoding = dynamic_cast<DecodingAdapterServer*>(started.server.get());
      std::lock_guard<std::mutex> g(_mutex);
      _started = std::move(started);
   }
   void Clear(Adapter* adapter) {
      std::lock_guard<std::mutex> g(_mutex);
      // Clears only if the given adapter is still the one set, so stopping a replaced adapter
      // leaves its successor in place.
      if (_started.adapter.get() == adapter) _started = StartedAdapter();
   }
   StartedAdapter Get() const {
      std::lock_guard<std::mutex> g(_mutex);
      // Returned as a copy, so a request keeps its adapter and server alive even if the slot is
      // cleared meanwhile.
      return _started;
   }

private:
   mutable std::mutex _mutex;
   StartedAdapter _started;
};

// A call that came as an HTTP request, answered on the request's response.
class HttpSoapCall : public EncodedSoapCall {
public:
   HttpSoapCall(std::shared_ptr<const EndpointConfig> config, std::string soapAction, Ref<Request> request,
                Ref<Response> response, Ref<Logger> logger)
      : EncodedSoapCall(std::move(config), std::move(soapAction), request->GetBody()),
        _request(std::move(request)),
        _response(std::move(response)),
        _logger(std::move(logger)) {}

protected:
   // Write failures are logged and never propagate to the caller.
   void Deliver(HttpAnswer&& answer) override {
      try {
         WriteAnswer(_response.get(), std::move(answer));
      } catch (std::exception& e) {
         Log(_logger, Kelvo::Service::kLogWarning, "Answer to %1 not sent: %2", _request->ToString(), e);
      }
   }

private:
   Ref<Request> _request;  // holds the body
   Ref<Response> _response;
   Ref<Logger> _logger;
};

class SoapHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   SoapHandler(Ref<Logger> logger, Ref<AdapterSlot> slot) : _logger(std::move(logger)), _slot(std::move(slot)) {}
   void HandlePost(Request* request, Response* response) override;
private:
   Ref<Logger> _logger;
   Ref<AdapterSlot> _slot;
};

// Checks run in order: not started gives 503 with the server fault code, and a non-XML content
// type gives 415 with the client fault code. Only then is the SOAPAction read.
void SoapHandler::HandlePost(Request* request, Response* response) {
   StartedAdapter started = _slot->Get();
   if (!started.adapter) {
      Ref<Fault::SystemError> fault(new Fault::SystemError("not started"));
      fault->msg = "The SOAP service is not started";
      return AnswerFault(response, 503, fault.get(), kServerFaultCode);
   }
   if (!IsXmlContentType(request)) {
      Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument("Content-Type"));
      fault->msg = "A SOAP 1.1 request is sent as text/xml";
      return AnswerFault(response, 415, fault.get(), kClientFaultCode);
   }
   static const std::string kSoapAction = "SOAPAction";
   const std::string* actionValue = FindHeaderValue(request, kSoapAction);
   // A missing SOAPAction header is passed on as an empty string.
   std::string action = actionValue ? *actionValue : std::string();
   Ref<Kelvo::Session> httpSession;
   // Session resolution uses the session cookie and is given the response; without an HTTP session
   // the call gets a null session.
   Kelvo::Http::ResolveSession(request, kSessionCookie, response, httpSession);
   Ref<Session> session;
   if (httpSession) session = new HttpSession(httpSession);
   // The activation keeps the request's connection for its validators.
   Kelvo::System::BindingOnStack binding(request->GetBinding());
   // The decoding path takes the shared configuration snapshot; the other path takes a copy
   // through GetConfig.
   if (started.decoding) {
      Ref<HttpSoapCall> call(new HttpSoapCall(started.adapter->GetSharedConfig(), std::move(action),
                                              Ref<Request>(request), Ref<Response>(response), _logger));
      return PostSoapCall(*started.decoding, session.get(), call.get());
   }
   // The lambda holds references to the request, response and logger, so the answer can be written
   // after HandlePost returns.
   Ref<Request> heldRequest(request);
   Ref<Response> heldResponse(response);
   Ref<Logger> logger = _logger;
   HandleSoapPost(*started.server, started.adapter->GetConfig(), action, request->GetBody(), session.get(),
                  [heldRequest, heldResponse, logger](HttpAnswer&& answer) {
                     try {
                        WriteAnswer(heldResponse.get(), std::move(answer));
                     } catch (std::exception& e) {
                        Log(logger, Kelvo::Service::kLogWarning, "Answer to %1 not sent: %2",
                            heldRequest->ToString(), e);
                     }
                  });
}

class SoapServiceImpl : public SoapService, public Kelvo::ObjectImpl {
public:
   SoapServiceImpl(Ref<Logger> logger, Ref<Kelvo::Http::HttpSvc> http, std::string path, Ref<AdapterServer> server)
      : _http(std::move(http)), _path(std::move(path)), _server(std::move(server)), _slot(new AdapterSlot()) {
      Ref<SoapHandler> handler(new SoapHandler(std::move(logger), _slot));
      // An empty path makes the handler the HTTP service's default handler.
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

   // Internal versions are off by default.
   void EnableServiceAPI(const std::string& ns) override { EnableServiceAPI(ns, false); }
   void EnableServiceAPI(const std::string& ns, bool internalVersions) override {
      std::lock_guard<std::mutex> g(_mutex);
      // The current configuration is copied, changed, then swapped in; requests holding the old
      // shared_ptr keep their view.
      auto config = std::make_shared<EndpointConfig>(*_config);
      config->namespaces[ns] = internalVersions;
      _config = std::move(config);
      Log(_logger, Kelvo::Service::kLogVerbose, "SOAP API '%1' enabled (internal versions: %2)", ns,
          internalVersions);
   }
   void SetLimits(const Limits& limits) override {
      std::lock_guard<std::mutex> g(_mutex);
      auto config = std::make_shared<EndpointConfig>(*_config);
      config->limits = limits;
      _config = std::move(config);
   }
   // Start and Stop go through the service's slot; Stop has no effect if another adapter was set
   // since.
   void Start() override { _service->SetAdapter(this); }
   void Stop() override { _service->ClearAdapter(this); }
   // Returns a copy of the current snapshot.
   EndpointConfig GetConfig() const override { return *GetSharedConfig(); }
   std::shared_ptr<const EndpointConfig> GetSharedConfig() const override {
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
   std::shared_ptr<const EndpointConfig> _config = std::make_shared<const EndpointConfig>();
};

std::string NamespaceName(int32_t namespaceId) {
   const OstraVersions* record = VersionMap::Get().GetRecordById(namespaceId);
   // An unknown id throws NotFoundException.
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
   // An empty path means the service's own path; any other path must equal it.
   if (!path.empty() && path != service->GetPath())
      throw Kelvo::InvalidArgumentException("Adapter path '" + path + "' is not the SOAP service's");
   // Without an explicit server, the service's adapter server is used; it is refused if that is
   // also null.
   Ref<AdapterServer> adapterServer(server ? Ref<AdapterServer>(server) : service->GetAdapterServer());
   if (!adapterServer) throw Kelvo::InvalidArgumentException("An HTTP adapter needs an adapter server");
   return Ref<Adapter>(new HttpAdapterImpl(logger, adapterServer, Ref<SoapService>(service)));
}

}  // namespace Soap
}  // namespace Ovrel
