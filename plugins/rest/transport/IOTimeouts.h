// Read and write deadlines of a connection, in nanoseconds.
#pragma once

#include <chrono>

namespace Tovan {
namespace Asio {

struct IOTimeouts {
   std::chrono::nanoseconds readTimeout;
   std::chrono::nanoseconds writeTimeout;
};

}  // namespace Asio
}  // namespace Tovan
