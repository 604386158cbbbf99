/*
 * Request accessors that split the target at its first '?' into path and query. The cookie list is
 * rebuilt from the Cookie headers each time Set replaces the request's parts.
 */
#include "Kelvo/Http/Request.h"

namespace Kelvo {
namespace Http {

std::string Request::GetPath() const {
   size_t q = _target.find('?');
   // "/a?b=1" gives "/a", and GetQuery gives "b=1"; with no '?' the query is empty.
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
   // Only version 10 prints as HTTP/1.0; every other value prints as HTTP/1.1.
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
   RefillCookies();
}

void Request::AssignHeader(size_t index, std::string_view name, std::string_view value) {
   // An index equal to the header count appends; a smaller one overwrites that header in place.
   if (index == _headers.size()) {
      _headers.emplace_back(std::string(name), std::string(value));
      return;
   }
   _headers[index].first.assign(name);
   _headers[index].second.assign(value);
}

void Request::RefillCookies() {
   static const std::string kCookie = "Cookie";
   size_t count = 0;
   auto take = [&](std::string_view name, std::string_view value) {
      // The first cookie of a name wins; later ones of the same name, even in other headers, are
      // dropped.
      for (size_t i = 0; i < count; ++i)
         if (_cookies[i]->_name == name) return;
      // A Cookie object is reused only while this list holds the sole reference, so anyone still
      // holding an older cookie keeps its values.
      if (count < _cookies.size() && _cookies[count]->GetRefCount() == 1) {
         Cookie& c = *_cookies[count];
         c._name.assign(name);
         c._value.assign(value);
         c._path.assign("/");
         c._maxAge = -1;
         c._secure = false;
         c._httpOnly = false;
      } else {
         Ref<Cookie> fresh(new Cookie(std::string(name), std::string(value)));
         if (count < _cookies.size())
            _cookies[count] = std::move(fresh);
         else
            _cookies.push_back(std::move(fresh));
      }
      ++count;
   };
   for (const auto& h : _headers)
      if (HeaderNameEquals(h.first, kCookie)) ForEachCookie(h.second, take);
   // Drops the cookies left over from the previous request beyond the new count.
   _cookies.resize(count);
}

}  // namespace Http
}  // namespace Kelvo
