// The connection stream: a TimeoutBaseStream with a put-back buffer whose
// bytes the next reads return before touching the socket. Reads served from
// the buffer complete through the executor, never inside the call, except
// under InlineCompletions.
#pragma once

#include <chrono>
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

// Held by a pool worker that reads a connection's next request itself: the
// steps that complete without waiting for the socket (reads of put-back
// bytes, a request's start) run inside the call that starts them instead of
// through the I/O executor, which from a worker would wake an I/O thread.
// Nesting is bounded: deeper steps go through the executor as elsewhere.
class InlineCompletions {
public:
   static constexpr int kMaxDepth = 32;

   InlineCompletions() : _was(State().on) { State().on = true; }
   ~InlineCompletions() { State().on = _was; }
   InlineCompletions(const InlineCompletions&) = delete;
   InlineCompletions& operator=(const InlineCompletions&) = delete;

   // Runs step now under an InlineCompletions within the bound, otherwise
   // defers it to ex (on an I/O thread it stays on that thread).
   template <class Executor, class Step>
   static void Complete(const Executor& ex, Step&& step) {
      auto& state = State();
      if (!state.on || state.depth >= kMaxDepth) {
         boost::asio::defer(ex, std::forward<Step>(step));
         return;
      }
      struct Nested {
         int& depth;
         explicit Nested(int& d) : depth(d) { ++depth; }
         ~Nested() { --depth; }
      } nested(state.depth);
      step();
   }

private:
   struct Inline {
      bool on = false;
      int depth = 0;
   };
   static Inline& State() {
      static thread_local Inline state;
      return state;
   }
   bool _was;
};

// Serves put-back bytes from buf into buffers; false when buf is empty.
template <class MutableBuffers, class Executor, class Handler>
bool ServePutback(boost::asio::streambuf& buf, const MutableBuffers& buffers, const Executor& ex, Handler& handler) {
   if (buf.size() == 0) return false;
   std::size_t n = boost::asio::buffer_copy(buffers, buf.data());
   buf.consume(n);
   InlineCompletions::Complete(ex, [h = std::move(handler), n]() mutable { h(boost::system::error_code(), n); });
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

   // The connection waits for its client's next request, unless bytes of it
   // are put back already (Kelvo/System/ConnectionPlaces.h: it may give way).
   void AwaitRequest() {
      if (_putback.size() == 0) _next.await_request();
   }

   // With no bytes put back: waits up to wait for the socket and puts back
   // what it reads, at most kFillSize bytes. True when bytes are put back;
   // a failed read is left for the next asynchronous read to find.
   bool FillPutbackWithin(std::chrono::microseconds wait) {
      if (_putback.size() > 0) return true;
      boost::system::error_code ec;
      std::size_t n = _next.read_some_within(_putback.prepare(kFillSize), wait, ec);
      _putback.commit(n);
      return n > 0;
   }

private:
   static constexpr std::size_t kFillSize = 16384;

   NextLayer _next;
   boost::asio::streambuf _putback;
};

using ConnectionStream = AsyncPutbackStream<TimeoutBaseStream>;

}  // namespace Asio
}  // namespace Tovan
