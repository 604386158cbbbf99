#pragma once

#include <expat.h>

#include <cstddef>

namespace Ovrel {
namespace Soap {

// One idle expat parser per thread, reset between documents: creating and
// freeing a parser (its pools, tables and input buffer) costs more than
// parsing a small envelope. A parser that read a large document is freed
// rather than kept, so that a thread does not hold its buffer.
class ExpatParserCache {
public:
   static constexpr size_t kMaxKeptDocumentBytes = 64 * 1024;

   // A parser ready for a new document, without handlers; the caller sets
   // its handlers and hash salt. Throws std::bad_alloc.
   static XML_Parser Take();
   // Gives back a parser from Take; documentBytes is how much it read.
   static void Give(XML_Parser parser, size_t documentBytes) noexcept;
};

}  // namespace Soap
}  // namespace Ovrel
