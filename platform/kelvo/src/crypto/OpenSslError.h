// OpenSSL's queued error reasons as text (library and reason only).
#pragma once

#include <string>

namespace Kelvo {
namespace Crypto {

// Drains the calling thread's OpenSSL error queue; "unknown error" when empty.
std::string TakeOpenSslErrors();

}  // namespace Crypto
}  // namespace Kelvo
