/*
 * Renders a Boost or standard error code as "category:value message", one overload for each error
 * code type, with identical output formats.
 */
#include "Tovan/ErrorString.h"

namespace Tovan {

std::string StringOfError(const boost::system::error_code& ec) {
   return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " " + ec.message();
}

std::string StringOfError(const std::error_code& ec) {
   return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " " + ec.message();
}

}  // namespace Tovan
