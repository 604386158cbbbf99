// TLS on a client connection's descriptor through OpenSSL, with no other
// descriptor: records go through a socket BIO of the framework's own (no
// SIGPIPE), and every wait is the socket's poll against the deadline.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>

#include "ClientSocket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Kelvo {
namespace Http {

class ClientTls {
public:
   // A session of context on socket (which must outlive it). A TCP
   // connection's host is sent as SNI (names only) and, when the context
   // verifies its peer, checked against the certificate (name or IP
   // address); a Unix socket's (host "") is not. Throws ClientFailure.
   ClientTls(SSL_CTX* context, ClientSocket& socket, const std::string& host);
   ClientTls(const ClientTls&) = delete;
   ClientTls& operator=(const ClientTls&) = delete;

   void Handshake(ClientClock::time_point deadline);
   // As ClientSocket's: 0 at the end of the stream (close_notify).
   size_t ReadSome(void* data, size_t size, ClientClock::time_point deadline);
   size_t WriteSome(const iovec* buffers, int count, ClientClock::time_point deadline);

   struct Io {
      int fd = -1;
      int error = 0;  // errno of the last failed read or write
   };

private:
   // Runs op until it gets on, waiting for the socket as OpenSSL asks;
   // answers its result, or 0 at the end of the stream. A time-out names
   // step, another failure starts with failure.
   template <class Op>
   int Drive(Op op, ClientClock::time_point deadline, const char* step, const char* failure);

   struct Free {
      void operator()(SSL* ssl) const;
   };

   ClientSocket& _socket;
   Io _io;
   std::unique_ptr<SSL, Free> _ssl;
};

}  // namespace Http
}  // namespace Kelvo
