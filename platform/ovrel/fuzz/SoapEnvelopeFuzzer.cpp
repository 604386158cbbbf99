// The SOAP envelope reader on arbitrary bytes: as a call to the storage-policy
// API (its namespace and the manager API's enabled with internal versions),
// and as an answer decoded as an any-typed result. Refusals are faults; nothing else may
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
   static const Ovrel::Soap::EnabledNamespaces enabled = {{"qor", true}, {"zun", true}};
   Ovrel::Soap::Limits limits;
   limits.maxBodyBytes = 1 << 20;
   limits.maxDepth = 64;
   std::string_view body(reinterpret_cast<const char*>(data), size);
   try {
      Ovrel::Soap::DecodeRequest("urn:qor/u794783D0", body, enabled, limits);
   } catch (Ovrel::MethodFault::Exception&) {
   }
   try {
      Ovrel::Soap::DecodeResponse(body, nullptr, limits);
   } catch (Ovrel::MethodFault::Exception&) {
   }
   return 0;
}
