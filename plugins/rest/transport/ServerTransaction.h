// One request and its answer: the body stream the request is read from and
// the answer written to, the request headers and the request method.
#pragma once

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "transport/ResponseHeaders.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

using BufferList = std::vector<boost::asio::const_buffer>;

// Holds the body stream and the request headers through shared pointers; _method is a view into
// those headers, so it stays valid while the transaction lives.
template <class BodyStream>
class HttpServerTransaction {
public:
   using body_stream_type = BodyStream;

   HttpServerTransaction(std::shared_ptr<BodyStream> stream, Http::HeaderRangePtr headers)
      : _stream(std::move(stream)), _headers(std::move(headers)) {
      // Takes the first :method entry and stops; with none, method() is empty. The range's cursor
      // is left where the scan stopped.
      for (_headers->reset(); !_headers->atEnd(); _headers->advance()) {
         if (_headers->current().name() == ":method") {
            _method = _headers->current().value();
            break;
         }
      }
   }

   BodyStream& stream() { return *_stream; }
   const std::shared_ptr<BodyStream>& streamPtr() const { return _stream; }
   const Http::HeaderRangePtr& headers() const { return _headers; }
   std::string_view method() const { return _method; }

   // Appends the head's pieces (views; nothing copied but the Content-Length
   // digits, which live in this transaction) to bufs.
   void WriteResponseHead(Http::HeaderRange& range, BufferList& bufs, uint64_t length, bool chunked) {
      // The buffers point into range's headers and into _lengthDigits, so both range and this
      // transaction must outlive the write, and another head written before it ends overwrites the
      // digits.
      ForEachHeadPiece(range, length, chunked, [&bufs](const char* data, std::size_t size) {
         bufs.push_back(boost::asio::buffer(data, size));
      });
   }

   // Appends the same head's bytes to text.
   void AppendResponseHead(Http::HeaderRange& range, std::string& text, uint64_t length, bool chunked) {
      ForEachHeadPiece(range, length, chunked,
                       [&text](const char* data, std::size_t size) { text.append(data, size); });
   }

private:
   // Calls piece(data, size) for each piece of the head, in order.
   template <class Piece>
   void ForEachHeadPiece(Http::HeaderRange& range, uint64_t length, bool chunked, Piece&& piece) {
      std::string_view status, reason;
      bool haveStatus = false, haveReason = false;
      // The first pass stops as soon as both pseudo headers are found; a missing one leaves an
      // empty view, giving e.g. "HTTP/1.1 200 \r\n" with no reason.
      for (range.reset(); !range.atEnd() && !(haveStatus && haveReason); range.advance()) {
         const auto& h = range.current();
         if (h.name() == ":status") {
            status = h.value();
            haveStatus = true;
         } else if (h.name() == ":reason") {
            reason = h.value();
            haveReason = true;
         }
      }
      piece("HTTP/1.1 ", 9);
      piece(status.data(), status.size());
      piece(" ", 1);
      piece(reason.data(), reason.size());
      piece("\r\n", 2);
      // Chunked answers get Transfer-Encoding instead of a length; otherwise Content-Length is
      // left out for a 204 with length 0, for any 1xx status and for a CONNECT request in any
      // case.
      if (chunked) {
         piece("Transfer-Encoding: chunked\r\n", 28);
      } else if (!((length == 0 && status == "204") || (!status.empty() && status[0] == '1') ||
                   (_method.size() == 7 && strncasecmp(_method.data(), "connect", 7) == 0))) {
         // 32 chars hold the 20 digits of the largest uint64_t plus the NUL; e.g. length 1234
         // gives "Content-Length: 1234\r\n".
         int n = std::snprintf(_lengthDigits, sizeof _lengthDigits, "%llu", static_cast<unsigned long long>(length));
         piece("Content-Length: ", 16);
         piece(_lengthDigits, static_cast<size_t>(n));
         piece("\r\n", 2);
      }
      // The second pass writes every other entry in range order, unchanged, then the fixed Server
      // line and the blank line that ends the head.
      for (range.reset(); !range.atEnd(); range.advance()) {
         const auto& h = range.current();
         if (h.name() == ":status" || h.name() == ":reason") continue;
         piece(h.name().data(), h.name().size());
         piece(": ", 2);
         piece(h.value().data(), h.value().size());
         piece("\r\n", 2);
      }
      piece("Server: TOVAN-MiteHttp\r\n", 24);
      piece("\r\n", 2);
   }

   std::shared_ptr<BodyStream> _stream;
   Http::HeaderRangePtr _headers;
   char _lengthDigits[32] = {};
   std::string_view _method;
};

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
