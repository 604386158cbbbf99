// The connection stream: a TimeoutBaseStream with a put-back buffer whose
// bytes the next reads return before touching the socket. Reads served from
// the buffer always complete through the executor, never inside the call.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/streambuf.hpp>

#include "common/ErrorCategories.h"
#include "transport/TimeoutBaseStream.h"

namespace Tovan {
namespace Asio {

// Serves put-back bytes from buf into buffers; false when buf is empty.
template <class MutableBuffers, class Executor, class Handler>
bool ServePutback(boost::asio::streambuf& buf, const MutableBuffers& buffers, const Executor& ex, Handler& handler) {
   if (buf.size() == 0) return false;
   std::size_t n = boost::asio::buffer_copy(buffers, buf.data());
   buf.consume(n);
   // A continuation: on an I/O thread it stays on that thread, no other is woken.
   boost::asio::defer(ex, [h = std::move(handler), n]() mutable { h(boost::system::error_code(), n); });
   return true;
}

// Appends bytes to buf; the "TOVAN Asio Error" 1 when it cannot grow.
inline void AppendPutback(boost::asio::streambuf& buf, const void* data, std::size_t size, std::error_code& ec) {
   ec.clear();
   if (size == 0) return;
   try {
      auto dst = buf.prepare(size);
      boost::asio::buffer_copy(dst, boost::asio::buffer(data, size));
      buf.commit(size);
   } catch (const std::length_error&) {
      ec = make_error_code(AsioError::buffer_max_len);
   }
}

// Puts bytes in front of buf's readable bytes: they came off the wire before
// anything still waiting there. The "TOVAN Asio Error" 1 when buf cannot grow.
inline void PrependPutback(boost::asio::streambuf& buf, const void* data, std::size_t size, std::error_code& ec) {
   if (buf.size() == 0) {
      AppendPutback(buf, data, size, ec);
      return;
   }
   std::string waiting(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
   buf.consume(buf.size());
   AppendPutback(buf, data, size, ec);
   if (!ec) AppendPutback(buf, waiting.data(), waiting.size(), ec);
}

template <class NextLayer>
class AsyncPutbackStream {
public:
   using executor_type = typename NextLayer::executor_type;

   template <class... A>
   explicit AsyncPutbackStream(A&&... args) : _next(std::forward<A>(args)...) {}

   executor_type get_executor() { return _next.get_executor(); }
   NextLayer& next_layer() { return _next; }
   boost::asio::streambuf& putback_buffer() { return _putback; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      if (ServePutback(_putback, buffers, get_executor(), handler)) return;
      _next.async_read_some(buffers, std::forward<Handler>(handler));
   }

   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      _next.async_write_some(buffers, std::forward<Handler>(handler));
   }

   template <class ConstBuffers>
   std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
      return _next.write_some_now(buffers, ec);
   }

   // Bytes read but not used: the next reads return them first, before any
   // put-back bytes still waiting (those came later on the wire).
   void Putback(boost::asio::const_buffer bytes, std::error_code& ec) {
      PrependPutback(_putback, bytes.data(), bytes.size(), ec);
   }
   void close(boost::system::error_code& ec) { _next.close(ec); }

private:
   NextLayer _next;
   boost::asio::streambuf _putback;
};

using ConnectionStream = AsyncPutbackStream<TimeoutBaseStream>;

}  // namespace Asio
}  // namespace Tovan
