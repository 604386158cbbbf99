// Fills a call's execution context from the request headers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Tovan/Core/Activation.h"
#include "Tovan/Core/Identifiers.h"
#include "Tovan/Transport/Header.h"

namespace Tovan {
namespace Provider {

using HeaderRangePtr = std::shared_ptr<ForwardRange<Transport::Header>>;
using RequestSpecExtractorFn = std::function<void(ForwardRange<Transport::Header>& headers, Core::ExecutionContext& ctx)>;

namespace JsonRpc1_1 {

// Headers read (names in lower case):
//   "tovan-service-id", "tovan-operation-id": when present they must equal
//       the payload's interface and operation; otherwise Update is false;
//   "accept-language": the locale, when the payload's context has none;
//   "tovan-ctx-format-locale": the format locale, when the context has none.
// The extractors run afterwards, each over the reset range.
struct UpdateExecutionCtxHelper {
   static bool Update(ForwardRange<Transport::Header>& headers, const Core::MethodIdentifier& methodId,
                      Core::ExecutionContext& ctx, const std::vector<RequestSpecExtractorFn>& extractors);
};

}  // namespace JsonRpc1_1
}  // namespace Provider
}  // namespace Tovan
