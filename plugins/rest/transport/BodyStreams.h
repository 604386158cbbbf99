// Request body streams. Each wraps the stream beneath it (the connection
// stream or an expect-continue stream), serves its own put-back buffer first,
// and passes writes through unchanged. A body ends with the
// "Tovan Transport Http" error 3 (end of body).
//
// Bytes put back always reach the connection stream: whatever was read past a
// request's body belongs to the next request on the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "Tovan/MiteHttp/ChunkedDecoder.h"
#include "common/ErrorCategories.h"
#include "transport/AsyncPutbackStream.h"
#include "transport/ParseOutcome.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {
namespace MiteHttpDetail {

// Passes Stream's writes unchanged to the stream beneath it (Stream::inner()).
template <class Stream>
class PassesWritesThrough {
public:
   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      static_cast<Stream&>(*this).inner().async_write_some(buffers, std::forward<Handler>(handler));
   }

   template <class ConstBuffers>
   std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
      return static_cast<Stream&>(*this).inner().write_some_now(buffers, ec);
   }
};

// Sends "HTTP/1.1 100 Continue\r\n\r\n" before the first body read. Bytes put
// back go to the connection stream beneath, which serves them after the
// interim answer and to the request that follows.
template <class Inner>
class AsyncExpectContinueStream : public std::enable_shared_from_this<AsyncExpectContinueStream<Inner>>,
                                  public PassesWritesThrough<AsyncExpectContinueStream<Inner>> {
public:
   using executor_type = typename Inner::executor_type;
   static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

   explicit AsyncExpectContinueStream(std::shared_ptr<Inner> inner) : _inner(std::move(inner)) {}

   executor_type get_executor() { return _inner->get_executor(); }
   Inner& inner() { return *_inner; }
   bool continuePending() const { return _continuePending; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      if (!_continuePending) {
         _inner->async_read_some(buffers, std::forward<Handler>(handler));
         return;
      }
      auto self = this->shared_from_this();
      boost::asio::async_write(
         *_inner, boost::asio::buffer(kContinue, sizeof kContinue - 1),
         [self, buffers, h = std::forward<Handler>(handler)](boost::system::error_code ec, std::size_t) mutable {
            self->_continuePending = false;
            if (ec) {
               h(ec, 0);
               return;
            }
            self->async_read_some(buffers, std::move(h));
         });
   }

   void Putback(boost::asio::const_buffer bytes, std::error_code& ec) { _inner->Putback(bytes, ec); }
   void close(boost::system::error_code& ec) { _inner->close(ec); }

private:
   std::shared_ptr<Inner> _inner;
   bool _continuePending = true;
};

// Delivers exactly length bytes; never reads beyond them.
template <class Inner>
class AsyncHttpBodyStream : public PassesWritesThrough<AsyncHttpBodyStream<Inner>> {
public:
   using executor_type = typename Inner::executor_type;

   AsyncHttpBodyStream(std::shared_ptr<Inner> inner, uint64_t length)
      : _length(length), _remaining(length), _inner(std::move(inner)) {}

   executor_type get_executor() { return _inner->get_executor(); }
   Inner& inner() { return *_inner; }
   boost::asio::streambuf& putback_buffer() { return _putback; }
   uint64_t length() const { return _length; }
   // Body bytes still to be delivered.
   uint64_t left() const { return _putback.size() + _remaining; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      if (Asio::ServePutback(_putback, buffers, get_executor(), handler)) return;
      if (_remaining == 0) {
         Asio::InlineCompletions::Complete(get_executor(), [h = std::forward<Handler>(handler)]() mutable {
            h(Http::Error::make_error_code(Http::Error::end_of_body), 0);
         });
         return;
      }
      std::size_t size = boost::asio::buffer_size(buffers);
      std::size_t limit = _remaining < size ? static_cast<std::size_t>(_remaining) : size;
      auto first = *boost::asio::buffer_sequence_begin(buffers);
      // A composed read hands one contiguous buffer; read into its first part.
      boost::asio::mutable_buffer cut(first.data(), limit < first.size() ? limit : first.size());
      _inner->async_read_some(cut, [this, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                             std::size_t n) mutable {
         _remaining -= n;
         if (ec == boost::asio::error::eof) {
            ec = Error::make_error_code(Error::incomplete_body);
            n = 0;
         }
         h(ec, n);
      });
   }

private:
   uint64_t _length;
   uint64_t _remaining;
   std::shared_ptr<Inner> _inner;
   boost::asio::streambuf _putback;
};

