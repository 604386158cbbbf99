/*
 * Small HTTP helpers: reason phrases, case-insensitive header lookup, cookie building and parsing,
 * and percent-encoding. CreateCookie checks names and values against token rules before it makes a
 * Cookie. ParseCookieHeader splits a Cookie header through ForEachCookie and builds cookies
 * directly, without those checks.
 */
#include "Kelvo/Http/Types.h"

#include <string_view>

#include <boost/beast/core/string.hpp>

namespace Kelvo {
namespace Http {

const char* ReasonPhrase(int code) {
   switch (code) {
      case 100: return "Continue";
      case 200: return "OK";
      case 201: return "Created";
      case 202: return "Accepted";
      case 204: return "No Content";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 304: return "Not Modified";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 405: return "Method Not Allowed";
      case 408: return "Request Timeout";
      case 413: return "Payload Too Large";
      case 500: return "Internal Server Error";
      case 501: return "Not Implemented";
      case 503: return "Service Unavailable";
      // Any code not listed, including valid ones such as 206 or 429, gets "Unknown".
      default: return "Unknown";
   }
}

// HTTP's field names are ASCII tokens: letters fold whatever the process's
// locale, and nothing else does.
bool HeaderNameEquals(const std::string& a, const std::string& b) { return boost::beast::iequals(a, b); }

bool FindHeader(const HeaderList& headers, const std::string& name, std::string& out) {
   for (const auto& h : headers) {
      if (HeaderNameEquals(h.first, name)) {
         // The first matching header wins; on a miss, out is left as it was.
         out = h.second;
         return true;
      }
   }
   return false;
}

std::string Cookie::ToSetCookie() const {
   std::string text = _name + "=" + _value;
   if (!_path.empty()) text += "; Path=" + _path;
   // Max-Age is written only when it is zero or positive, so a negative value leaves it out of the
   // header.
   if (_maxAge >= 0) text += "; Max-Age=" + std::to_string(_maxAge);
   if (_secure) text += "; Secure";
   if (_httpOnly) text += "; HttpOnly";
   return text;
}

namespace {

bool IsTokenChar(unsigned char c) {
   // Control characters, space, DEL and every byte above 127 are never part of a token.
   if (c <= 32 || c >= 127) return false;
   static const char kSeparators[] = "()<>@,;:\\\"/[]?={}";
   for (const char* s = kSeparators; *s; ++s)
      if (c == static_cast<unsigned char>(*s)) return false;
   return true;
}

bool IsCookieValueChar(unsigned char c) {
   return c > 32 && c < 127 && c != '"' && c != ',' && c != ';' && c != '\\';
}

std::string_view Trim(std::string_view s, size_t b, size_t e) {
   while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
   while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
   // Spaces and tabs are stripped from both ends of s[b, e); an all-blank range gives an empty
   // view.
   return s.substr(b, e - b);
}

}  // namespace

void CreateCookie(const std::string& name, const std::string& value, Ref<Cookie>& out) {
   if (name.empty()) throw InvalidArgumentException("A cookie needs a name");
   for (unsigned char c : name)
      if (!IsTokenChar(c)) throw InvalidArgumentException("Invalid cookie name '" + name + "'");
   for (unsigned char c : value)
      if (!IsCookieValueChar(c)) throw InvalidArgumentException("Invalid value for cookie '" + name + "'");
   out = Ref<Cookie>(new Cookie(name, value));
}

std::string URLEncode(const std::string& text) {
   static const char kHex[] = "0123456789ABCDEF";
   std::string out;
   out.reserve(text.size());
   for (unsigned char c : text) {
      // Only letters, digits and "-_.~" pass through; everything else, space included, becomes %XX
      // with uppercase hex, so "a b/c" gives "a%20b%2Fc".
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
         out += static_cast<char>(c);
      } else {
         out += '%';
         out += kHex[c >> 4];
         out += kHex[c & 15];
      }
   }
   return out;
}

std::string URLDecode(const std::string& text) {
   auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
   };
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%') {
         // Both digits must be present and hex, or the '%' is copied as it is: "%4" and "%zz"
         // survive unchanged, while "%41" gives "A". '+' is not turned into a space.
         int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
         int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
         if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            continue;
         }
      }
      out += text[i];
   }
   return out;
}

void ForEachCookie(std::string_view header, const std::function<void(std::string_view, std::string_view)>& onCookie) {
   size_t pos = 0;
   while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string_view::npos) end = header.size();
      size_t eq = header.find('=', pos);
      // The eq < end check is needed because find may return an '=' from a later pair; a pair with
      // no '=', such as "Secure", is skipped.
      if (eq != std::string_view::npos && eq < end) {
         std::string_view name = Trim(header, pos, eq);
         std::string_view v = Trim(header, eq + 1, end);
         // One pair of surrounding double quotes is removed: b="x" yields x.
         if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
         if (!name.empty()) onCookie(name, v);
      }
      // Past the last ';', pos becomes size()+1, which ends the loop; "a=1; b=2" calls onCookie
      // with (a,1) and then (b,2).
      pos = end + 1;
   }
}

std::vector<Ref<Cookie>> ParseCookieHeader(const std::string& value) {
   std::vector<Ref<Cookie>> cookies;
   ForEachCookie(value, [&](std::string_view name, std::string_view v) {
      cookies.push_back(Ref<Cookie>(new Cookie(std::string(name), std::string(v))));
   });
   return cookies;
}

}  // namespace Http
}  // namespace Kelvo
