// The process-wide I/O contexts of the framework's HTTP servers and clients,
// one per "HttpIoService" thread (the thread pool's ioThreads count), started
// on first use and stopped at process exit. Each context has one thread, so
// the handlers of one connection never run at the same time and a context's
// own posts need no cross-thread wake-up.
#pragma once

#include <boost/asio/io_context.hpp>

namespace Kelvo {
namespace Http {

// The first context: listeners and clients.
boost::asio::io_context& GetHttpIoContext();
// The context for a new server connection, taken in turn.
boost::asio::io_context& GetHttpConnectionContext();

}  // namespace Http
}  // namespace Kelvo
