// A request as the server received it: method, target, headers, cookies,
// body, and the binding of its connection.
#pragma once

#include <string>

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
   void SetBinding(Ref<System::ConnectionBinding> binding, bool tls) {
      _binding = std::move(binding);
      _tls = tls;
   }

private:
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
