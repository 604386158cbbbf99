/*
 * Turns a parsed request head into the Request fields that pick the body stream and connection
 * reuse. ParseDecimal reads Content-Length. ScanRequestHead walks the header slots, whose names
 * the caller has lowercased, then applies the chunked override and the method body rules.
 * MakeRequestSpec builds the protocol spec shared by every request. The socket connection's
 * handler templates are instantiated here once.
 */
#include "transport/MiteHttpHandlersImpl.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

namespace {

bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Methods listed as bodiless get a zero length even if one was sent, and so does DELETE without a
// length. The body stream then reads nothing instead of reading to the connection's end, and the
// connection can be reused. Names are compared case-insensitively, and only an empty method fails.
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

}  // namespace

namespace ServerDetail {

// " 42\t" gives 42 (ok); "" gives empty; "  ", "+5" and "4 2" give invalid. A 21-digit number
// gives outOfRange, but only when nothing but blanks follows it, since trailing text is checked
// first.
DecimalResult ParseDecimal(std::string_view text, uint64_t& out) {
   if (text.empty()) return DecimalResult::empty;
   size_t i = 0;
   while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
   size_t digits = i;
   uint64_t n = 0;
   bool overflow = false;
   for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      uint64_t d = static_cast<uint64_t>(text[i] - '0');
      // n*10+d fits only if n <= (UINT64_MAX-d)/10. With n=1844674407370955161, d=5 fits (giving
      // UINT64_MAX), but d=6 overflows. After an overflow, digits are still consumed but n is left
      // as it was.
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

// Header names are matched exactly in lowercase. A repeated header overwrites the fields set by an
// earlier one, except that any Connection header containing "close" clears keepAlive.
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
            // An oversized length maps to the Http category and any other bad value to
            // invalid_request; the head reader answers both categories with 400.
            case DecimalResult::outOfRange: return Http::Error::make_error_code(Http::Error::message_too_long);
            default: return Error::make_error_code(Error::invalid_request);
         }
      } else if (name == "transfer-encoding") {
         req.transferEncoding = value;
         req.chunked = Contains(value, "chunked");
      } else if (name == "connection") {
         HandlersDetail::ToLowerInPlace(value);
         // Any Connection header that asks to close wins over the others.
         if (Contains(value, "close")) req.keepAlive = false;
      } else if (name == "expect") {
         req.hasExpect = true;
         req.expectContinue = value.size() == 12 && strncasecmp(value.data(), "100-continue", 12) == 0;
      }
   }
   // Chunked framing beats Content-Length: the length is dropped here, and BodyHttpHandler tests
   // chunked first.
   if (req.chunked) {
      req.contentLength = 0;
      req.hasContentLength = false;
   }
   if (!CheckMethodBody(req)) return Error::make_error_code(Error::invalid_request);
   // A successful answer to CONNECT would turn the connection into a tunnel,
   // which this server does not serve: nothing follows it on the connection.
   std::string_view m = req.phr.method;
   // CONNECT was already given a zero-length body above; this only prevents reuse.
   if (m.size() == 7 && strncasecmp(m.data(), "connect", 7) == 0) req.keepAlive = false;
   return {};
}

}  // namespace ServerDetail

// Only the extractors are copied from spec; every other field not set here keeps
// ProtocolHandlerSpec's default, and the localizer is replaced only when an override is set.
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

using ExpectStream = MiteHttpDetail::AsyncExpectContinueStream<Asio::ConnectionStream>;

// Instantiations for the socket connection, with both a plain body stream and an Expect-wrapped
// one, so other files need only the declarations.
template void MiteHttpStreamHandler::operator()(const ConnectionPtr&) const;
template void MiteHttpStreamHandler::Serve(const std::shared_ptr<const MiteHttpStreamHandler>&, const ConnectionPtr&);
template void BodyHttpHandler::operator()(const std::shared_ptr<Request>&, const std::shared_ptr<Asio::ConnectionStream>&,
                                          const ConnectionPtr&, boost::asio::const_buffer, std::function<void()>) const;
template void BodyHttpHandler::operator()(const std::shared_ptr<Request>&, const std::shared_ptr<ExpectStream>&,
                                          const ConnectionPtr&, boost::asio::const_buffer, std::function<void()>) const;

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
