#include "Ovrel/Soap/RequestHandler.h"

#include "Ovrel/Faults.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {
namespace Soap {

SoapActivationResponse::SoapActivationResponse(const ManagedMethod* method, Version* version,
                                               std::string serverGuid, AnswerCompletion completion)
   : _method(method), _version(version), _serverGuid(std::move(serverGuid)), _completion(std::move(completion)) {}

void SoapActivationResponse::SendResult(Any* result) {
   if (!Claim()) return;
   Kelvo::Ref<Any> held(result);
   HttpAnswer answer;
   try {
      WriteResultEnvelope(answer.body, _version, _method, result, _serverGuid.c_str());
   } catch (MethodFault::Exception& e) {
      answer = MakeFaultAnswer(e.GetFault(), _version, kServerFaultCode);
   } catch (std::exception& e) {
      Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError(e.what()));
      fault->msg = "The result could not be written";
      answer = MakeFaultAnswer(fault.get(), _version, kServerFaultCode);
   }
   _completion(std::move(answer));
}

void SoapActivationResponse::SendFault(MethodFault* fault) {
   if (!Claim()) return;
   Kelvo::Ref<MethodFault> held(fault);
   _completion(MakeFaultAnswer(fault, _version, kServerFaultCode));
}

HttpAnswer MakeFaultAnswer(MethodFault* fault, Version* version, const char* faultCode, int status) {
   HttpAnswer answer;
   answer.status = status;
   WriteFaultEnvelope(answer.body, version, fault, faultCode, nullptr);
   return answer;
}

void HandleSoapPost(AdapterServer& server, const EndpointConfig& config, std::string_view soapAction,
                    std::string_view body, Session* session, AnswerCompletion completion) {
   DecodedCall call;
   try {
      if (body.size() > config.limits.maxBodyBytes) {
         Kelvo::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument("body"));
         fault->msg = "The body exceeds " + std::to_string(config.limits.maxBodyBytes) + " bytes";
         completion(MakeFaultAnswer(fault.get(), nullptr, kClientFaultCode, 413));
         return;
      }
      call = DecodeRequest(soapAction, body, config.namespaces, config.limits);
   } catch (MethodFault::Exception& e) {
      completion(MakeFaultAnswer(e.GetFault(), nullptr, kClientFaultCode));
      return;
   }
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
