// The client side of SOAP without the HTTP layer: a call becomes the
// SOAPAction and body to POST; the answer's body becomes the result or the
// fault's own exception. A SOAP stub adapter over an HTTP client sends what
// EncodeCall gives and hands the answer to DecodeAnswer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Ovrel/Soap/EnvelopeReader.h"

namespace Ovrel {
namespace Soap {

struct EncodedCall {
   std::string soapAction;
   std::string body;
};

EncodedCall EncodeCall(Version* version, MoRef* self, const ManagedMethod* method,
                       const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context);

// The result of a 200 answer; a fault answer (whatever its status) thrown as
// its class's exception. Any other status, or a body that is no SOAP answer
// with a status other than 200 and 500, raises the system-error fault naming
// the status.
Kelvo::Ref<Any> DecodeAnswer(int httpStatus, std::string_view body, const ManagedMethod* method,
                             const Limits& limits = Limits());

}  // namespace Soap
}  // namespace Ovrel
