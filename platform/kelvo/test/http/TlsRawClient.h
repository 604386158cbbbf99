// The raw client over TLS on loopback TCP: the handshake at construction,
// no certificate check (tests make their own certificates).
#pragma once

#include <openssl/ssl.h>

#include "HttpTestSupport.h"

namespace KelvoHttpTest {

class TlsRawClient : public RawClient {
public:
   explicit TlsRawClient(int port) : RawClient(port) {
      _ctx = SSL_CTX_new(TLS_client_method());
      _ssl = _ctx ? SSL_new(_ctx) : nullptr;
      if (!_ssl || SSL_set_fd(_ssl, _fd) != 1 || SSL_connect(_ssl) != 1) {
         Free();
         throw std::runtime_error("TLS handshake");
      }
   }
   ~TlsRawClient() override { Free(); }

   // Sends close_notify, then ends the sending half.
   void CloseWrite() override {
      SSL_shutdown(_ssl);
      RawClient::CloseWrite();
   }

protected:
   ssize_t SendBytes(const char* data, size_t size) override {
      size_t done = 0;
      while (done < size) {
         int n = SSL_write(_ssl, data + done, static_cast<int>(size - done));
         if (n <= 0) return -1;
         done += static_cast<size_t>(n);
      }
      return static_cast<ssize_t>(done);
   }
   ssize_t RecvBytes(char* buf, size_t size) override {
      int n = SSL_read(_ssl, buf, static_cast<int>(size));
      if (n > 0) return n;
      return SSL_get_error(_ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
   }

private:
   void Free() {
      if (_ssl) SSL_free(_ssl);
      if (_ctx) SSL_CTX_free(_ctx);
      _ssl = nullptr;
      _ctx = nullptr;
   }

   SSL_CTX* _ctx = nullptr;
   SSL* _ssl = nullptr;
};

}  // namespace KelvoHttpTest
