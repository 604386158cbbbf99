/*
 * Loads PEM private keys and certificates through OpenSSL BIOs and wraps each native object in an
 * implementation class that frees it when the wrapper is destroyed. A key store is built only from
 * a key and a certificate that OpenSSL confirms belong together, plus a chain kept as given. Each
 * loader clears the OpenSSL error queue first, so the text TakeOpenSslErrors drains on failure
 * describes only that call. CertificateFromNative wraps an X509 owned elsewhere by taking an extra
 * reference that the wrapper's free later balances.
 */
#include "Kelvo/Crypto/Crypto.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Kelvo/Exception.h"
#include "OpenSslError.h"

namespace Kelvo {
namespace Crypto {

namespace {

// Lets every exit path, thrown exceptions included, free the BIO.
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr OpenFile(const std::string& path, const char* what) {
   // Both are reset so that after a failed open, errno describes only this open; when it is still
   // 0 the message falls back to "cannot open".
   ERR_clear_error();
   errno = 0;
   BIO* bio = BIO_new_file(path.c_str(), "r");
   if (!bio) {
      int err = errno;
      // The message is built from errno, so the queued OpenSSL errors are dropped rather than left
      // for a later, unrelated caller to read.
      ERR_clear_error();
      throw IOException(std::string("Cannot read ") + what + " file '" + path + "': " +
                        (err ? std::strerror(err) : "cannot open"));
   }
   return BioPtr(bio);
}

// Owns the EVP_PKEY it is given and frees it on destruction, so the pointer must not also be freed
// by whoever created it.
class PrivateKeyImpl : public PrivateKey, public ObjectImpl {
public:
   explicit PrivateKeyImpl(EVP_PKEY* key) : _key(key) {}
   ~PrivateKeyImpl() override { EVP_PKEY_free(_key); }
   void* GetNativeHandle() const override { return _key; }
   std::string ToString() const override { return "PrivateKey"; }

private:
   EVP_PKEY* _key;
};

class CertificateImpl : public Certificate, public ObjectImpl {
public:
   explicit CertificateImpl(X509* cert) : _cert(cert) {}
   ~CertificateImpl() override { X509_free(_cert); }

   // SHA-1 gives 20 bytes, which become 59 characters, such as "3A:0F:...", with 40 hex digits and
   // 19 colons; len * 3 is an upper bound for the reservation.
   std::string GetThumbprint() const override {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (!X509_digest(_cert, EVP_sha1(), digest, &len))
         throw InternalErrorException("Cannot compute certificate thumbprint: " + TakeOpenSslErrors());
      static const char kHex[] = "0123456789ABCDEF";
      std::string text;
      text.reserve(len * 3);
      for (unsigned int i = 0; i < len; ++i) {
         if (i) text += ':';
         // High nibble first, then low: the byte 0x3A appends "3" and then "A".
         text += kHex[digest[i] >> 4];
         text += kHex[digest[i] & 15];
      }
      return text;
   }

   std::string GetSubjectName() const override {
      // With a null buffer OpenSSL allocates the text, so it is copied and then released with
      // OPENSSL_free, which also accepts null.
      char* line = X509_NAME_oneline(X509_get_subject_name(_cert), nullptr, 0);
      std::string text = line ? line : "";
      OPENSSL_free(line);
      // The one-line form starts with a slash, so "/CN=host/O=org" becomes "CN=host/O=org".
      if (!text.empty() && text[0] == '/') text.erase(0, 1);
      return text;
   }

   std::string GetPem() const override {
      BioPtr bio(BIO_new(BIO_s_mem()));
      if (!bio || !PEM_write_bio_X509(bio.get(), _cert)) throw OutOfMemoryException("Cannot write certificate");
      char* data = nullptr;
      // The pointer refers to the memory BIO's own buffer, so it is copied into the string before
      // the BIO is freed on return.
      long n = BIO_get_mem_data(bio.get(), &data);
      return std::string(data, static_cast<size_t>(n));
   }

