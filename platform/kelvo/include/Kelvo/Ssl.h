// SSL set-up of the framework, over OpenSSL.
//
// Verification types for SetVerifySSLCertificates: 0 verifies peer
// certificates against the trusted locations (the default); 1 disables
// verification, for tests against self-signed peers only.
#pragma once

#include <string>

namespace Kelvo {
namespace Ssl {

// Initialises OpenSSL once; the argument names an optional OpenSSL
// configuration file ("" for the library default).
void InitSSL(const std::string& configFile);
bool IsSSLInitialized();
void SetVerifySSLCertificates(int type);
int GetVerifySSLCertificates();

}  // namespace Ssl
}  // namespace Kelvo
