// The server side of SOAP without the HTTP layer: a POST's SOAPAction and
// body become an activation handed to the adapter server, and the
// activation's answer becomes the HTTP status and body. The HTTP layer only
// moves bytes: it calls HandleSoapPost and sends what the completion gets.
#pragma once

#include <atomic>
#include <functional>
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

private:
   bool Claim() { return !_answered.exchange(true); }
   const ManagedMethod* _method;
   Version* _version;
   std::string _serverGuid;
   AnswerCompletion _completion;
   std::atomic<bool> _answered{false};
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

}  // namespace Soap
}  // namespace Ovrel
