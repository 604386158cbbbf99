// HTTP basics: response codes, cookies, URL encoding.
//
// Cookie attributes written by Set-Cookie: "name=value", then "; Path=<path>"
// (default "/"), "; Max-Age=<n>" when set (>= 0), "; Secure" and
// "; HttpOnly" when those flags are on. Request cookies are read from the
// Cookie headers ("a=1; b=2"); the first cookie of a name wins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Object.h"

namespace Kelvo {
namespace Http {

enum class ResponseCode : int {
   OK = 200,
   NoContent = 204,
   MovedPermanently = 301,
   Found = 302,
   NotModified = 304,
   BadRequest = 400,
   Unauthorized = 401,
   Forbidden = 403,
   NotFound = 404,
   MethodNotAllowed = 405,
   RequestTimeout = 408,
   PayloadTooLarge = 413,
   InternalServerError = 500,
   NotImplemented = 501,
   ServiceUnavailable = 503,
};

// Standard reason phrase of a status code ("OK", "Not Found"); "Unknown" otherwise.
const char* ReasonPhrase(int code);

// Failures of the HTTP client: connection, TLS, time-out, malformed answers.
KELVO_DECLARE_EXCEPTION(HttpException)

// A request of the HTTP client that never left the process: no connection
// came free within the call's time, or no descriptor or memory could be had
// for one. The server was not asked; the call may be tried again later.
class HttpNotSentException : public HttpException {
public:
   explicit HttpNotSentException(std::string message = std::string()) : HttpException(std::move(message)) {}
   KELVO_THROWABLE_COMMON(HttpNotSentException)
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive ASCII comparison of header names.
bool HeaderNameEquals(const std::string& a, const std::string& b);
// First value of name in headers; false when absent.
bool FindHeader(const HeaderList& headers, const std::string& name, std::string& out);

class Request;

class Cookie : public ObjectImpl {
public:
   Cookie(std::string name, std::string value) : _name(std::move(name)), _value(std::move(value)) {}

   const std::string& GetName() const { return _name; }
   const std::string& GetValue() const { return _value; }
   void SetValue(const std::string& value) { _value = value; }
   const std::string& GetPath() const { return _path; }
   void SetPath(const std::string& path) { _path = path; }
   // Seconds; -1 (the default) writes no Max-Age (a browser-session cookie).
   int64_t GetMaxAge() const { return _maxAge; }
   void SetMaxAge(int64_t seconds) { _maxAge = seconds; }
   bool IsSecure() const { return _secure; }
   void SetSecure(bool on) { _secure = on; }
   bool IsHttpOnly() const { return _httpOnly; }
   void SetHttpOnly(bool on) { _httpOnly = on; }

   // The Set-Cookie value.
   std::string ToSetCookie() const;
   // Cookie values are secrets: the text form names the cookie only.
   std::string ToString() const override { return "Cookie '" + _name + "'"; }

private:
   friend class Request;  // refills the cookies only it holds

   std::string _name;
   std::string _value;
   std::string _path = "/";
   int64_t _maxAge = -1;
   bool _secure = false;
   bool _httpOnly = false;
};

// Throws InvalidArgumentException for a name or value that cannot be sent
// (empty name, separators, control characters, ';' ',' or space in the value).
void CreateCookie(const std::string& name, const std::string& value, Ref<Cookie>& out);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ ("a b" -> "a%20b").
std::string URLEncode(const std::string& text);
// Reverses URLEncode ('+' stays '+'); malformed escapes are kept as written.
std::string URLDecode(const std::string& text);

// Parses the Cookie header values of a request ("a=1; b=2").
std::vector<Ref<Cookie>> ParseCookieHeader(const std::string& value);
// Calls onCookie(name, value) for each named cookie of a Cookie header value, in order.
void ForEachCookie(std::string_view header, const std::function<void(std::string_view, std::string_view)>& onCookie);

}  // namespace Http
}  // namespace Kelvo
