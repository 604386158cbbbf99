// Whether a client has sent bytes its server connection has not taken in
// yet: a connection asked to give way while it seems idle checks that a
// request has not begun meanwhile.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

namespace Kelvo {
namespace Http {

// Bytes wait in the socket's receive queue (end of stream does not count).
inline bool HasUnreadBytes(int fd) {
   char byte;
   ssize_t got;
   do {
      got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
   } while (got < 0 && errno == EINTR);
   return got > 0;
}

// TLS: records, or parts of them, that the connection read from the socket
// and the TLS layer holds undelivered; while handshaking, any byte the
// handshake took in.
inline bool TlsHasInput(SSL* ssl, bool handshaking) {
   if (SSL_has_pending(ssl)) return true;
   BIO* in = SSL_get_rbio(ssl);
   if (!in) return false;
   return BIO_ctrl_pending(in) > 0 || (handshaking && BIO_number_read(in) > 0);
}

}  // namespace Http
}  // namespace Kelvo
