/*
 * Formats a Unix-domain endpoint as "unix:" followed by its path, showing an abstract name's
 * leading zero byte as '@'.
 */
#include "Tovan/Transport/Endpoint.h"

namespace Tovan {
namespace Transport {

std::string EndpointToString(const boost::asio::local::stream_protocol::endpoint& ep) {
   std::string path = ep.path();
   if (!path.empty() && path[0] == '\0') path[0] = '@';
   return "unix:" + path;
}

}  // namespace Transport
}  // namespace Tovan
