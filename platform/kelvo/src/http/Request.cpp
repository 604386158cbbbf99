#include "Kelvo/Http/Request.h"

namespace Kelvo {
namespace Http {

std::string Request::GetPath() const {
   size_t q = _target.find('?');
   return q == std::string::npos ? _target : _target.substr(0, q);
}

std::string Request::GetQuery() const {
   size_t q = _target.find('?');
   return q == std::string::npos ? std::string() : _target.substr(q + 1);
}

Cookie* Request::GetCookie(const std::string& name) const {
   for (const auto& c : _cookies)
      if (c->GetName() == name) return c.get();
   return nullptr;
}

std::string Request::ToString() const {
   std::string text = _method + " " + GetPath() + (_version == 10 ? " HTTP/1.0" : " HTTP/1.1");
   if (_binding) text += " from " + _binding->ToString();
   return text;
}

void Request::Set(std::string method, std::string target, int version, HeaderList headers, std::string body) {
   _method = std::move(method);
   _target = std::move(target);
   _version = version;
   _headers = std::move(headers);
   _body = std::move(body);
   _cookies.clear();
   for (const auto& h : _headers) {
      if (!HeaderNameEquals(h.first, "Cookie")) continue;
      for (auto& c : ParseCookieHeader(h.second))
         if (!GetCookie(c->GetName())) _cookies.push_back(std::move(c));
   }
}

}  // namespace Http
}  // namespace Kelvo
