// A caller's tracing context as it crosses process boundaries: the text map
// that a tracer injects into a request and extracts from it.
#pragma once

#include <map>
#include <string>

namespace Kelvo {

struct SpanContext {
   std::map<std::string, std::string> fields;
   bool IsEmpty() const { return fields.empty(); }
};

}  // namespace Kelvo
