// The size line of one HTTP/1.1 chunk, "<hex length>\r\n", as every chunk
// writer of an answer puts it on the wire.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace Tovan {
namespace Transport {
namespace Http {

class ChunkHeader {
public:
   explicit ChunkHeader(uint64_t length = 0) {
      int n = std::snprintf(_text, sizeof _text, "%llx\r\n", static_cast<unsigned long long>(length));
      _size = static_cast<std::size_t>(n);
   }
   std::string_view text() const { return {_text, _size}; }
   // A view of the text; valid while this object lives.
   boost::asio::const_buffer buffer() const { return boost::asio::buffer(_text, _size); }

private:
   char _text[20] = {};  // 16 digits at most, CR, LF, NUL
   std::size_t _size = 0;
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
