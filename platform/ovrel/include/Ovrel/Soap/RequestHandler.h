// The server side of SOAP without the HTTP layer: a POST's SOAPAction and
// body become an activation handed to the adapter server, and the
// activation's answer becomes the HTTP status and body. The HTTP layer only
// moves bytes: it calls HandleSoapPost and sends what the completion gets.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Ovrel/AdapterServer.h"
#include "Ovrel/Soap/EnvelopeReader.h"

namespace Ovrel {
namespace Soap {

struct HttpAnswer {
   int status = 200;  // 200 result, 500 fault, 413 body over the cap
   std::string body;  // content type kContentType
};

using AnswerCompletion = std::function<void(HttpAnswer&&)>;

struct EndpointConfig {
   EnabledNamespaces namespaces;
   Limits limits;
   std::string serverGuid;  // written for references without one (internal versions)
};

// Writes the activation's answer as a SOAP envelope; the completion runs at
// most once, on the thread that answers.
class SoapActivationResponse : public ActivationResponse, public Kelvo::ObjectImpl {
public:
   SoapActivationResponse(const ManagedMethod* method, Version* version, std::string serverGuid,
                          AnswerCompletion completion);
   void SendResult(Any* result) override;
   void SendFault(MethodFault* fault) override;
   // The call once decoded, when it was not at construction.
   void SetCall(const ManagedMethod* method, Version* version) {
      _method = method;
      _version = version;
   }
   // An answer made before there was a call to run (at most once too).
   void SendAnswer(HttpAnswer&& answer);

protected:
   // For a class that delivers the answer itself (Deliver).
   explicit SoapActivationResponse(std::string serverGuid);
   // Hands the answer on; runs at most once. Calls the completion.
   virtual void Deliver(HttpAnswer&& answer);

private:
   bool Claim() { return !_answered.exchange(true); }
   const ManagedMethod* _method = nullptr;
   Version* _version = nullptr;
   std::string _serverGuid;
   AnswerCompletion _completion;
   std::atomic<bool> _answered{false};
};

// A SOAP request whose call is decoded where it runs: its activation's
// decoder and the response that answers it. A transport derives from it to
// deliver the answer (Deliver) and keeps the body's bytes until it is gone.
class EncodedSoapCall : public SoapActivationResponse, public ActivationDecoder {
public:
   const EndpointConfig& GetConfig() const { return *_config; }
   std::string_view GetBody() const { return _body; }
   // Answers a request that cannot be decoded with its client fault.
   bool Decode(Activation& activation) override;

protected:
   EncodedSoapCall(std::shared_ptr<const EndpointConfig> config, std::string soapAction, std::string_view body);

private:
   std::shared_ptr<const EndpointConfig> _config;
   std::string _soapAction;
   std::string_view _body;
};

// A fault answer (status 500, or 413 when statusOverride says so).
HttpAnswer MakeFaultAnswer(MethodFault* fault, Version* version, const char* faultCode, int status = 500);

// Decodes the request and hands the call to server.Invoke_Task. A request
// that cannot be decoded is answered at once with a client fault; a fault
// Invoke_Task raises answers the call, and any other exception it raises
// answers it with the system-error fault. The completion runs exactly once,
// possibly before this returns.
void HandleSoapPost(AdapterServer& server, const EndpointConfig& config, std::string_view soapAction,
                    std::string_view body, Session* session, AnswerCompletion completion);

// HandleSoapPost for a server that decodes on its worker: the body cap is
// checked here and the call is admitted still encoded; the worker that runs
// it decodes it (EncodedSoapCall::Decode). The call is answered exactly
// once, possibly before this returns.
void PostSoapCall(DecodingAdapterServer& server, Session* session, EncodedSoapCall* call);

}  // namespace Soap
}  // namespace Ovrel
