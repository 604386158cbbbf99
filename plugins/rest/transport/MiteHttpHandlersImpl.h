// The connection handlers' templates, for any connection stream type: an
// AsyncPutbackStream (Putback, close, reads and writes) over a byte stream.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>

#include <boost/asio/write.hpp>

#include "Kelvo/System/ThreadPool.h"
#include "Tovan/MiteHttp/HttpRequest.h"
#include "common/ErrorCategories.h"
#include "transport/BodyStreams.h"
#include "transport/MiteHttpHandlers.h"
#include "transport/ParseOutcome.h"
#include "transport/ProtocolHandler.h"
#include "transport/ServerTransaction.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

using ServerDetail::Request;

namespace HandlersDetail {

using RequestPtr = std::shared_ptr<Request>;

// Nothing is logged without a logger, or when the level yields no record.
inline void LogAt(const std::shared_ptr<Log::Logger>& logger, int level, const char* text) {
   if (!logger) return;
   if (auto rec = logger->CreateRecord(level)) rec->stream() << text;
}

template <class Connection>
void CloseConnection(const std::shared_ptr<Connection>& connection) {
   // Close errors are ignored; the connection is being dropped either way.
   boost::system::error_code ignored;
   connection->close(ignored);
}

// Sent for any head error in either transport category; its Connection: close matches the close
// after the write.
inline constexpr char kBadRequest[] =
   "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nConnection: close\r\n"
   "Server: TOVAN-MiteHttp\r\n\r\n";

// Writes a fixed answer, then closes; a failed write leaves the close to the
// release of the connection.
template <class Connection>
void WriteAndClose(const std::shared_ptr<Connection>& connection, const char* answer, size_t size) {
   // The answer texts are static arrays that outlive the write, and the lambda keeps the
   // connection alive until the write completes.
   boost::asio::async_write(*connection, boost::asio::buffer(answer, size),
                            [connection](const boost::system::error_code& ec, std::size_t) {
                               if (!ec) CloseConnection(connection);
                            });
}

// Views of a request point into its own writable head buffer.
inline void ToLowerInPlace(std::string_view text) {
   char* p = const_cast<char*>(text.data());
   // ASCII only, and the length never changes, so every view into the buffer stays valid.
   for (size_t i = 0; i < text.size(); ++i) {
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
   }
}

// One reader per request. It fills the request's head buffer over repeated reads until PhrParse
// finds the end of the head, then dispatches. Each pending read's lambda holds a shared_ptr to the
// reader, which keeps it alive.
template <class Connection>
struct HeadReader : std::enable_shared_from_this<HeadReader<Connection>> {
   using ExpectStream = MiteHttpDetail::AsyncExpectContinueStream<Connection>;

   std::shared_ptr<Connection> connection;
   RequestPtr request;
   std::shared_ptr<const MiteHttpStreamHandler> next;
   // Total head bytes received; reads never ask for more than the free tail of the 4,096-byte
   // buffer.
   size_t bytesRead = 0;

   void Read() {
      // New bytes go after those already held; Read is only called while free space remains.
      size_t available = std::min(bytesRead, Request::kHeadBufferSize);
      auto self = this->shared_from_this();
      connection->async_read_some(
         boost::asio::buffer(request->headBuffer + available, Request::kHeadBufferSize - available),
         [self](const boost::system::error_code& ec, std::size_t n) { self->ParseRequestHead(ec, n); });
   }

   void ParseRequestHead(const boost::system::error_code& e, std::size_t n) {
      // A read that failed but still delivered bytes is parsed first; its error is passed on after
      // a complete head.
      if (e && n == 0) return OnRequestHead(e, 0);
      size_t previous = bytesRead;
      bytesRead = previous + n;
      size_t available = std::min(bytesRead, Request::kHeadBufferSize);
      // previous tells the parser how many bytes it had already examined on the last call.
      int h = PhrParse(request->headBuffer, available, request->phr, previous);
      switch (OutcomeOf(h)) {
         case ParseOutcome::invalid:
            return OnRequestHead(Error::make_error_code(Error::headers_parse_error), 0);
         case ParseOutcome::needMore:
            // A head still incomplete once all 4,096 bytes are filled ends the request with
            // http_headers_too_long and a 400 answer.
            if (available < Request::kHeadBufferSize) return Read();
            return OnRequestHead(Error::make_error_code(Error::http_headers_too_long), 0);
         case ParseOutcome::complete:
            break;
      }
      // Names must be lowercase before ScanRequestHead, which compares them against lowercase
      // literals.
      TolowerAndSortHeaders(request->phr.headers);
      boost::system::error_code scan = ServerDetail::ScanRequestHead(*request);
      // A scan error takes precedence; otherwise any error from the last read still ends the
      // request, even though the head is complete.
      OnRequestHead(scan ? scan : e, static_cast<size_t>(h));
   }

   void OnRequestHead(const boost::system::error_code& e, size_t headLength) {
      if (e) {
         // eof, the client closing between requests, is closed without a log line.
         if (e != boost::asio::error::eof) LogAt(next->logger(), Log::kInfo, "Invalid Http request");
         if (e.category() == Error::transport_category() || e.category() == Http::Error::transport_category()) {
            // A head that cannot be served is answered before the close.
            WriteAndClose(connection, kBadRequest, sizeof kBadRequest - 1);
            return;
         }
         CloseConnection(connection);
         return;
      }
      // The bytes past the head are the start of the body or of the next request: bytesRead 600
      // with a 520-byte head leaves 80.
      boost::asio::const_buffer leftover(request->headBuffer + headLength,
                                         std::min(bytesRead, Request::kHeadBufferSize) - headLength);
      // Lowered only after the scan, which compares methods case-insensitively.
      ToLowerInPlace(request->phr.method);
      std::function<void()> done;
      // An empty done means the connection is not reused after this request.
      if (request->keepAlive) done = MiteHttpStreamHandler::RetStrmCb<Connection>{connection, next};
      CheckExpect(leftover, std::move(done));
   }

