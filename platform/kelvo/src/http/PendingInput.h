// Whether a TLS client has sent bytes its server connection has not taken
// in yet (beside those in the socket: Kelvo::System::HasUnreadBytes): a
// connection asked to give way while it seems idle checks that a request has
// not begun meanwhile.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace Kelvo {
namespace Http {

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
