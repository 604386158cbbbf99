// The SOAP envelope reader on arbitrary bytes: as a call to the manager API
// (every namespace enabled with its internal versions), and as an answer
// decoded as an any-typed result. Refusals are faults; nothing else may
// escape, leak or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static bool initialized = [] {
      Ovrel::InitializeStaticTypes();
      return true;
   }();
   (void)initialized;
   static const Ovrel::Soap::EnabledNamespaces enabled = {{"zun", true}, {"ostra", true}};
   Ovrel::Soap::Limits limits;
   limits.maxBodyBytes = 1 << 20;
   limits.maxDepth = 64;
   std::string_view body(reinterpret_cast<const char*>(data), size);
   try {
      Ovrel::Soap::DecodeRequest("urn:zun/7.0.3.0", body, enabled, limits);
   } catch (Ovrel::MethodFault::Exception&) {
   }
   try {
      Ovrel::Soap::DecodeResponse(body, nullptr, limits);
   } catch (Ovrel::MethodFault::Exception&) {
   }
   return 0;
}
