// The SDK endpoint's handler in front of the runtime's SOAP handler: GET
// serves WSDL files from the WSDL root, POST binds the manager's SOAP
// session cookie to a daemon session before the runtime handler runs.
//
// GET: a target ending in "wsdl" names a file under the WSDL root (the
// target after the handler's path; a trailing "?wsdl" becomes ".wsdl").
// No root: 501. A name with "/../", a missing file, a directory or other
// non-regular file, or a file whose resolved path is not inside the
// resolved root: 404. Otherwise the file, as "text/xml; charset=utf-8",
// read in 2048-byte blocks. Other GETs go to the runtime handler.
//
// POST: a request without the cookie, with an empty one, with a daemon
// session id, or with a manager cookie bound already (and the CSRF token
// it was bound with) is passed on at once, the cookie rewritten to the
// daemon session's id. Any other goes to the thread pool, which logs the
// caller in at the manager by the cookie, binds a new daemon session to it
// (the answer sets the manager's cookie again, Secure and HttpOnly), and
// then passes the request on, bound or not.
//
// Look-ups at the manager are bounded: at most kMaxCookieLookups run at
// once and more wait (on no thread) for a place, as many as the descriptor
// budget's lookupWaits (Kelvo/System/DescriptorBudget.h), so that a burst of
// fresh logins waits its turn and the other client connections stay free for
// other calls. A waiting request whose client leaves (or shuts its sending
// side) is taken out of the queue and never looked up (ZeltaQueuedCallWatch.h).
// A request beyond those, or whose look-up was not sent (no descriptor, none
// of the daemon's manager connections free in time, or too many calls
// waiting on the manager), is neither bound nor passed on: it gets a
// bodiless 503 with "Connection: close" and no cookie, and may be sent again.
// A cookie the manager refused
// (with the same CSRF token) within kRefusedCookieKeepUs is passed on at
// once, unbound, without asking again; the kRefusedCookieCount latest
// refusals are kept. A manager that cannot answer refuses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Kelvo/Http/RequestHandler.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "ZeltaLookupGate.h"
#include "ZeltaRefusedCookies.h"

// Reads a request's CSRF token: the header named by the access checker's
// CSRF header name ("" without one).
class ExtractCsrfToken {
public:
   explicit ExtractCsrfToken(Kelvo::Http::Request* request) : _request(request) {}
   std::string operator()() const;

private:
   Kelvo::Http::Request* _request;
};

class ZeltaSoapRequestHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   static constexpr size_t kMaxCookieLookups = 8;
   static constexpr size_t kRefusedCookieCount = 1024;
   static constexpr int64_t kRefusedCookieKeepUs = 30'000'000;

   // The calls that may wait for a look-up place: the descriptor budget's
   // lookupWaits.
   static size_t WaitingCookieLookups();

   // waitingLookups: the calls that may wait for a look-up place.
   ZeltaSoapRequestHandler(const Kelvo::Ref<Kelvo::Service::Logger>& logger, const std::string& wsdlRoot,
                           const std::string& path, const Kelvo::Ref<Kelvo::Http::RequestHandler>& inner,
                           size_t waitingLookups = WaitingCookieLookups());

   void HandleGet(Kelvo::Http::Request* request, Kelvo::Http::Response* response) override;
   void HandlePost(Kelvo::Http::Request* request, Kelvo::Http::Response* response) override;

private:
   bool _CanHandleNow(Kelvo::Http::Request* request);
   // False when the cookie's look-up was not sent (the daemon's shortage).
   bool _BindSession(Kelvo::Http::Request* request, Kelvo::Http::Response* response);
   void _HandlePostTask(Kelvo::Http::Request* request, Kelvo::Http::Response* response);
   void _SetXmlContentType(Kelvo::Http::Response* response);
   void _ServeWsdlFile(const std::string& fileName, Kelvo::Http::Response* response);
   // The HTTP session id of a daemon session bound to the manager cookie
   // with the same CSRF token as csrfToken; "" when there is none.
   static std::string _BoundSessionId(const std::string& cookie, const std::string& csrfToken);

   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::string _wsdlRoot;
   std::string _path;
   Kelvo::Ref<Kelvo::Http::RequestHandler> _inner;
   Kelvo::Ref<ZeltaLookupGate> _lookups;
   std::unique_ptr<ZeltaRefusedCookies> _refused;
};
