// Whole SOAP envelopes (Soap/Wire.h): a call as a client sends it, a result
// and a fault as a server answers them. Values go through the visitor rules
// of Soap/Serialization.h; results and faults through the response hook
// gSerializeSoapResponseFn.
#pragma once

#include <string>
#include <vector>

#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Stub.h"

namespace Ovrel {
namespace Soap {

// "urn:<namespace>/<version wire id>"
std::string MakeSoapAction(const Version* version);

// The method's name and parameters as the wire sees them (what a call
// answers: Ovrel/MethodAnswer.h).
std::string GetMethodWireName(const ManagedMethod* method);
const PropertyTypeInfo* GetMethodParameters(const ManagedMethod* method);

// A call: header entries from the request context (all of them), then the
// method element with _this and the set arguments.
void WriteRequestEnvelope(std::string& out, Version* version, MoRef* self, const ManagedMethod* method,
                          const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context);

// A result answer; a null result writes an empty response element.
void WriteResultEnvelope(std::string& out, Version* version, const ManagedMethod* method, Any* result,
                         const char* serverGuid);

// A fault answer with the fault as detail. faultCode is kServerFaultCode or
// kClientFaultCode. A null version writes in the runtime's own namespace.
void WriteFaultEnvelope(std::string& out, Version* version, MethodFault* fault, const char* faultCode,
                        const char* serverGuid);

}  // namespace Soap
}  // namespace Ovrel
