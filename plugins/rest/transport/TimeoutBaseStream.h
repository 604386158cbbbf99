// A Unix-domain stream socket whose every read and write runs under its own
// deadline. A deadline that passes shuts the socket down, so the pending
// operation ends (a read with end of file, a write with EPIPE). An operation
// that finds the socket closed by another step ends with end of file (read)
// or EPIPE (write) and 0 bytes.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "transport/IOTimeouts.h"

namespace Tovan {
namespace Asio {

class TimeoutBaseStream {
public:
   using socket_type = boost::asio::local::stream_protocol::socket;
   using executor_type = socket_type::executor_type;
   using clock = std::chrono::steady_clock;

   TimeoutBaseStream(boost::asio::io_context& io, IOTimeouts timeouts)
      : _socket(io), _timeouts(timeouts), _data(std::make_shared<Data>(io)) {}
   TimeoutBaseStream(const TimeoutBaseStream&) = delete;
   TimeoutBaseStream& operator=(const TimeoutBaseStream&) = delete;

   ~TimeoutBaseStream() {
      std::lock_guard<std::mutex> lock(_data->mutex);
      _data->readDeadline.expires_at(clock::time_point::max());
      _data->writeDeadline.expires_at(clock::time_point::max());
   }

   executor_type get_executor() { return _socket.get_executor(); }
   socket_type& socket() { return _socket; }
   const IOTimeouts& timeouts() const { return _timeouts; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      Start(_data->readDeadline, _timeouts.readTimeout, true, std::forward<Handler>(handler),
            [&](auto completion) { _socket.async_read_some(buffers, std::move(completion)); });
   }

   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      Start(_data->writeDeadline, _timeouts.writeTimeout, false, std::forward<Handler>(handler),
            [&](auto completion) { _socket.async_write_some(buffers, std::move(completion)); });
   }

   void close(boost::system::error_code& ec) {
      std::lock_guard<std::mutex> lock(_data->mutex);
      _socket.close(ec);
   }

private:
   struct Data {
      explicit Data(boost::asio::io_context& io) : readDeadline(io), writeDeadline(io) {}
      boost::asio::steady_timer readDeadline;
      boost::asio::steady_timer writeDeadline;
      std::mutex mutex;
   };

   static clock::time_point DeadlineAfter(std::chrono::nanoseconds d) {
      auto now = clock::now();
      if (d.count() <= 0) return now;
      if (clock::time_point::max() - now <= std::chrono::duration_cast<clock::duration>(d)) {
         return clock::time_point::max();
      }
      return now + std::chrono::duration_cast<clock::duration>(d);
   }

   template <class Handler, class StartOp>
   void Start(boost::asio::steady_timer& deadline, std::chrono::nanoseconds timeout, bool isRead, Handler&& handler,
              StartOp&& startOp) {
      std::lock_guard<std::mutex> lock(_data->mutex);
      deadline.expires_at(DeadlineAfter(timeout));
      deadline.async_wait([data = _data, timer = &deadline, this](const boost::system::error_code& ec) {
         if (ec) return;
         std::lock_guard<std::mutex> lock(data->mutex);
         if (timer->expiry() > clock::now()) return;
         boost::system::error_code ignored;
         _socket.shutdown(socket_type::shutdown_both, ignored);
         timer->expires_at(clock::time_point::max());
      });
      startOp([this, data = _data, timer = &deadline, isRead, h = std::forward<Handler>(handler)](
                 boost::system::error_code ec, std::size_t n) mutable {
         {
            std::lock_guard<std::mutex> lock(data->mutex);
            if (!_socket.is_open()) {
               ec = isRead ? boost::system::error_code(boost::asio::error::eof)
                           : boost::system::error_code(boost::asio::error::broken_pipe);
               n = 0;
            }
            // Disarmed in both cases: a closed stream may be gone before the deadline.
            timer->expires_at(clock::time_point::max());
         }
         h(ec, n);
      });
   }

   socket_type _socket;
   IOTimeouts _timeouts;
   std::shared_ptr<Data> _data;
};

}  // namespace Asio
}  // namespace Tovan