   void* GetNativeHandle() const override { return _cert; }
   std::string ToString() const override { return "Certificate '" + GetSubjectName() + "'"; }

private:
   X509* _cert;
};

class KeyStoreImpl : public KeyStore, public ObjectImpl {
public:
   KeyStoreImpl(Ref<PrivateKey> key, Ref<Certificate> cert, std::vector<Ref<Certificate>> chain)
      : _key(std::move(key)), _cert(std::move(cert)), _chain(std::move(chain)) {}
   Ref<PrivateKey> GetPrivateKey() const override { return _key; }
   Ref<Certificate> GetCertificate() const override { return _cert; }
   const std::vector<Ref<Certificate>>& GetChain() const override { return _chain; }
   std::string ToString() const override { return "KeyStore for " + _cert->ToString(); }

private:
   Ref<PrivateKey> _key;
   Ref<Certificate> _cert;
   std::vector<Ref<Certificate>> _chain;
};

// Pass phrase callback: hands OpenSSL the given text, never prompts.
int PassPhrase(char* buf, int size, int, void* user) {
   // user is the std::string that CreatePrivateKey passes to PEM_read_bio_PrivateKey.
   const std::string* phrase = static_cast<const std::string*>(user);
   int n = static_cast<int>(phrase->size());
   // A phrase longer than OpenSSL's buffer is refused with -1 rather than cut short, so the read
   // fails with errors queued.
   if (n > size) return -1;
   std::memcpy(buf, phrase->data(), static_cast<size_t>(n));
   return n;
}

}  // namespace

void CreatePrivateKey(const std::string& path, const std::string& passPhrase, Ref<PrivateKey>& out) {
   BioPtr bio = OpenFile(path, "private key");
   // A local copy is what the callback reads, so it can be wiped afterwards without touching the
   // caller's string.
   std::string phrase = passPhrase;
   EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassPhrase, &phrase);
   // The copy is zeroed whether or not the key loaded.
   std::fill(phrase.begin(), phrase.end(), '\0');
   if (!key) throw InvalidArgumentException("Cannot load private key '" + path + "': " + TakeOpenSslErrors());
   out = Ref<PrivateKey>(new PrivateKeyImpl(key));
}

void CreateCertificate(const std::string& path, const std::string& pemText, Ref<Certificate>& out) {
   BioPtr bio;
   // A non-empty path wins and pemText is ignored; otherwise the BIO reads pemText in place, so
   // the text must outlive the parse, which it does within this call.
   if (!path.empty()) {
      bio = OpenFile(path, "certificate");
   } else {
      ERR_clear_error();
      bio.reset(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
      if (!bio) throw OutOfMemoryException("Cannot read certificate text");
   }
   // Reads only the first certificate in the input, with no pass phrase callback.
   X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
   if (!cert)
      throw InvalidArgumentException("Cannot load certificate '" + (path.empty() ? std::string("<text>") : path) +
                                     "': " + TakeOpenSslErrors());
   out = Ref<Certificate>(new CertificateImpl(cert));
}

void CreateKeyStore(const Ref<PrivateKey>& key, const Ref<Certificate>& certificate,
                    const std::vector<Ref<Certificate>>& chain, Ref<KeyStore>& out) {
   if (!key || !certificate) throw InvalidArgumentException("A key store needs a private key and a certificate");
   ERR_clear_error();
   // X509_check_private_key returns 1 only on a match, and any other result throws; the casts rely
   // on each GetNativeHandle returning the X509 or EVP_PKEY that it wraps.
   if (X509_check_private_key(static_cast<X509*>(certificate->GetNativeHandle()),
                              static_cast<EVP_PKEY*>(key->GetNativeHandle())) != 1)
      throw InvalidArgumentException("The private key does not match certificate '" +
                                     certificate->GetSubjectName() + "': " + TakeOpenSslErrors());
   out = Ref<KeyStore>(new KeyStoreImpl(key, certificate, chain));
}

Ref<Certificate> CertificateFromNative(void* x509) {
   X509* cert = static_cast<X509*>(x509);
   // A null pointer yields an empty Ref rather than throwing.
   if (!cert) return nullptr;
   // The caller keeps its own reference; the wrapper's X509_free releases only the one taken here.
   X509_up_ref(cert);
   return Ref<Certificate>(new CertificateImpl(cert));
}

}  // namespace Crypto
}  // namespace Kelvo
