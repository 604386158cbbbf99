#include "transport/MiteHttpHandlers.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <boost/asio/write.hpp>

#include "Tovan/MiteHttp/HttpRequest.h"
#include "provider/ErrorCategories.h"
#include "transport/BodyStreams.h"
#include "transport/ProtocolHandler.h"
#include "transport/ServerTransaction.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

using ServerDetail::Request;
using ExpectStream = MiteHttpDetail::AsyncExpectContinueStream<Asio::ConnectionStream>;

namespace {

using RequestPtr = std::shared_ptr<Request>;

void LogAt(const std::shared_ptr<Log::Logger>& logger, int level, const char* text) {
   if (!logger) return;
   if (auto rec = logger->CreateRecord(level)) rec->stream() << text;
}

void CloseConnection(const ConnectionPtr& connection) {
   boost::system::error_code ignored;
   connection->close(ignored);
}

const char kBadRequest[] =
   "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nConnection: close\r\n"
   "Server: TOVAN-MiteHttp\r\n\r\n";

// Writes a fixed answer, then closes; a failed write leaves the close to the
// release of the connection.
void WriteAndClose(const ConnectionPtr& connection, const char* answer, size_t size) {
   boost::asio::async_write(*connection, boost::asio::buffer(answer, size),
                            [connection](const boost::system::error_code& ec, std::size_t) {
                               if (!ec) CloseConnection(connection);
                            });
}

bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

void ToLowerInPlace(std::string_view text) {
   // Views of a request point into its own writable head buffer.
   char* p = const_cast<char*>(text.data());
   for (size_t i = 0; i < text.size(); ++i) {
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
   }
}

bool CheckMethodBody(Request& req) {
   std::string_view m = req.phr.method;
   if (m.empty()) return false;
   auto is = [&](const char* name) { return m.size() == strlen(name) && strncasecmp(m.data(), name, m.size()) == 0; };
   if (is("get") || is("head") || is("connect") || is("options") || is("trace")) {
      req.hasContentLength = true;
      req.contentLength = 0;
   } else if (is("delete") && !req.hasContentLength) {
      req.hasContentLength = true;
      req.contentLength = 0;
   }
   return true;
}

struct HeadReader : std::enable_shared_from_this<HeadReader> {
   ConnectionPtr connection;
   RequestPtr request;
   std::shared_ptr<const MiteHttpStreamHandler> next;
   size_t bytesRead = 0;

   void Read() {
      size_t available = std::min(bytesRead, Request::kHeadBufferSize);
      auto self = shared_from_this();
      connection->async_read_some(
         boost::asio::buffer(request->headBuffer + available, Request::kHeadBufferSize - available),
         [self](const boost::system::error_code& ec, std::size_t n) { self->ParseRequestHead(ec, n); });
   }

   void ParseRequestHead(const boost::system::error_code& e, std::size_t n) {
      if (e && n == 0) return OnRequestHead(e, 0);
      size_t previous = bytesRead;
      bytesRead = previous + n;
      size_t available = std::min(bytesRead, Request::kHeadBufferSize);
      int h = PhrParse(request->headBuffer, available, request->phr, previous);
      if (h == -1) return OnRequestHead(Error::make_error_code(Error::headers_parse_error), 0);
      if (h == -2) {
         if (available < Request::kHeadBufferSize) return Read();
         return OnRequestHead(Error::make_error_code(Error::http_headers_too_long), 0);
      }
      TolowerAndSortHeaders(request->phr.headers);
      boost::system::error_code scan = ServerDetail::ScanRequestHead(*request);
      OnRequestHead(scan ? scan : e, static_cast<size_t>(h));
   }

   void OnRequestHead(const boost::system::error_code& e, size_t headLength) {
      if (e) {
         if (e != boost::asio::error::eof) LogAt(next->logger(), 2, "Invalid Http request");
         if (e.category() == Error::transport_category() || e.category() == Http::Error::transport_category()) {
            // A head that cannot be served is answered before the close.
            WriteAndClose(connection, kBadRequest, sizeof kBadRequest - 1);
            return;
         }
         CloseConnection(connection);
         return;
      }
      boost::asio::const_buffer leftover(request->headBuffer + headLength,
                                         std::min(bytesRead, Request::kHeadBufferSize) - headLength);
      ToLowerInPlace(request->phr.method);
      std::function<void()> done;
      if (request->keepAlive) done = MiteHttpStreamHandler::RetStrmCb{connection, next};
      CheckExpect(leftover, std::move(done));
   }

   void CheckExpect(boost::asio::const_buffer leftover, std::function<void()> done) {
      if (!request->hasExpect) {
         next->body()(request, connection, connection, leftover, std::move(done));
      } else if (request->expectContinue) {
         auto expect = std::make_shared<ExpectStream>(connection);
         next->body()(request, expect, connection, leftover, std::move(done));
      } else {
         LogAt(next->logger(), 2, "Invalid Http request: Expect header value is not 100-continue");
         static const char kAnswer[] = "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
         WriteAndClose(connection, kAnswer, sizeof kAnswer - 1);
      }
   }
};

template <class Stream>
void PutbackInto(Stream& stream, boost::asio::const_buffer bytes, std::error_code& ec) {
   stream.Putback(bytes, ec);
}

}  // namespace

namespace ServerDetail {

DecimalResult ParseDecimal(std::string_view text, uint64_t& out) {
   if (text.empty()) return DecimalResult::empty;
   size_t i = 0;
   while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
   size_t digits = i;
   uint64_t n = 0;
   bool overflow = false;
   for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      uint64_t d = static_cast<uint64_t>(text[i] - '0');
      if (n > (UINT64_MAX - d) / 10) overflow = true;
      else n = n * 10 + d;
   }
   if (i == digits) return DecimalResult::invalid;
   while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
   if (i != text.size()) return DecimalResult::invalid;
   if (overflow) return DecimalResult::outOfRange;
   out = n;
   return DecimalResult::ok;
}

