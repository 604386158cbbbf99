// The size line of one HTTP/1.1 chunk, "<hex length>\r\n", as every chunk
// writer of an answer puts it on the wire.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace Tovan {
namespace Transport {
namespace Http {

class ChunkHeader {
public:
   explicit ChunkHeader(uint64_t length = 0) {
      char* end = std::to_chars(_text, _text + 16, length, 16).ptr;
      *end++ = '\r';
      *end++ = '\n';
      _size = static_cast<std::size_t>(end - _text);
   }
   std::string_view text() const { return {_text, _size}; }
   // A view of the text; valid while this object lives.
   boost::asio::const_buffer buffer() const { return boost::asio::buffer(_text, _size); }

private:
   char _text[18];  // 16 digits at most, CR, LF
   std::size_t _size;
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