// Decodes the chunked transfer coding in the caller's buffer. Bytes that
// follow the last chunk go back into the inner stream's put-back buffer.
//
// A read completes only with body bytes, the end of the body or an error:
// reads that hold only framing are followed by further reads, so a composed
// read is never ended early by a zero-byte success. Framing (size lines,
// extensions, trailers) may take at most framingLimit bytes; beyond that the
// read fails with "message too long", so a body cannot cost more on the wire
// than the body limit plus that allowance.
template <class Inner>
class AsyncHttpChunkedBodyStream : public PassesWritesThrough<AsyncHttpChunkedBodyStream<Inner>> {
public:
   using executor_type = typename Inner::executor_type;
   static constexpr uint64_t kDefaultFramingLimit = 65536;

   explicit AsyncHttpChunkedBodyStream(std::shared_ptr<Inner> inner, uint64_t framingLimit = kDefaultFramingLimit)
      : _inner(std::move(inner)), _framingLimit(framingLimit) {}

   executor_type get_executor() { return _inner->get_executor(); }
   Inner& inner() { return *_inner; }
   boost::asio::streambuf& putback_buffer() { return _putback; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      if (Asio::ServePutback(_putback, buffers, get_executor(), handler)) return;
      if (_done) {
         handler(Http::Error::make_error_code(Http::Error::end_of_body), 0);
         return;
      }
      ReadRaw(*boost::asio::buffer_sequence_begin(buffers), std::forward<Handler>(handler));
   }

private:
   // Every inner read completes through the executor, or inline within
   // InlineCompletions' bound, so reading again from its completion does not
   // grow the stack without limit.
   template <class Handler>
   void ReadRaw(boost::asio::mutable_buffer buf, Handler&& handler) {
      _inner->async_read_some(buf, [this, buf, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                                  std::size_t n) mutable {
         if (ec) {
            if (ec == boost::asio::error::eof) ec = Error::make_error_code(Error::incomplete_body);
            h(ec, 0);
            return;
         }
         auto [r, d] = _decoder.Decode(boost::asio::mutable_buffer(buf.data(), n < buf.size() ? n : buf.size()));
         ParseOutcome outcome = OutcomeOf(r);
         if (outcome == ParseOutcome::invalid) {
            h(Error::make_error_code(Error::chunk_parse_error), 0);
            return;
         }
         if (_decoder.framingBytes > _framingLimit) {
            h(Http::Error::make_error_code(Http::Error::message_too_long), 0);
            return;
         }
         if (outcome == ParseOutcome::needMore) {
            if (d == 0) {
               ReadRaw(buf, std::move(h));
               return;
            }
            h(boost::system::error_code(), d);
            return;
         }
         std::error_code pec;
         _inner->Putback(boost::asio::const_buffer(static_cast<char*>(buf.data()) + d, static_cast<std::size_t>(r)),
                         pec);
         if (pec) {
            h(Http::Error::make_error_code(Http::Error::message_too_long), 0);
            return;
         }
         _done = true;
         if (d == 0) {
            h(Http::Error::make_error_code(Http::Error::end_of_body), 0);
            return;
         }
         h(boost::system::error_code(), d);
      });
   }

   std::shared_ptr<Inner> _inner;
   boost::asio::streambuf _putback;
   PhrChunkedDecoder _decoder;
   uint64_t _framingLimit;
   bool _done = false;
};

}  // namespace MiteHttpDetail
}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
