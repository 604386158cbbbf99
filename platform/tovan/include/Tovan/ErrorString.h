// Text of an error code: "<category name>:<value> <message>".
#pragma once

#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace Tovan {

std::string StringOfError(const boost::system::error_code& ec);
std::string StringOfError(const std::error_code& ec);

}  // namespace Tovan
