// SSL contexts and TLS server sockets, over OpenSSL 3 (TLS 1.2 and later).
//
// A server context presents its key store's certificate and chain and asks
// every client for a certificate without requiring one: a handshake without
// a client certificate, or with one that no trusted authority issued,
// succeeds, and the certificate (when sent) is exposed as the connection's
// peer certificate (Kelvo/Http/Binding.h). The client proved it holds the
// certificate's private key; deciding whether to trust it is the caller's.
//
// A client context verifies the server when GetVerifySSLCertificates() is 0
// (Kelvo/Ssl.h): against the locations given to SetVerifyLocations, or the
// system's default locations when none were given; the user agent also
// checks the host name (or IP address) it connected to. Type 1 verifies
// nothing (tests only). A key store given to a client context is sent as
// the client certificate. CreateVerifyingClientContext makes a client
// context with trust of its own that always verifies. The user agent checks
// the name for every client context that verifies its server.
//
// A TLS server socket wraps a listening socket; SetContext makes the
// connections accepted after it use the new context; connections already
// established keep theirs.
#pragma once

#include <string>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Object.h"
#include "Kelvo/System/Socket.h"

namespace Kelvo {
namespace Ssl {

class TLSServerSocket;

class SSLContext : public virtual Object {
public:
   virtual bool IsServer() const = 0;
   // The context's own certificate; none for a client context without a key store.
   virtual Ref<Crypto::Certificate> GetCertificate() const = 0;
   // OpenSSL SSL_CTX*; the context keeps ownership.
   virtual void* GetNativeHandle() const = 0;
   virtual Ref<TLSServerSocket> WrapServerSocket(const Ref<System::ServerSocket>& socket) = 0;
};

class TLSServerSocket : public System::ServerSocket {
public:
   virtual Ref<SSLContext> GetContext() const = 0;
   virtual void SetContext(const Ref<SSLContext>& context) = 0;
   virtual Ref<System::ServerSocket> GetInnerSocket() const = 0;
};

// Server contexts need a key store; client contexts may have none.
void CreateSSLContext(const Ref<Crypto::KeyStore>& keyStore, bool server, Ref<SSLContext>& out);

// A client context without a key store that verifies its server against
// caFile (a PEM file of trusted authorities) or, when caFile is "", the
// system's default locations, whatever the process-wide verification type
// and locations. Throws IOException when caFile cannot be read.
void CreateVerifyingClientContext(const std::string& caFile, Ref<SSLContext>& out);

// Trusted locations (a PEM file and/or a hashed directory; "" for none) for
// client contexts created afterwards. Throws IOException when the file or
// directory cannot be read.
void SetVerifyLocations(const std::string& file, const std::string& directory);

}  // namespace Ssl
}  // namespace Kelvo
