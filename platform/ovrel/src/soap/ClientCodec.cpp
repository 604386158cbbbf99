/*
 * Turns a managed method call into a SOAP action and request body, and turns an HTTP answer back
 * into a result or a thrown fault.
 */
#include "Ovrel/Soap/ClientCodec.h"

#include "Ovrel/Faults.h"
#include "Ovrel/Soap/EnvelopeWriter.h"

namespace Ovrel {
namespace Soap {

namespace {

[[noreturn]] void ThrowStatus(int httpStatus) {
   // The fault names the HTTP status in both its text and its message.
   Kelvo::Ref<Fault::SystemError> fault(new Fault::SystemError("HTTP status " + std::to_string(httpStatus)));
   fault->msg = "The server answered with HTTP status " + std::to_string(httpStatus);
   throw Fault::SystemError::Exception(fault.get());
}

}  // namespace

EncodedCall EncodeCall(Version* version, MoRef* self, const ManagedMethod* method,
                       const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context) {
   EncodedCall call;
   call.soapAction = MakeSoapAction(version);
   WriteRequestEnvelope(call.body, version, self, method, args, context);
   return call;
}

Kelvo::Ref<Any> DecodeAnswer(int httpStatus, std::string_view body, const ManagedMethod* method,
                             const Limits& limits) {
   DecodedAnswer answer;
   try {
      answer = DecodeAnswerParts(body, method, limits);
   } catch (MethodFault::Exception&) {
      // A body that cannot be decoded rethrows its own fault for status 200 or 500; any other
      // status throws the status fault instead.
      if (httpStatus == 200 || httpStatus == 500) throw;
      ThrowStatus(httpStatus);
   }
   // A fault in the body is thrown before the status is checked, so a 500 without a fault ends as
   // a status error.
   if (answer.fault) answer.fault->Throw();
   if (httpStatus != 200) ThrowStatus(httpStatus);
   return answer.result;
}

}  // namespace Soap
}  // namespace Ovrel
