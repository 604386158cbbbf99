/*
 * Checks a request's transport headers against the method being invoked, copies locale headers
 * into the execution context, then lets each extractor read the headers as well.
 */
#include "Tovan/Provider/ExecutionCtx.h"

namespace Tovan {
namespace Provider {
namespace JsonRpc1_1 {

bool UpdateExecutionCtxHelper::Update(ForwardRange<Transport::Header>& headers, const Core::MethodIdentifier& methodId,
                                      Core::ExecutionContext& ctx,
                                      const std::vector<RequestSpecExtractorFn>& extractors) {
   // With no interface identifier the expected service id is empty, so only an empty
   // tovan-service-id header matches.
   const std::string& iface = methodId.interfaceIdentifier() ? methodId.interfaceIdentifier()->name() : std::string();
   for (headers.reset(); !headers.atEnd(); headers.advance()) {
      const auto& h = headers.current();
      if (h.name() == "tovan-service-id") {
         if (h.value() != iface) return false;
      } else if (h.name() == "tovan-operation-id") {
         if (h.value() != methodId.name()) return false;
      } else if (h.name() == "accept-language") {
         // A locale already in the context is kept, and among repeated headers the first one wins.
         if (ctx.locale.empty()) ctx.locale = std::string(h.value());
      } else if (h.name() == "tovan-ctx-format-locale") {
         if (ctx.formatLocale.empty()) ctx.formatLocale = std::string(h.value());
      }
   }
   for (const auto& extract : extractors) {
      // Each extractor gets the range rewound to its start, since the loop above leaves it at the
      // end.
      headers.reset();
      extract(headers, ctx);
   }
   return true;
}

}  // namespace JsonRpc1_1
}  // namespace Provider
}  // namespace Tovan
