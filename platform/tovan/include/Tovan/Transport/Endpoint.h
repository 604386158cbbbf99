// Text of a Unix-domain endpoint: "unix:<path>", or "unix:@<name>" for an
// abstract-namespace name (its leading zero byte shown as '@').
#pragma once

#include <string>

#include <boost/asio/local/stream_protocol.hpp>

namespace Tovan {
namespace Transport {

std::string EndpointToString(const boost::asio::local::stream_protocol::endpoint& ep);

}  // namespace Transport
}  // namespace Tovan
