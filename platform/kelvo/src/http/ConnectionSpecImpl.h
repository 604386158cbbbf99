// The framework's connection spec: where a user agent connects.
#pragma once

#include <string>
#include <utility>

#include "Kelvo/Http/UserAgent.h"

namespace Kelvo {
namespace Http {

// ConnectionSpec's accessors over values fixed at construction.
class ConnectionSpecImpl : public ConnectionSpec, public ObjectImpl {
public:
   ConnectionSpecImpl(std::string host, int port, std::string path, Ref<Ssl::SSLContext> ssl, SocketCallback cb)
      : _host(std::move(host)), _port(port), _path(std::move(path)), _ssl(std::move(ssl)), _callback(std::move(cb)) {}
   const std::string& GetHost() const override { return _host; }
   int GetPort() const override { return _port; }
   const std::string& GetSocketPath() const override { return _path; }
   Ref<Ssl::SSLContext> GetSslContext() const override { return _ssl; }
   // Not an override; it returns the callback given at construction.
   const SocketCallback& GetCallback() const { return _callback; }
   std::string GetDescription() const override {
      // A non-empty path means a Unix socket; the description then leaves out host and port.
      if (!_path.empty()) return std::string(_ssl ? "unix+tls:" : "unix:") + _path;
      // The scheme follows whether a TLS context is set, and the port is always written.
      return std::string(_ssl ? "https://" : "http://") + _host + ":" + std::to_string(_port);
   }
   std::string ToString() const override { return "ConnectionSpec " + GetDescription(); }

private:
   std::string _host;
   int _port;
   std::string _path;
   Ref<Ssl::SSLContext> _ssl;
   SocketCallback _callback;
};

}  // namespace Http
}  // namespace Kelvo
