// HTTP/1.1 services on a server socket (TCP, Unix-domain, or TLS over
// either: Kelvo/Ssl/SSLContext.h).
//
// Handlers are found by path: a handler added at "/a/b" takes targets
// "/a/b", "/a/b/...", "/a/b?..." (a prefix ending at a segment boundary);
// the longest such path wins; every other request goes to the default
// handler (404 while none is set).
//
// Connections stay open between requests (keep-alive) unless the client asks
// for "Connection: close" or speaks HTTP/1.0 without keep-alive; pipelined
// requests are answered in order. "Expect: 100-continue" is answered with
// "100 Continue" before the body is read. A handler's GetMaxBodySize is
// checked once the body is in (within the service's limit). Limits: request head 16 KiB, body 64 MiB
// (or the handler's GetMaxBodySize), 120 s to receive a request (idle
// keep-alive included), 120 s to write an answer. A head that cannot be
// served (malformed, too long, bad Content-Length) is answered with a
// bodiless 400, a body over the limit with a bodiless 413, a body that does
// not fit the body budget (Kelvo/Http/BodyBudget.h) with a bodiless 503; the
// connection is closed after each.
//
// Default response-header definitions, written on every answer:
//   GetDefaultResponseHeadersDefinitions():
//     X-Content-Type-Options: nosniff
//     X-Frame-Options: DENY
//   EnableAllDefaultResponseHeadersDefinitions(): those, and
//     Strict-Transport-Security: max-age=31536000; includeSubDomains
//
// The framework speaks HTTP/1.x only: CreateHttpSvc and CreateHttp1OnlySvc
// build the same service. I/O runs on the "HttpIoService" threads (the
// thread pool's ioThreads count); handlers are called there, except on a
// plain connection whose last answer a pool job sent as its last step
// (Kelvo::System::JobTail): that worker waits briefly for the next request
// and calls its handler itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Kelvo/Http/BodyBudget.h"
#include "Kelvo/Http/RequestHandler.h"
#include "Kelvo/Http/Types.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Socket.h"

namespace Kelvo {
namespace Http {

struct ResponseHeadersDefinitions {
   HeaderList headers;
};

const ResponseHeadersDefinitions& GetDefaultResponseHeadersDefinitions();
const ResponseHeadersDefinitions& EnableAllDefaultResponseHeadersDefinitions();

struct HttpSvcLimits {
   size_t maxHeadBytes = 16 * 1024;
   int64_t maxBodyBytes = 64 * 1024 * 1024;
   int64_t readTimeoutUs = 120'000'000;
   int64_t writeTimeoutUs = 120'000'000;
   std::shared_ptr<BodyBudget> bodyBudget;  // null: GetProcessBodyBudget()
};

class HttpSvc : public virtual Object {
public:
   // Replaces a handler at the same path.
   virtual void AddHandler(const std::string& path, const Ref<RequestHandler>& handler) = 0;
   virtual void RemoveHandler(const std::string& path) = 0;
   virtual Ref<RequestHandler> GetDefaultHandler() const = 0;
   virtual void SetDefaultHandler(const Ref<RequestHandler>& handler) = 0;
   // Takes effect for connections accepted afterwards.
   virtual void SetLimits(const HttpSvcLimits& limits) = 0;

   // Start accepts connections; Stop stops accepting and closes every open
   // connection (answers under way are dropped). The server socket stays
   // bound until it is closed or released. Both may be repeated.
   virtual void Start() = 0;
   virtual void Stop() = 0;
   virtual Ref<System::ServerSocket> GetServerSocket() const = 0;
};

Ref<HttpSvc> CreateHttpSvc(const Ref<System::ServerSocket>& socket, const Ref<Service::Logger>& logger,
                           const ResponseHeadersDefinitions& definitions);
Ref<HttpSvc> CreateHttp1OnlySvc(const Ref<System::ServerSocket>& socket, const Ref<Service::Logger>& logger,
                                const ResponseHeadersDefinitions& definitions);

}  // namespace Http
}  // namespace Kelvo
