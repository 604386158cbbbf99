/*
 * Turns the OpenSSL error queue into one line of reason text and empties the queue.
 */
#include "OpenSslError.h"

#include <openssl/err.h>

namespace Kelvo {
namespace Crypto {

std::string TakeOpenSslErrors() {
   std::string text;
   unsigned long code;
   // Errors are popped oldest first and joined with "; ", and a code with no reason string shows
   // as "error" plus its reason number.
   while ((code = ERR_get_error()) != 0) {
      const char* reason = ERR_reason_error_string(code);
      if (!text.empty()) text += "; ";
      text += reason ? reason : ("error " + std::to_string(ERR_GET_REASON(code)));
   }
   return text.empty() ? "unknown error" : text;
}

}  // namespace Crypto
}  // namespace Kelvo
