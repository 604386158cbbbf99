#include "ExpatParserCache.h"

#include <new>
#include <utility>

namespace Ovrel {
namespace Soap {

namespace {

struct IdleParser {
   XML_Parser parser = nullptr;
   ~IdleParser() {
      if (parser) XML_ParserFree(parser);
   }
};

thread_local IdleParser idle;

}  // namespace

XML_Parser ExpatParserCache::Take() {
   XML_Parser parser = std::exchange(idle.parser, nullptr);
   if (!parser) parser = XML_ParserCreate(nullptr);
   if (!parser) throw std::bad_alloc();
   return parser;
}

void ExpatParserCache::Give(XML_Parser parser, size_t documentBytes) noexcept {
   // a reset parser has no handlers, user data or document state left
   if (idle.parser || documentBytes > kMaxKeptDocumentBytes || !XML_ParserReset(parser, nullptr)) {
      XML_ParserFree(parser);
      return;
   }
   idle.parser = parser;
}

}  // namespace Soap
}  // namespace Ovrel
