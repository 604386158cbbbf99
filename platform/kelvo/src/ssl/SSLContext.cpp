/*
 * Builds OpenSSL contexts for servers and clients and wraps server sockets so they carry a
 * replaceable server context. Server contexts take a certificate, key and chain from a key store
 * and request a client certificate while accepting any. Client contexts verify the peer against
 * the configured or default locations when GetVerifySSLCertificates returns 0, and turn
 * verification off otherwise. The verify locations are process-wide, set by SetVerifyLocations and
 * read each time a client context is created; each context object frees its SSL_CTX on
 * destruction.
 */
#include "Kelvo/Ssl/SSLContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "../crypto/OpenSslError.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Ssl.h"

namespace Kelvo {
namespace Ssl {

namespace {

// Guarded by gLocationsMutex; both empty means OpenSSL's default verify paths.
std::mutex gLocationsMutex;
std::string gVerifyFile;
std::string gVerifyDirectory;

// Requests a client certificate without requiring a trusted one.
int AcceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

// The length passed below drops the string's terminating zero.
const unsigned char kSessionContext[] = "kelvo-tls";

class TLSServerSocketImpl : public TLSServerSocket, public ObjectImpl {
public:
   // WrapServerSocket, the only caller in this file, has already checked that the context is a
   // server one.
   TLSServerSocketImpl(Ref<System::ServerSocket> inner, Ref<SSLContext> context)
      : _inner(std::move(inner)) { _context.Store(std::move(context)); }
   Kind GetKind() const override { return _inner->GetKind(); }
   int GetNativeHandle() const override { return _inner->GetNativeHandle(); }
   std::vector<int> GetNativeHandles() const override { return _inner->GetNativeHandles(); }
   std::string GetAddress() const override { return _inner->GetAddress(); }
   int GetPort() const override { return _inner->GetPort(); }
   void Close() override { _inner->Close(); }
   Ref<SSLContext> GetContext() const override { return _context.Load(); }
   void SetContext(const Ref<SSLContext>& context) override {
      // Rejects null and client contexts; the inner socket is left as it is.
      if (!context || !context->IsServer()) throw InvalidArgumentException("A TLS server socket needs a server context");
      _context.Store(context);
   }
   Ref<System::ServerSocket> GetInnerSocket() const override { return _inner; }
   std::string ToString() const override { return "TLSServerSocket " + _inner->GetAddress(); }

private:
   Ref<System::ServerSocket> _inner;
   AtomicRef<SSLContext> _context;
};

class SSLContextImpl : public SSLContext, public ObjectImpl {
public:
   SSLContextImpl(SSL_CTX* ctx, bool server, Ref<Crypto::Certificate> cert)
      : _ctx(ctx), _server(server), _cert(std::move(cert)) {}
   ~SSLContextImpl() override { SSL_CTX_free(_ctx); }
   bool IsServer() const override { return _server; }
   Ref<Crypto::Certificate> GetCertificate() const override { return _cert; }
   void* GetNativeHandle() const override { return _ctx; }
   Ref<TLSServerSocket> WrapServerSocket(const Ref<System::ServerSocket>& socket) override {
      if (!_server) throw InvalidArgumentException("Only a server context can wrap a server socket");
      if (!socket) throw InvalidArgumentException("No server socket to wrap");
      // The wrapper holds a Ref to this context, keeping its SSL_CTX alive while the socket
      // exists.
      return Ref<TLSServerSocket>(new TLSServerSocketImpl(socket, Ref<SSLContext>(this)));
   }
   std::string ToString() const override {
      return std::string(_server ? "Server" : "Client") + " SSLContext" + (_cert ? " for " + _cert->ToString() : "");
   }

private:
   SSL_CTX* _ctx;
   bool _server;
   Ref<Crypto::Certificate> _cert;
};

// The add1 call takes its own reference, so the key store keeps ownership of its chain
// certificates. The key is checked against the certificate after the chain is added. On failure
// this throws and leaves freeing ctx to the caller.
void UseKeyStore(SSL_CTX* ctx, const Crypto::KeyStore& ks) {
   if (SSL_CTX_use_certificate(ctx, static_cast<X509*>(ks.GetCertificate()->GetNativeHandle())) != 1 ||
       SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(ks.GetPrivateKey()->GetNativeHandle())) != 1)
      throw InvalidArgumentException("Cannot use the key store: " + Crypto::TakeOpenSslErrors());
   for (const auto& c : ks.GetChain()) {
      X509* x = static_cast<X509*>(c->GetNativeHandle());
      if (SSL_CTX_add1_chain_cert(ctx, x) != 1)
         throw InvalidArgumentException("Cannot add a chain certificate: " + Crypto::TakeOpenSslErrors());
   }
   if (SSL_CTX_check_private_key(ctx) != 1)
      throw InvalidArgumentException("The private key does not match the certificate: " + Crypto::TakeOpenSslErrors());
}

}  // namespace

void CreateSSLContext(const Ref<Crypto::KeyStore>& keyStore, bool server, Ref<SSLContext>& out) {
   if (server && !keyStore) throw InvalidArgumentException("A server SSL context needs a key store");
   // Initializes OpenSSL lazily with an empty argument.
   if (!IsSSLInitialized()) InitSSL("");
   // Cleared so that TakeOpenSslErrors reports only errors from this call.
   ERR_clear_error();
   SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
   if (!ctx) throw InternalErrorException("Cannot create SSL context: " + Crypto::TakeOpenSslErrors());
   try {
      // Return values are not checked; TLS 1.0 and 1.1 are refused.
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
      if (keyStore) UseKeyStore(ctx, *keyStore);
      if (server) {
         SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &AcceptAnyPeer);
         SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
      } else if (GetVerifySSLCertificates() == 0) {
         SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
         std::string file, directory;
         {
            std::lock_guard<std::mutex> g(gLocationsMutex);
            file = gVerifyFile;
            directory = gVerifyDirectory;
         }
         // Both empty gives OpenSSL's default paths; with only a directory set, the file argument
         // is null, and the reverse.
         int ok = (file.empty() && directory.empty())
                     ? SSL_CTX_set_default_verify_paths(ctx)
                     : SSL_CTX_load_verify_locations(ctx, file.empty() ? nullptr : file.c_str(),
                                                     directory.empty() ? nullptr : directory.c_str());
         if (ok != 1) throw InvalidArgumentException("Cannot load verify locations: " + Crypto::TakeOpenSslErrors());
      } else {
         SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      }
   } catch (...) {
      // Freed here because no SSLContextImpl owns ctx yet.
      SSL_CTX_free(ctx);
      throw;
   }
   // A client context made with a key store carries that certificate for client authentication.
   out = Ref<SSLContext>(new SSLContextImpl(ctx, server, keyStore ? keyStore->GetCertificate() : nullptr));
}

