// A request as the server received it: method, target, headers, cookies,
// body, and the binding of its connection.
#pragma once

#include <string>
#include <string_view>

#include "Kelvo/Http/Binding.h"
#include "Kelvo/Http/Types.h"
#include "Kelvo/Object.h"

namespace Kelvo {
namespace Http {

class Request : public ObjectImpl {
public:
   Request() = default;

   const std::string& GetMethod() const { return _method; }
   // Path with query, as sent ("/zelta/sdk?wsdl").
   const std::string& GetTarget() const { return _target; }
   // Target up to the first '?'; the query after it ("" without one).
   std::string GetPath() const;
   std::string GetQuery() const;
   // 10 or 11.
   int GetVersion() const { return _version; }
   const HeaderList& GetHeaders() const { return _headers; }
   bool GetHeader(const std::string& name, std::string& out) const { return FindHeader(_headers, name, out); }
   // The request's cookie of that name, or null. Its value may be changed
   // (handlers in front of others rewrite it); the change is seen by later
   // handlers of this request only.
   Cookie* GetCookie(const std::string& name) const;
   const std::string& GetBody() const { return _body; }
   // The connection's binding; never null for a served request.
   System::ConnectionBinding* GetBinding() const { return _binding.get(); }
   bool IsTls() const { return _tls; }

   // "POST /zelta/sdk HTTP/1.1 from 127.0.0.1:5000" (no headers: they may hold secrets).
   std::string ToString() const override;

   // Filled by the server (and by tests).
   void Set(std::string method, std::string target, int version, HeaderList headers, std::string body);
   // The server's fill of a request object that served an earlier request
   // and that nobody else holds: strings, lists and the cookies only this
   // request holds are assigned in place and keep their memory. fields: a
   // range of items with name_string() and value(). Returns the previous
   // body, emptied, for the next read.
   template <class Fields>
   std::string Refill(std::string_view method, std::string_view target, int version, const Fields& fields,
                      std::string body) {
      _method.assign(method);
      _target.assign(target);
      _version = version;
      size_t count = 0;
      for (const auto& field : fields) {
         const auto name = field.name_string();
         const auto value = field.value();
         AssignHeader(count++, {name.data(), name.size()}, {value.data(), value.size()});
      }
      _headers.resize(count);
      std::string previous = std::move(_body);
      _body = std::move(body);
      previous.clear();
      RefillCookies();
      return previous;
   }
   void SetBinding(Ref<System::ConnectionBinding> binding, bool tls) {
      _binding = std::move(binding);
      _tls = tls;
   }

private:
   void AssignHeader(size_t index, std::string_view name, std::string_view value);
   // The cookies of the Cookie headers; the first of each name counts.
   void RefillCookies();

   std::string _method;
   std::string _target;
   int _version = 11;
   HeaderList _headers;
   std::string _body;
   std::vector<Ref<Cookie>> _cookies;
   Ref<System::ConnectionBinding> _binding;
   bool _tls = false;
};

}  // namespace Http
}  // namespace Kelvo
