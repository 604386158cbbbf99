/*
 * Runs OpenSSL over the connection's own descriptor through a custom BIO. The BIO's read and write
 * call recv and send directly (send with MSG_NOSIGNAL), flag EAGAIN as a retry, and record any
 * other errno in the shared Io. The constructor creates the session, binds the BIO to _io, and
 * sets SNI and the name check. Handshake, ReadSome and WriteSome each run their SSL call through
 * Drive. Drive clears the error state, runs the call, and waits on the ClientSocket for WANT_READ
 * or WANT_WRITE before repeating. Every other outcome becomes a ClientFailure or an end of stream.
 */
#include "ClientTls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ClientFailure.h"

namespace Kelvo {
namespace Http {

namespace {

// The Io pointer is stored in the BIO by the constructor.
ClientTls::Io* IoOf(BIO* bio) { return static_cast<ClientTls::Io*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, int size) {
   ClientTls::Io* io = IoOf(bio);
   // Clearing old retry flags keeps a stale one from turning a real failure into a WANT.
   BIO_clear_retry_flags(bio);
   ssize_t sent;
   do {
      sent = ::send(io->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
   } while (sent < 0 && errno == EINTR);
   if (sent >= 0) return static_cast<int>(sent);
   // The retry flag makes SSL_get_error report WANT_WRITE; a saved errno feeds Drive's
   // SSL_ERROR_SYSCALL branch.
   if (errno == EAGAIN || errno == EWOULDBLOCK)
      BIO_set_retry_write(bio);
   else
      io->error = errno;
   return -1;
}

int BioRead(BIO* bio, char* data, int size) {
   ClientTls::Io* io = IoOf(bio);
   BIO_clear_retry_flags(bio);
   ssize_t got;
   do {
      got = ::recv(io->fd, data, static_cast<size_t>(size), 0);
   } while (got < 0 && errno == EINTR);
   if (got >= 0) return static_cast<int>(got);
   if (errno == EAGAIN || errno == EWOULDBLOCK)
      BIO_set_retry_read(bio);
   else
      io->error = errno;
   return -1;
}

// Writes go straight to the socket, so a flush has nothing to do and succeeds; every other control
// answers 0.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Made once for the process.
BIO_METHOD* SocketMethod() {
   // Built once on first use; if BIO_meth_new fails it stays null, and every constructor then
   // throws.
   static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelvo client socket");
      if (made) {
         BIO_meth_set_write(made, BioWrite);
         BIO_meth_set_read(made, BioRead);
         BIO_meth_set_ctrl(made, BioControl);
      }
      return made;
   }();
   return method;
}

// An in6_addr is large enough for either family's result.
bool IsIpAddress(const std::string& host) {
   in6_addr any;
   return ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// OpenSSL's reason for the first error on its queue (the certificate check's
// for a failed verification).
std::string TlsReason(SSL* ssl) {
   // Peeks rather than pops; the queue is cleared at the end so the next call starts empty.
   const unsigned long error = ERR_peek_error();
   const char* text = error ? ERR_reason_error_string(error) : nullptr;
   std::string reason = text ? text : "TLS error";
   const long verified = SSL_get_verify_result(ssl);
   if (verified != X509_V_OK) reason += ": " + std::string(X509_verify_cert_error_string(verified));
   ERR_clear_error();
   return reason;
}

}  // namespace

ClientTls::ClientTls(SSL_CTX* context, ClientSocket& socket, const std::string& host) : _socket(socket) {
   _io.fd = socket.Get();
   BIO_METHOD* method = SocketMethod();
   // SSL_new is only tried when the method exists; a failure at either step is reported as ENOMEM,
   // so kNotSent.
   _ssl.reset(method ? SSL_new(context) : nullptr);
   BIO* bio = _ssl ? BIO_new(method) : nullptr;
   if (!bio) {
      ERR_clear_error();
      throw ClientFailure::FromErrno(ENOMEM, "cannot start TLS");
   }
   BIO_set_data(bio, &_io);
   BIO_set_init(bio, 1);
   SSL* ssl = _ssl.get();
   // One BIO serves both directions, and the SSL takes ownership of it.
   SSL_set_bio(ssl, bio, bio);
   // Partial writes let SSL_write return once some data went out; a retry may pass a different
   // buffer.
   SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
   SSL_set_connect_state(ssl);
   // An empty host (a Unix socket) gets neither SNI nor a name check.
   if (host.empty()) return;
   const bool isIp = IsIpAddress(host);
   if (!isIp) SSL_set_tlsext_host_name(ssl, host.c_str());
   // The name or IP check is only set when the context verifies its peer.
   if (SSL_CTX_get_verify_mode(context) & SSL_VERIFY_PEER) {
      const int ok =
         isIp ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) : SSL_set1_host(ssl, host.c_str());
      if (ok != 1) {
         ERR_clear_error();
         throw ClientFailure(ClientFailure::Kind::kFailed, "cannot check the server name '" + host + "'");
      }
   }
}

void ClientTls::Free::operator()(SSL* ssl) const { SSL_free(ssl); }

template <class Op>
int ClientTls::Drive(Op op, ClientClock::time_point deadline, const char* step, const char* failure) {
   for (;;) {
      // Clearing first means the queue and _io.error describe only this call.
      ERR_clear_error();
      _io.error = 0;
      const int result = op();
      if (result > 0) return result;
      switch (SSL_get_error(_ssl.get(), result)) {
         case SSL_ERROR_WANT_READ: _socket.Wait(POLLIN, deadline, step); break;
         case SSL_ERROR_WANT_WRITE: _socket.Wait(POLLOUT, deadline, step); break;
         // A close_notify from the peer is the end of the stream.
         case SSL_ERROR_ZERO_RETURN: return 0;
         case SSL_ERROR_SYSCALL:
            if (_io.error != 0) throw ClientFailure::FromErrno(_io.error, failure);
            throw ClientFailure(ClientFailure::Kind::kFailed, std::string(failure) + ": the connection closed");
         default:
            // An allocation failure inside OpenSSL becomes kNotSent, as a shortage.
            if (ERR_GET_REASON(ERR_peek_error()) == ERR_R_MALLOC_FAILURE) {
               ERR_clear_error();
               throw ClientFailure::FromErrno(ENOMEM, failure);
            }
            throw ClientFailure(ClientFailure::Kind::kFailed, std::string(failure) + ": " + TlsReason(_ssl.get()));
      }
   }
}

void ClientTls::Handshake(ClientClock::time_point deadline) {
   constexpr const char* kFailure = "TLS handshake failed";
   // A handshake ending in close_notify has no session, so it fails.
   if (Drive([this] { return SSL_do_handshake(_ssl.get()); }, deadline, kHandshaking, kFailure) == 0)
      throw ClientFailure(ClientFailure::Kind::kFailed, std::string(kFailure) + ": the connection closed");
}

size_t ClientTls::ReadSome(void* data, size_t size, ClientClock::time_point deadline) {
   // SSL_read takes an int, so larger sizes are capped at INT_MAX.
   const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
   return static_cast<size_t>(Drive([&] { return SSL_read(_ssl.get(), data, wanted); }, deadline, kReading, kReading));
}

size_t ClientTls::WriteSome(const iovec* buffers, int count, ClientClock::time_point deadline) {
   // a request's head and body in one record when they fit
   std::array<char, 16 * 1024> joined;
   const void* data = buffers[0].iov_base;
   size_t size = buffers[0].iov_len;
   if (count > 1) {
      size_t total = 0;
      // Stops at the first buffer that does not fit. For example, a 300-byte head and 2000-byte
      // body join as 2300; a 300-byte head and 20000-byte body copy only the head.
      for (int i = 0; i < count && total + buffers[i].iov_len <= joined.size(); ++i) {
         std::memcpy(joined.data() + total, buffers[i].iov_base, buffers[i].iov_len);
         total += buffers[i].iov_len;
      }
      // The join is used only when it holds more than the first buffer alone.
      if (total > size) {
         data = joined.data();
         size = total;
      }
   }
   const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
   const int written = Drive([&] { return SSL_write(_ssl.get(), data, wanted); }, deadline, kSending, kSending);
   // A write that meets close_notify cannot send the request.
   if (written == 0)
      throw ClientFailure(ClientFailure::Kind::kFailed, std::string(kSending) + ": the connection closed");
   return static_cast<size_t>(written);
}

}  // namespace Http
}  // namespace Kelvo
