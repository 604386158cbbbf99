// The process-wide I/O context of the framework's HTTP servers and clients,
// run by the "HttpIoService" threads (the thread pool's ioThreads count),
// started on first use and stopped at process exit.
#pragma once

#include <boost/asio/io_context.hpp>

namespace Kelvo {
namespace Http {

boost::asio::io_context& GetHttpIoContext();

}  // namespace Http
}  // namespace Kelvo
