// Private keys, certificates and key stores, over OpenSSL 3.
//
// Files are PEM. CreatePrivateKey's second text is the key's pass phrase
// ("" for an unencrypted key). CreateCertificate's second text is PEM text,
// read instead of the file when the path is empty.
//
// Thumbprint: the SHA-1 digest of the certificate's DER form as upper-case
// hex byte pairs joined by ':' ("AB:01:...", 59 characters).
//
// Failures throw Kelvo::IOException (file cannot be read) or
// Kelvo::InvalidArgumentException (not a key or certificate, wrong pass
// phrase, key and certificate that do not belong together). Messages name
// the file path and OpenSSL's reason text only; never key or PEM contents.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace Crypto {

class PrivateKey : public virtual Object {
public:
   // OpenSSL EVP_PKEY*; the key keeps ownership.
   virtual void* GetNativeHandle() const = 0;
};

class Certificate : public virtual Object {
public:
   virtual std::string GetThumbprint() const = 0;
   // One-line subject, e.g. "CN=localhost".
   virtual std::string GetSubjectName() const = 0;
   virtual std::string GetPem() const = 0;
   // OpenSSL X509*; the certificate keeps ownership.
   virtual void* GetNativeHandle() const = 0;
};

// A key with its certificate and the chain sent after it.
class KeyStore : public virtual Object {
public:
   virtual Ref<PrivateKey> GetPrivateKey() const = 0;
   virtual Ref<Certificate> GetCertificate() const = 0;
   virtual const std::vector<Ref<Certificate>>& GetChain() const = 0;
};

void CreatePrivateKey(const std::string& path, const std::string& passPhrase, Ref<PrivateKey>& out);
void CreateCertificate(const std::string& path, const std::string& pemText, Ref<Certificate>& out);
// Throws InvalidArgumentException when the key does not match the certificate.
void CreateKeyStore(const Ref<PrivateKey>& key, const Ref<Certificate>& certificate,
                    const std::vector<Ref<Certificate>>& chain, Ref<KeyStore>& out);

// Wraps an X509* (one reference is taken; the caller keeps its own).
Ref<Certificate> CertificateFromNative(void* x509);

}  // namespace Crypto
}  // namespace Kelvo
