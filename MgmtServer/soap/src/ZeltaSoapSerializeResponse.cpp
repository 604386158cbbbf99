/*
 * Serves as the SOAP runtime's response hook: the body callback is replayed into a
 * ZeltaSerializationVisitor built from the call's writer, version, server id, root name and fault
 * flag, which is then flushed.
 */
#include "ZeltaSoapSerializer.h"

#include <functional>
#include <type_traits>

#include "ZeltaSerializationVisitor.h"

static_assert(std::is_same_v<decltype(&ZeltaSoapSerializeResponse), Ovrel::Soap::SerializeSoapResponseFn>,
              "the writer must fit the runtime's response hook");

void ZeltaSoapSerializeResponse(Ovrel::Soap::Writer* writer, Ovrel::Version* version, const char* serverGuid,
                                const char* rootName, bool faultWrapper,
                                const Ovrel::Soap::SerializationBody& body) {
   // An empty body callback is refused before any visitor is built, so nothing is written.
   if (!body) throw std::bad_function_call();
   ZeltaSerializationVisitor visitor(writer, version, serverGuid, rootName, faultWrapper);
   body(visitor);
   visitor.Flush();
}
