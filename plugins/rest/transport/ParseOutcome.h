// Named outcomes of the framework's incremental parsers (request heads and
// chunked bodies), which answer -1 for bytes that break the format, -2 when
// more bytes are needed, and otherwise a length.
#pragma once

namespace Tovan {
namespace Transport {

enum class ParseOutcome { complete, needMore, invalid };

constexpr ParseOutcome OutcomeOf(long result) {
   return result == -1 ? ParseOutcome::invalid : result == -2 ? ParseOutcome::needMore : ParseOutcome::complete;
}

}  // namespace Transport
}  // namespace Tovan
