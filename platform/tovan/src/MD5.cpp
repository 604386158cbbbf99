/*
 * Computes an MD5 digest through an OpenSSL EVP context held behind a private Impl. The
 * constructor creates and initialises the context and throws if either step fails. Update feeds
 * bytes, and hexdigest finalises the context and returns the digest as lowercase hex.
 */
#include "Tovan/MD5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Tovan {

struct MD5::Impl {
   EVP_MD_CTX* ctx = nullptr;
};

MD5::MD5() : _impl(new Impl) {
   _impl->ctx = EVP_MD_CTX_new();
   if (!_impl->ctx || EVP_DigestInit_ex(_impl->ctx, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(_impl->ctx);
      throw std::runtime_error("MD5 initialisation failed");
   }
}

MD5::~MD5() { EVP_MD_CTX_free(_impl->ctx); }

void MD5::Update(const void* data, size_t len) {
   if (len) EVP_DigestUpdate(_impl->ctx, data, len);
}

std::string MD5::hexdigest() {
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int n = 0;
   EVP_DigestFinal_ex(_impl->ctx, digest, &n);
   static const char hex[] = "0123456789abcdef";
   std::string out;
   out.reserve(n * 2);
   for (unsigned i = 0; i < n; ++i) {
      // Each byte becomes two characters, high nibble first; for example, byte 0xa3 gives "a3", so
      // a 16-byte MD5 digest gives 32 characters.
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
   }
   return out;
}

}  // namespace Tovan
