// The daemon's SOAP response writer in the shape of the runtime's response
// hook (Ovrel::Soap::gSerializeSoapResponseFn): the SOAP plug-in installs it
// when "enableCustomizedSoapSerializer" is set.
#pragma once

#include "Ovrel/Soap/Serialization.h"

// Walks body through a ZeltaSerializationVisitor that writes to writer. An
// empty body raises std::bad_function_call before anything is written.
void ZeltaSoapSerializeResponse(Ovrel::Soap::Writer* writer, Ovrel::Version* version, const char* serverGuid,
                                const char* rootName, bool faultWrapper,
                                const Ovrel::Soap::SerializationBody& body);
