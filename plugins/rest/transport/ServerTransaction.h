// One request and its answer: the body stream the request is read from and
// the answer written to, the request headers and the request method.
#pragma once

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "transport/ResponseHeaders.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

using BufferList = std::vector<boost::asio::const_buffer>;

template <class BodyStream>
class HttpServerTransaction {
public:
   using body_stream_type = BodyStream;

   HttpServerTransaction(std::shared_ptr<BodyStream> stream, Http::HeaderRangePtr headers)
      : _stream(std::move(stream)), _headers(std::move(headers)) {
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
      using boost::asio::buffer;
      std::string_view status, reason;
      bool haveStatus = false, haveReason = false;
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
      bufs.push_back(buffer("HTTP/1.1 ", 9));
      bufs.push_back(buffer(status.data(), status.size()));
      bufs.push_back(buffer(" ", 1));
      bufs.push_back(buffer(reason.data(), reason.size()));
      bufs.push_back(buffer("\r\n", 2));
      if (chunked) {
         bufs.push_back(buffer("Transfer-Encoding: chunked\r\n", 28));
      } else if (!((length == 0 && status == "204") || (!status.empty() && status[0] == '1') ||
                   (_method.size() == 7 && strncasecmp(_method.data(), "connect", 7) == 0))) {
         int n = std::snprintf(_lengthDigits, sizeof _lengthDigits, "%llu", static_cast<unsigned long long>(length));
         bufs.push_back(buffer("Content-Length: ", 16));
         bufs.push_back(buffer(_lengthDigits, static_cast<size_t>(n)));
         bufs.push_back(buffer("\r\n", 2));
      }
      for (range.reset(); !range.atEnd(); range.advance()) {
         const auto& h = range.current();
         if (h.name() == ":status" || h.name() == ":reason") continue;
         bufs.push_back(buffer(h.name().data(), h.name().size()));
         bufs.push_back(buffer(": ", 2));
         bufs.push_back(buffer(h.value().data(), h.value().size()));
         bufs.push_back(buffer("\r\n", 2));
      }
      bufs.push_back(buffer("Server: TOVAN-MiteHttp\r\n", 24));
      bufs.push_back(buffer("\r\n", 2));
   }

private:
   std::shared_ptr<BodyStream> _stream;
   Http::HeaderRangePtr _headers;
   char _lengthDigits[32] = {};
   std::string_view _method;
};

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