   void CheckExpect(boost::asio::const_buffer leftover, std::function<void()> done) {
      // With 100-continue the body is read through an ExpectStream over the connection; the
      // connection itself still goes along for closing.
      if (!request->hasExpect) {
         next->body()(request, connection, connection, leftover, std::move(done));
      } else if (request->expectContinue) {
         auto expect = std::make_shared<ExpectStream>(connection);
         next->body()(request, expect, connection, leftover, std::move(done));
      } else {
         LogAt(next->logger(), Log::kInfo, "Invalid Http request: Expect header value is not 100-continue");
         // Any other Expect value gets 417 and a close; the body is never read.
         static const char kAnswer[] = "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
         WriteAndClose(connection, kAnswer, sizeof kAnswer - 1);
      }
   }
};

template <class Stream>
void PutbackInto(Stream& stream, boost::asio::const_buffer bytes, std::error_code& ec) {
   // A putback error makes BodyHttpHandler close the connection.
   stream.Putback(bytes, ec);
}

}  // namespace HandlersDetail

template <class BodyStream, class Connection>
void MiteHttpApiRequestHandler::operator()(const std::shared_ptr<Request>& req, const std::shared_ptr<BodyStream>& body,
                                           const std::shared_ptr<Connection>& connection,
                                           std::function<void()> done) const {
   using Txn = HttpServerTransaction<BodyStream>;
   using Handler = Http::AsyncTransactionProtocolHandler<Txn>;
   // The request's views point into req's head buffer; capturing req in onDone keeps that buffer
   // alive until handling ends.
   HttpRequest httpRequest(req, req->phr);
   auto txn = std::make_shared<Txn>(body, httpRequest.headersPtr());
   auto handler = std::make_shared<Handler>(txn, _spec);
   auto logger = _settings->logger;
   // The transaction's address serves only to tie one request's log lines together.
   const void* mark = txn.get();
   Http::OnReceived onReceived;
   if (logger) {
      onReceived = [logger, mark] {
         if (auto rec = logger->CreateRecord(Log::kVerbose))
            rec->stream() << "Request received" << "[" << mark << "]" << "\n";
      };
   }
   // The transaction is held through the handler; the request keeps the views alive.
   auto onDone = [req, connection, logger, mark, done = std::move(done)](const Http::ErrorPtr& error) {
      if (!error) {
         if (logger) {
            if (auto rec = logger->CreateRecord(Log::kTrivia))
               rec->stream() << "Request handled" << "[" << mark << "]";
         }
         // Success with a done callback starts the next request on this connection; without done,
         // the connection is left as it is.
         if (done) done();
         return;
      }
      if (logger) {
         if (auto rec = logger->CreateRecord(Log::kTrivia)) {
            rec->stream() << "Handle request error: " << "[" << mark << "]" << error->ToString();
         }
      }
      // Any handling error closes the connection, so a failed request never leads to another on
      // it.
      HandlersDetail::CloseConnection(connection);
   };
   handler->HandleRequest(std::move(onReceived), std::move(onDone));
}

template <class Stream, class Connection>
void BodyHttpHandler::operator()(const std::shared_ptr<Request>& req, const std::shared_ptr<Stream>& stream,
                                 const std::shared_ptr<Connection>& connection, boost::asio::const_buffer leftover,
                                 std::function<void()> done) const {
   std::error_code ec;
   // Leftover head-buffer bytes go back first, so the body stream reads them before any bytes from
   // the socket.
   HandlersDetail::PutbackInto(*stream, leftover, ec);
   if (ec) {
      HandlersDetail::CloseConnection(connection);
      return;
   }
   // Chunked is tested first because a chunked GET also has hasContentLength set by the method
   // rules.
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

template <class Connection>
void MiteHttpStreamHandler::operator()(const std::shared_ptr<Connection>& connection) const {
   // The copy goes into a shared_ptr so the handler outlives this object across every later async
   // step.
   Serve(std::make_shared<const MiteHttpStreamHandler>(*this), connection);
}

template <class Connection>
void MiteHttpStreamHandler::RetStrmCb<Connection>::operator()() const {
   // When JobTail accepts the step, the next request is served on the worker that wrote the
   // answer; otherwise Serve starts the head read from here.
   if (Kelvo::System::JobTail::Continue([c = connection, h = handler] { ServeNext(h, c); })) return;
   Serve(handler, connection);
}

template <class Connection>
void MiteHttpStreamHandler::ServeNext(const std::shared_ptr<const MiteHttpStreamHandler>& handler,
                                      const std::shared_ptr<Connection>& connection) {
   connection->AwaitRequest();
   // Buffers whatever arrives within the wait into the putback, so the head read in Serve can be
   // met from it.
   connection->FillPutbackWithin(connection->next_layer().next_request_wait());
   // Held for the whole Serve call, so the steps Serve sets off can complete on this thread.
   Asio::InlineCompletions inlineSteps;
   Serve(handler, connection);
}

template <class Connection>
void MiteHttpStreamHandler::Serve(const std::shared_ptr<const MiteHttpStreamHandler>& handler,
                                  const std::shared_ptr<Connection>& connection) {
   connection->AwaitRequest();
   // Each request gets a fresh Request with an uncleared 4 KiB head buffer; the reader holds it
   // until dispatch.
   auto reader = std::make_shared<HandlersDetail::HeadReader<Connection>>();
   reader->connection = connection;
   reader->request = std::make_shared<Request>();
   reader->next = handler;
   reader->Read();
}

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
