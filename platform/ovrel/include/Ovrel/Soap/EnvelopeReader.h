// Reading SOAP envelopes (Soap/Wire.h) as an expat stream, without building
// a document: a call as a server receives it, an answer as a client receives
// it. Documents with a DOCTYPE (and so any entity declaration) are refused,
// as are bodies over Limits::maxBodyBytes and nesting deeper than
// Limits::maxDepth. Values are decoded by their declared types; an xsi:type
// attribute may name a type the declared one admits (a derived data type,
// or any type where the any type is declared). An answer is read as what its
// method answers (Ovrel/MethodAnswer.h): a task method's as the reference to
// its task, whatever result the method declares. An object, fault or array
// holds elements only: text inside it (white space aside) is a type error.
//
// Every refusal raises the invalid-argument fault (msg names the problem,
// invalidProperty the element when known); a value of a type the
// declaration does not admit raises the invalid-type fault.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/Wire.h"
#include "Ovrel/Stub.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {
namespace Soap {

// Enabled namespaces of an endpoint: name -> whether feature and unstable
// versions are served too.
using EnabledNamespaces = std::map<std::string, bool>;

// The version a SOAPAction names; refuses a namespace not enabled, a
// version it does not serve and a text of another form.
Version* ResolveSoapAction(std::string_view soapAction, const EnabledNamespaces& enabled);

struct DecodedCall {
   Version* version = nullptr;
   Kelvo::Ref<MoRef> self;
   ManagedMethod* method = nullptr;
   std::vector<Kelvo::Ref<Any>> args;
   Kelvo::Ref<RequestContext> context;
};

class EnvelopeParser;

// A call, fed in pieces as they arrive.
class RequestDecoder {
public:
   RequestDecoder(Version* version, const Limits& limits = Limits());
   ~RequestDecoder();
   RequestDecoder(const RequestDecoder&) = delete;
   RequestDecoder& operator=(const RequestDecoder&) = delete;

   void Feed(const char* data, size_t size);
   // The end of the body: the decoded call.
   DecodedCall Finish();

private:
   std::unique_ptr<EnvelopeParser> _parser;
};

// A whole call: the SOAPAction's version, then the body.
DecodedCall DecodeRequest(std::string_view soapAction, std::string_view body, const EnabledNamespaces& enabled,
                          const Limits& limits = Limits());

// An answer to a call of method: its result (null for none) or its fault,
// rebuilt as its own class (a fault without detail, or of a class not
// registered, as a RuntimeFault carrying the faultstring).
struct DecodedAnswer {
   Kelvo::Ref<Any> result;
   Kelvo::Ref<MethodFault> fault;
};
DecodedAnswer DecodeAnswerParts(std::string_view body, const ManagedMethod* method,
                                const Limits& limits = Limits());

// The same, with the fault thrown as the exception of its class.
Kelvo::Ref<Any> DecodeResponse(std::string_view body, const ManagedMethod* method,
                               const Limits& limits = Limits());

// The type a wire name stands for, preferring one of namespace ns ("" for
// any); "ArrayOf<item>" gives the item's array type. Null when unknown.
Type* FindWireType(const std::string& ns, std::string_view wireName);

}  // namespace Soap
}  // namespace Ovrel
