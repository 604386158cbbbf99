// HTTP/1.1 connection handling: reads each request head into a fixed
// 4,096-byte buffer, applies the framing, method and Expect rules, picks the
// request body stream and runs the protocol handler; reuses the connection
// for the next request when the body was framed and the client did not ask
// to close.
//
// An answer written as a pool job's last step (Kelvo::System::JobTail)
// leaves the next request to that worker: it waits a moment (the stream's
// next_request_wait, see TimeoutBaseStream.h) for the client's next bytes,
// reads what is there, and reads, parses and hands on whatever is complete
// without an I/O thread; anything still missing is read through Asio as
// always, under the usual deadlines.
//
// Until the first byte of a request (the first, or the next one, the
// worker's wait included) the connection is idle: at the process's cap on
// connections it may give way to a new client (TimeoutBaseStream.h).
//
// The handlers are generic over the connection stream (an AsyncPutbackStream
// over a socket stream); MiteHttpHandlersImpl.h holds the templates, and the
// socket connection's instances are compiled once in MiteHttpHandlers.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/streambuf.hpp>

#include "Tovan/Log.h"
#include "Tovan/MiteHttp/PhrParse.h"
#include "transport/AsyncPutbackStream.h"
#include "transport/ProtocolHandlerSpec.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

using ConnectionPtr = std::shared_ptr<Asio::ConnectionStream>;

namespace ServerDetail {

struct Request {
   static constexpr size_t kHeadBufferSize = 4096;

   Request() {}  // the head buffer is not cleared

   PhrRequest phr;
   char headBuffer[kHeadBufferSize];
   std::unique_ptr<boost::asio::streambuf> spare;  // made when first needed
   uint64_t contentLength = 0;
   std::string_view contentType;
   std::string_view accept;
   std::string_view transferEncoding;
   bool chunked = false;
   bool hasContentLength = false;
   bool keepAlive = true;
   bool framed = false;
   bool acceptStream = false;
   bool hasExpect = false;
   bool expectContinue = false;
};

enum class DecimalResult { ok, empty, invalid, outOfRange };
// Unsigned decimal with optional leading and trailing white space.
DecimalResult ParseDecimal(std::string_view text, uint64_t& out);

// Scans the parsed headers into req and applies the method rules; the error
// that ends the request, or success.
boost::system::error_code ScanRequestHead(Request& req);

}  // namespace ServerDetail

// What every request's protocol handler is made from.
struct ApiRequestHandlerSettings {
   std::shared_ptr<Core::AsyncApiProvider> provider;
   Http::Executor executor;
   std::shared_ptr<Log::Logger> logger;
   std::shared_ptr<L10n::Localizer> localizerOverride;
   uint64_t httpBodySizeLimitInBytes = 0;
   Http::ProtocolHandlerSpec spec;

   // A fresh default spec with the server's provider, executor, logger,
   // body limit, extractors and (when set) localizer.
   Http::ProtocolHandlerSpec MakeRequestSpec() const;
};

class MiteHttpApiRequestHandler {
public:
   explicit MiteHttpApiRequestHandler(std::shared_ptr<const ApiRequestHandlerSettings> settings)
      : _settings(std::move(settings)),
        _spec(std::make_shared<const Http::ProtocolHandlerSpec>(_settings->MakeRequestSpec())) {}

   // done (empty when the connection is not reused) starts the next request.
   template <class BodyStream, class Connection>
   void operator()(const std::shared_ptr<ServerDetail::Request>& req, const std::shared_ptr<BodyStream>& body,
                   const std::shared_ptr<Connection>& connection, std::function<void()> done) const;

   const ApiRequestHandlerSettings& settings() const { return *_settings; }

private:
   std::shared_ptr<const ApiRequestHandlerSettings> _settings;
   // Every request's protocol handler shares it.
   std::shared_ptr<const Http::ProtocolHandlerSpec> _spec;
};

class BodyHttpHandler {
public:
   explicit BodyHttpHandler(MiteHttpApiRequestHandler api) : _api(std::move(api)) {}

   // Puts leftover back into stream, picks the body stream and dispatches.
   template <class Stream, class Connection>
   void operator()(const std::shared_ptr<ServerDetail::Request>& req, const std::shared_ptr<Stream>& stream,
                   const std::shared_ptr<Connection>& connection, boost::asio::const_buffer leftover,
                   std::function<void()> done) const;

   const MiteHttpApiRequestHandler& api() const { return _api; }

private:
   MiteHttpApiRequestHandler _api;
};

class MiteHttpStreamHandler {
public:
   MiteHttpStreamHandler(BodyHttpHandler body, std::shared_ptr<Log::Logger> logger)
      : _body(std::move(body)), _logger(std::move(logger)) {}

   // Starts serving a connection; returns at once.
   template <class Connection>
   void operator()(const std::shared_ptr<Connection>& connection) const;
   // Reads the connection's next request with the given handler; returns at once.
   template <class Connection>
   static void Serve(const std::shared_ptr<const MiteHttpStreamHandler>& handler,
                     const std::shared_ptr<Connection>& connection);
   // Serve, on the pool worker that wrote the last answer: waits a moment
   // for the request and completes what it can on this thread.
   template <class Connection>
   static void ServeNext(const std::shared_ptr<const MiteHttpStreamHandler>& handler,
                         const std::shared_ptr<Connection>& connection);

   // Returns a kept connection to the stream handler: to the worker whose
   // job wrote the answer when that was the job's last step.
   template <class Connection>
   struct RetStrmCb {
      std::shared_ptr<Connection> connection;
      std::shared_ptr<const MiteHttpStreamHandler> handler;
      void operator()() const;
   };

   const BodyHttpHandler& body() const { return _body; }
   const std::shared_ptr<Log::Logger>& logger() const { return _logger; }

private:
   BodyHttpHandler _body;
   std::shared_ptr<Log::Logger> _logger;
};

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