// Ignores the global verify locations and the verification setting and always verifies the peer.
// The stat call only checks that the file can be reached; an empty name means the default paths.
void CreateVerifyingClientContext(const std::string& caFile, Ref<SSLContext>& out) {
   struct stat st {};
   if (!caFile.empty() && ::stat(caFile.c_str(), &st) != 0)
      throw IOException("Cannot read trusted authorities file '" + caFile + "': " + std::strerror(errno));
   if (!IsSSLInitialized()) InitSSL("");
   ERR_clear_error();
   SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
   if (!ctx) throw InternalErrorException("Cannot create SSL context: " + Crypto::TakeOpenSslErrors());
   SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
   SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
   SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
   int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                           : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
   if (ok != 1) {
      // The errors are taken before the free, which could add its own.
      std::string error = Crypto::TakeOpenSslErrors();
      SSL_CTX_free(ctx);
      throw IOException("Cannot load trusted authorities" + (caFile.empty() ? std::string() : " from '" + caFile + "'") +
                        ": " + error);
   }
   out = Ref<SSLContext>(new SSLContextImpl(ctx, false, nullptr));
}

// Both paths are checked before the lock is taken, and then both are replaced together; empty
// strings restore the defaults. Only client contexts created afterwards use the new locations.
void SetVerifyLocations(const std::string& file, const std::string& directory) {
   struct stat st {};
   if (!file.empty() && ::stat(file.c_str(), &st) != 0)
      throw IOException("Cannot read verify locations file '" + file + "': " + std::strerror(errno));
   if (!directory.empty() && (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
      throw IOException("Cannot read verify locations directory '" + directory + "'");
   std::lock_guard<std::mutex> g(gLocationsMutex);
   gVerifyFile = file;
   gVerifyDirectory = directory;
}

}  // namespace Ssl
}  // namespace Kelvo