boost::system::error_code ScanRequestHead(Request& req) {
   const auto& headers = req.phr.headers;
   for (size_t i = 0; i < headers.count; ++i) {
      std::string_view name = headers.slots[i].name, value = headers.slots[i].value;
      if (name == "content-type") {
         req.contentType = value;
         req.framed = Contains(value, ".stream.json") || Contains(value, ".framed");
      } else if (name == "accept") {
         req.accept = value;
         req.acceptStream = Contains(value, ".stream.json");
      } else if (name == "content-length") {
         uint64_t n = 0;
         switch (ParseDecimal(value, n)) {
            case DecimalResult::ok: req.contentLength = n; req.hasContentLength = true; break;
            case DecimalResult::outOfRange: return Http::Error::make_error_code(Http::Error::message_too_long);
            default: return Error::make_error_code(Error::invalid_request);
         }
      } else if (name == "transfer-encoding") {
         req.transferEncoding = value;
         req.chunked = Contains(value, "chunked");
      } else if (name == "connection") {
         ToLowerInPlace(value);
         // Any Connection header that asks to close wins over the others.
         if (Contains(value, "close")) req.keepAlive = false;
      } else if (name == "expect") {
         req.hasExpect = true;
         req.expectContinue = value.size() == 12 && strncasecmp(value.data(), "100-continue", 12) == 0;
      }
   }
   if (req.chunked) {
      req.contentLength = 0;
      req.hasContentLength = false;
   }
   if (!CheckMethodBody(req)) return Error::make_error_code(Error::invalid_request);
   // A successful answer to CONNECT would turn the connection into a tunnel,
   // which this server does not serve: nothing follows it on the connection.
   std::string_view m = req.phr.method;
   if (m.size() == 7 && strncasecmp(m.data(), "connect", 7) == 0) req.keepAlive = false;
   return {};
}

}  // namespace ServerDetail

Http::ProtocolHandlerSpec ApiRequestHandlerSettings::MakeRequestSpec() const {
   Http::ProtocolHandlerSpec s;
   s.provider = provider;
   s.executor = executor;
   s.logger = logger;
   s.bodySizeLimit = httpBodySizeLimitInBytes;
   s.extractors = spec.extractors;
   if (localizerOverride) s.localizer = localizerOverride;
   return s;
}

template <class BodyStream>
void MiteHttpApiRequestHandler::operator()(const std::shared_ptr<Request>& req, const std::shared_ptr<BodyStream>& body,
                                           const ConnectionPtr& connection, std::function<void()> done) const {
   using Txn = HttpServerTransaction<BodyStream>;
   using Handler = Http::AsyncTransactionProtocolHandler<Txn>;
   HttpRequest httpRequest(req, req->phr);
   auto txn = std::make_shared<Txn>(body, httpRequest.headersPtr());
   auto handler = std::make_shared<Handler>(txn, _settings->MakeRequestSpec());
   auto logger = _settings->logger;
   const void* mark = txn.get();
   auto onReceived = [logger, mark] {
      if (!logger) return;
      if (auto rec = logger->CreateRecord(1)) rec->stream() << "Request received" << "[" << mark << "]" << "\n";
   };
   // The transaction is held through the handler; the request keeps the views alive.
   auto onDone = [req, connection, logger, mark, done = std::move(done)](const Http::ErrorPtr& error) {
      if (!error) {
         if (logger) {
            if (auto rec = logger->CreateRecord(0)) rec->stream() << "Request handled" << "[" << mark << "]";
         }
         if (done) done();
         return;
      }
      if (logger) {
         if (auto rec = logger->CreateRecord(0)) {
            rec->stream() << "Handle request error: " << "[" << mark << "]" << error->ToString();
         }
      }
      CloseConnection(connection);
   };
   handler->HandleRequest(std::move(onReceived), std::move(onDone));
}

template <class Stream>
void BodyHttpHandler::operator()(const std::shared_ptr<Request>& req, const std::shared_ptr<Stream>& stream,
                                 const ConnectionPtr& connection, boost::asio::const_buffer leftover,
                                 std::function<void()> done) const {
   std::error_code ec;
   PutbackInto(*stream, leftover, ec);
   if (ec) {
      CloseConnection(connection);
      return;
   }
   if (req->chunked) {
      auto body = std::make_shared<MiteHttpDetail::AsyncHttpChunkedBodyStream<Stream>>(stream);
      _api(req, body, connection, std::move(done));
   } else if (req->hasContentLength) {
      auto body = std::make_shared<MiteHttpDetail::AsyncHttpBodyStream<Stream>>(stream, req->contentLength);
      _api(req, body, connection, std::move(done));
   } else {
      // The body runs to the end of the connection, which is not reused.
      _api(req, stream, connection, nullptr);
   }
}

void MiteHttpStreamHandler::operator()(const ConnectionPtr& connection) const {
   auto reader = std::make_shared<HeadReader>();
   reader->connection = connection;
   reader->request = std::make_shared<Request>();
   reader->next = std::make_shared<const MiteHttpStreamHandler>(*this);
   reader->Read();
}

template void BodyHttpHandler::operator()(const std::shared_ptr<Request>&, const std::shared_ptr<Asio::ConnectionStream>&,
                                          const ConnectionPtr&, boost::asio::const_buffer, std::function<void()>) const;
template void BodyHttpHandler::operator()(const std::shared_ptr<Request>&, const std::shared_ptr<ExpectStream>&,
                                          const ConnectionPtr&, boost::asio::const_buffer, std::function<void()>) const;

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
