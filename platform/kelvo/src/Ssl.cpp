/*
 * Initialises the OpenSSL library and keeps two process-wide atomics: whether initialisation
 * succeeded, and the certificate verification type.
 */
#include "Kelvo/Ssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace Ssl {

namespace {
std::atomic<bool> gInitialized{false};
std::atomic<int> gVerifyType{0};
}  // namespace

// The config file is loaded only when a path is given. The settings object is freed whether or not
// init succeeds, and the flag is set only on success.
void InitSSL(const std::string& configFile) {
   OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
   if (!settings) throw OutOfMemoryException("Cannot initialise SSL");
   if (!configFile.empty()) OPENSSL_INIT_set_config_filename(settings, configFile.c_str());
   uint64_t opts = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                   (configFile.empty() ? 0 : OPENSSL_INIT_LOAD_CONFIG);
   int ok = OPENSSL_init_ssl(opts, settings);
   OPENSSL_INIT_free(settings);
   if (!ok) throw InternalErrorException("SSL initialisation failed");
   gInitialized = true;
}

bool IsSSLInitialized() { return gInitialized; }

void SetVerifySSLCertificates(int type) {
   // Only 0 and 1 are accepted; any other value throws and leaves the stored type unchanged.
   if (type != 0 && type != 1) throw InvalidArgumentException("Unknown certificate verification type " + std::to_string(type));
   gVerifyType = type;
}

int GetVerifySSLCertificates() { return gVerifyType; }

}  // namespace Ssl
}  // namespace Kelvo
