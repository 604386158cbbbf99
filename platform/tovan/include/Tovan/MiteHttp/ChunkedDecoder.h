// In-place decoder of the HTTP/1.1 chunked transfer coding.
//
// Decode(buffer) decodes the bytes of buffer in place, keeping its state
// between calls, and returns {r, d}: d is the number of body bytes now at the
// front of the buffer; r is -1 when the bytes break the coding, -2 when the
// last chunk has not been reached, otherwise (the last chunk and its trailer
// consumed) the number of bytes of the buffer that follow the body, which
// start at offset d. Chunk extensions are skipped; a chunk size of more than
// 16 hexadecimal digits breaks the coding; trailer fields are consumed and
// dropped when consumeTrailer is set. framingBytes counts every byte consumed
// that is not body data (size lines, extensions, line ends, trailers), so a
// reader can bound what a body costs on the wire, not only what it decodes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio/buffer.hpp>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

struct PhrChunkedDecoder {
   uint64_t bytesLeftInChunk = 0;
   bool consumeTrailer = true;
   unsigned hexCount = 0;
   int state = 0;
   uint64_t framingBytes = 0;

   std::pair<long, size_t> Decode(boost::asio::mutable_buffer buffer);

private:
   std::pair<long, size_t> DecodeInPlace(boost::asio::mutable_buffer buffer);
};

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
