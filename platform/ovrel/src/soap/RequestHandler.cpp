/*
 * Turns a SOAP POST into a dispatched call, and the call's outcome into an HTTP answer.
 * HandleSoapPost decodes the body inline and passes the call to SendCall with a
 * SoapActivationResponse that owns the completion. PostSoapCall instead posts an EncodedSoapCall,
 * which decodes itself in Decode when the adapter server's task runs. Both paths answer a body
 * over the byte cap with a 413 before decoding. Decoding errors become client faults with no
 * version, and failures while writing or dispatching become server faults. Each send method
 * returns without answering when Claim returns false.
 */
#include "Ovrel/Soap/RequestHandler.h"

#include <optional>

#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Faults.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {
namespace Soap {

SoapActivationResponse::SoapActivationResponse(const ManagedMethod* method, Version* version,
                                               std::string serverGuid, AnswerCompletion completion)
   : _method(method), _version(version), _serverGuid(std::move(serverGuid)), _completion(std::move(completion)) {}

// Leaves method, version and completion unset; EncodedSoapCall gives the response its method and
// version later, through SetCall in Decode.
SoapActivationResponse::SoapActivationResponse(std::string serverGuid) : _serverGuid(std::move(serverGuid)) {}

void SoapActivationResponse::Deliver(HttpAnswer&& answer) { _completion(std::move(answer)); }

void SoapActivationResponse::SendResult(Any* result) {
   if (!Claim()) return;
   // Holds a reference to the result until the answer has been delivered.
   Kelvo::Ref<Any> held(result);
   HttpAnswer answer;
   try {
      WriteResultEnvelope(answer.body, _version, _method, result, _serverGuid.c_str());
   } catch (MethodFault::Exception& e) {
      answer = MakeFaultAnswer(e.GetFault(), _version, kServerFaultCode);
   } catch (std::exception& e) {
      // Any other exception becomes a SystemError that carries the exception text and a fixed
      // message.
      Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError(e.what()));
      fault->msg = "The result could not be written";
      answer = MakeFaultAnswer(fault.get(), _version, kServerFaultCode);
   }
   Deliver(std::move(answer));
}

void SoapActivationResponse::SendFault(MethodFault* fault) {
   if (!Claim()) return;
   Kelvo::Ref<MethodFault> held(fault);
   Deliver(MakeFaultAnswer(fault, _version, kServerFaultCode));
}

void SoapActivationResponse::SendAnswer(HttpAnswer&& answer) {
   if (!Claim()) return;
   Deliver(std::move(answer));
}

// The envelope is written with no server GUID, and version may be null, as it is for decode and
// over-cap errors.
HttpAnswer MakeFaultAnswer(MethodFault* fault, Version* version, const char* faultCode, int status) {
   HttpAnswer answer;
   answer.status = status;
   WriteFaultEnvelope(answer.body, version, fault, faultCode, nullptr);
   return answer;
}

namespace {

// The 413 answer to a body over the cap; none for one within it.
std::optional<HttpAnswer> OverCapAnswer(const EndpointConfig& config, std::string_view body) {
   // With maxBodyBytes at 1000, a 1000-byte body passes and a 1001-byte body gets the 413.
   if (body.size() <= config.limits.maxBodyBytes) return std::nullopt;
   Kelvo::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument("body"));
   fault->msg = "The body exceeds " + std::to_string(config.limits.maxBodyBytes) + " bytes";
   return MakeFaultAnswer(fault.get(), nullptr, kClientFaultCode, 413);
}

}  // namespace

EncodedSoapCall::EncodedSoapCall(std::shared_ptr<const EndpointConfig> config, std::string soapAction,
                                 std::string_view body)
   : SoapActivationResponse(config->serverGuid),
     _config(std::move(config)),
     _soapAction(std::move(soapAction)),
     _body(body) {}

// Returns false once the failure has already been answered, so the caller must not run the call.
bool EncodedSoapCall::Decode(Activation& activation) {
   DecodedCall call;
   try {
      // A malformed request raises a MethodFault and is answered as a client fault; any other
      // exception is answered as a server fault.
      call = DecodeRequest(_soapAction, _body, _config->namespaces, _config->limits);
   } catch (MethodFault::Exception& e) {
      SendAnswer(MakeFaultAnswer(e.GetFault(), nullptr, kClientFaultCode));
      return false;
   } catch (std::exception& e) {
      Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError(e.what()));
      fault->msg = "The request could not be decoded";
      SendAnswer(MakeFaultAnswer(fault.get(), nullptr, kServerFaultCode));
      return false;
   }
   // Gives this response the decoded method and version before the activation receives the call's
   // arguments.
   SetCall(call.method, call.version);
   activation.SetCall(std::move(call.self), call.method, std::move(call.args), std::move(call.context),
                      call.version);
   return true;
}

void PostSoapCall(DecodingAdapterServer& server, Session* session, EncodedSoapCall* call) {
   // Keeps the call alive while it is answered or dispatched.
   Kelvo::Ref<EncodedSoapCall> held(call);
   if (std::optional<HttpAnswer> overCap = OverCapAnswer(call->GetConfig(), call->GetBody()))
      return call->SendAnswer(std::move(*overCap));
   Kelvo::Ref<Activation> activation(new Activation(session, call, call));
   try {
      Kelvo::System::PostingLastStep lastStep;
      server.InvokeEncoded_Task(activation.get());
   } catch (MethodFault::Exception& e) {
      call->SendFault(e.GetFault());
   } catch (std::exception& e) {
      Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError(e.what()));
      fault->msg = "The call could not be dispatched";
      call->SendFault(fault.get());
   }
}

void HandleSoapPost(AdapterServer& server, const EndpointConfig& config, std::string_view soapAction,
                    std::string_view body, Session* session, AnswerCompletion completion) {
   DecodedCall call;
   try {
      // Over-cap bodies are answered before decoding, and no response object is created for them.
      if (std::optional<HttpAnswer> overCap = OverCapAnswer(config, body)) return completion(std::move(*overCap));
      call = DecodeRequest(soapAction, body, config.namespaces, config.limits);
   } catch (MethodFault::Exception& e) {
      completion(MakeFaultAnswer(e.GetFault(), nullptr, kClientFaultCode));
      return;
   }
   // Built only after decoding succeeds, because it needs the decoded method and version.
   Kelvo::Ref<SoapActivationResponse> response(
      new SoapActivationResponse(call.method, call.version, config.serverGuid, std::move(completion)));
   try {
      SendCall(server, session, call.self.get(), call.method, std::move(call.args), call.context.get(),
               response.get(), call.version);
   } catch (std::exception& e) {
      // the caller is answered whatever the adapter server raised
      Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError(e.what()));
      fault->msg = "The call could not be dispatched";
      response->SendFault(fault.get());
   }
}

}  // namespace Soap
}  // namespace Ovrel
