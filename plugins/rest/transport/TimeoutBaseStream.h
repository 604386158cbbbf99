// A Unix-domain stream socket whose every read and write runs under its own
// deadline. A deadline that passes shuts the socket down, so the pending
// operation ends (a read with end of file, a write with EPIPE). An operation
// that finds the socket closed by another step ends with end of file (read)
// or EPIPE (write) and 0 bytes.
//
// write_some_now sends on the calling thread at once, without a deadline: a
// thread that has an answer ready writes it itself instead of handing it to
// an I/O thread, and only what the socket does not take goes through
// async_write_some. read_some_within is its counterpart for a thread that
// may wait a moment for the peer's next bytes. Unless an asynchronous
// operation is under way, such a read takes the socket out of the I/O
// threads' reactor, whose edge-triggered registration would otherwise wake
// an I/O thread for every request such a thread reads itself, and the
// thread waits on it itself with a precise time-out
// (Kelvo/System/WaitingSocket.h); the next asynchronous operation puts it
// back first. Leaving and coming back costs a few cheap calls.
// next_request_wait is how long such a thread waits for a kept connection's
// next request: it follows the time from the stream's last write to the
// first bytes read after it (Kelvo::System::NextRequestWait). For a client
// that keeps up the wait may end a kernel tick late, in the read itself
// (Kelvo::System::TickWaitReceiver), which is cheaper per request.
//
// The stream holds its connection's place among the process's client
// connections (Kelvo/System/ConnectionPlaces.h) until its descriptor is
// closed. Between await_request and the first byte read after it the
// connection is idle; asked to give way then, it closes, unless a byte has
// come meanwhile. A thread waiting in read_some_within decides when its wait
// ends: it closes the connection if nothing came.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Kelvo/System/ConnectionPlaces.h"
#include "Kelvo/System/Socket.h"
#include "Kelvo/System/WaitingSocket.h"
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
      for (Deadline* d : {&_data->read, &_data->write}) {
         d->due = clock::time_point::max();
         d->timer.cancel();
      }
      CloseLocked();
   }

   executor_type get_executor() { return _socket.get_executor(); }
   socket_type& socket() { return _socket; }
   const IOTimeouts& timeouts() const { return _timeouts; }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      Start(_data->read, _timeouts.readTimeout, true, std::forward<Handler>(handler),
            [&](auto completion) { _socket.async_read_some(buffers, std::move(completion)); });
   }

   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      Start(_data->write, _timeouts.writeTimeout, false, std::forward<Handler>(handler),
            [&](auto completion) { _socket.async_write_some(buffers, std::move(completion)); });
   }

   // One non-blocking send of as many bytes as the socket takes now: the
   // count, with would_block when it took none. A closed socket gives EPIPE
   // and 0 bytes, as for an asynchronous write.
   template <class ConstBuffers>
   std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
      constexpr std::size_t kMaxPieces = 64;
      iovec pieces[kMaxPieces];
      std::size_t count = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
         boost::asio::const_buffer b(*it);
         if (b.size() == 0) continue;
         pieces[count].iov_base = const_cast<void*>(b.data());
         pieces[count].iov_len = b.size();
         ++count;
      }
      ec.clear();
      if (count == 0) return 0;
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = count;
      std::lock_guard<std::mutex> lock(_data->mutex);
      if (!OpenLocked()) {
         ec = boost::asio::error::broken_pipe;
         return 0;
      }
      ssize_t sent;
      do {
         sent = ::sendmsg(FdLocked(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent > 0) _nextWait.Answered(clock::now());
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
         ec = boost::asio::error::would_block;
      } else {
         ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
      }
      return 0;
   }

   // The wait for the next request after an answer written.
   std::chrono::microseconds next_request_wait() {
      std::lock_guard<std::mutex> lock(_data->mutex);
      return _nextWait.Get();
   }

   // Waits up to wait for the socket to become readable, then receives what
   // is there without blocking and without a deadline: the count, with
   // would_block when nothing came, end of file when the peer or a deadline
   // closed it. The socket leaves the reactor first unless an asynchronous
   // operation is under way.
   std::size_t read_some_within(boost::asio::mutable_buffer buffer, std::chrono::microseconds wait,
                                boost::system::error_code& ec) {
      ec.clear();
      int fd;
      bool waitInRead;
      bool mayEndLate;
      {
         std::lock_guard<std::mutex> lock(_data->mutex);
         if (!OpenLocked()) {
            ec = boost::asio::error::eof;
            return 0;
         }
         DetachLocked();
         fd = FdLocked();
         waitInRead = _receivingHere = _detachedFd >= 0;
         _readingWithin = true;
         mayEndLate = _nextWait.MayEndLate();
      }
      if (waitInRead) return ReceiveHere(fd, buffer, wait, mayEndLate, ec);
      pollfd readable{fd, POLLIN, 0};
      timespec limit{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
      // a signal ends the wait as one that found nothing, as in ReceiveHere
      const bool ready = ::ppoll(&readable, 1, &limit, nullptr) > 0;
      std::lock_guard<std::mutex> lock(_data->mutex);
      ssize_t got = -1;
      int error = EAGAIN;
      if (ready && OpenLocked()) {
         do {
            got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
         } while (got < 0 && errno == EINTR);
         error = errno;
      }
      return EndReadWithinLocked(got, error, ec);
   }

   void close(boost::system::error_code& ec) {
      std::lock_guard<std::mutex> lock(_data->mutex);
      ec = CloseLocked();
   }

   // The place the accepted socket holds.
   void hold_place(Kelvo::System::ConnectionPlace place) {
      std::lock_guard<std::mutex> lock(_data->mutex);
      _place = std::move(place);
      if (!OpenLocked()) _place.Release();
   }

   // The connection waits for the first byte of a request: it may give way.
   void await_request() {
      std::lock_guard<std::mutex> lock(_data->mutex);
      if (_awaitingRequest || !OpenLocked()) return;
      _awaitingRequest = true;
      _place.SetIdle(clock::now());
   }

   // Asked to give way: closes the connection if it still waits for the
   // first byte of a request and none waits in the socket; a thread waiting
   // for one decides when its wait ends.
   void give_way() {
      std::lock_guard<std::mutex> lock(_data->mutex);
      if (!OpenLocked() || !_awaitingRequest || Kelvo::System::HasUnreadBytes(FdLocked())) {
         StopAwaitingLocked();
         _place.Decline();
         return;
      }
      if (_readingWithin) {
         _giveWayDue = true;
         return;
      }
      CloseLocked();
   }

private:
   // The due time of the operation in progress (max when none) and the timer
   // that watches it. The timer's wait is left pending between operations and
   // re-armed only when it fires early, so an operation costs no timer call.
   struct Deadline {
      explicit Deadline(boost::asio::io_context& io) : timer(io) {}
      boost::asio::steady_timer timer;
      clock::time_point due = clock::time_point::max();
      bool waiting = false;
   };

   struct Data {
      explicit Data(boost::asio::io_context& io) : read(io), write(io) {}
      Deadline read;
      Deadline write;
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

   // Called with the mutex held.
   void Watch(Deadline& d) {
      d.timer.expires_at(d.due);
      d.waiting = true;
      d.timer.async_wait([data = _data, deadline = &d, this](const boost::system::error_code& ec) {
         std::lock_guard<std::mutex> lock(data->mutex);
         deadline->waiting = false;
         if (ec || deadline->due == clock::time_point::max()) return;
         if (deadline->due <= clock::now()) {
            if (OpenLocked()) ::shutdown(FdLocked(), SHUT_RDWR);
            deadline->due = clock::time_point::max();
            return;
         }
         Watch(*deadline);  // a later operation moved the deadline
      });
   }

   template <class Handler, class StartOp>
   void Start(Deadline& deadline, std::chrono::nanoseconds timeout, bool isRead, Handler&& handler, StartOp&& startOp) {
      std::lock_guard<std::mutex> lock(_data->mutex);
      AttachLocked();
      ++_operations;
      deadline.due = DeadlineAfter(timeout);
      // A pending wait is never later than the new due time, which is
      // further in the future than any earlier one.
      if (!deadline.waiting) Watch(deadline);
      startOp([this, data = _data, d = &deadline, isRead, h = std::forward<Handler>(handler)](
                 boost::system::error_code ec, std::size_t n) mutable {
         {
            std::lock_guard<std::mutex> lock(data->mutex);
            --_operations;
            if (!OpenLocked()) {
               ec = isRead ? boost::system::error_code(boost::asio::error::eof)
                           : boost::system::error_code(boost::asio::error::broken_pipe);
               n = 0;
            }
            if (n > 0) {
               if (isRead) {
                  _nextWait.Received(clock::now());
                  StopAwaitingLocked();
               } else {
                  _nextWait.Answered(clock::now());
               }
            }
            d->due = clock::time_point::max();  // disarmed
         }
         h(ec, n);
      });
   }

   // A read on the socket out of the reactor, outside the mutex: a close
   // meanwhile shuts the socket down and leaves the descriptor to this read.
   std::size_t ReceiveHere(int fd, boost::asio::mutable_buffer buffer, std::chrono::microseconds wait,
                           bool mayEndLate, boost::system::error_code& ec) {
      ssize_t got = _receiver.Receive(fd, buffer.data(), buffer.size(), wait, mayEndLate);
      const int error = errno;
      std::lock_guard<std::mutex> lock(_data->mutex);
      _receivingHere = false;
      if (_closeAfterReceive) {
         _closeAfterReceive = false;
         ::close(fd);
         _place.Release();
      }
      return EndReadWithinLocked(got, error, ec);
   }

   // The end of a read_some_within: asked to give way meanwhile, the
   // connection closes if nothing came.
   std::size_t EndReadWithinLocked(ssize_t got, int error, boost::system::error_code& ec) {
      _readingWithin = false;
      if (std::exchange(_giveWayDue, false)) {
         if (got <= 0 && OpenLocked()) CloseLocked();
         else _place.Decline();
      }
      if (!OpenLocked()) {
         ec = boost::asio::error::eof;
         return 0;
      }
      return ReceivedLocked(got, error, ec);
   }

   std::size_t ReceivedLocked(ssize_t got, int error, boost::system::error_code& ec) {
      if (got > 0) {
         _nextWait.Received(clock::now());
         StopAwaitingLocked();
         return static_cast<std::size_t>(got);
      }
      if (got == 0) {
         ec = boost::asio::error::eof;
      } else if (error == EAGAIN || error == EWOULDBLOCK) {
         ec = boost::asio::error::would_block;
      } else {
         ec = boost::system::error_code(error, boost::asio::error::get_system_category());
      }
      return 0;
   }

   // The rest are called with the mutex held.
   bool OpenLocked() const { return _detachedFd >= 0 || _socket.is_open(); }

   // Closes the descriptor and frees the connection's place; a read under
   // way out of the reactor ends at once and closes the descriptor itself.
   boost::system::error_code CloseLocked() {
      StopAwaitingLocked();
      boost::system::error_code ec;
      if (_detachedFd >= 0) {
         if (_receivingHere) {
            ::shutdown(_detachedFd, SHUT_RDWR);
            _closeAfterReceive = true;
            _detachedFd = -1;
            return ec;
         }
         ::close(_detachedFd);
         _detachedFd = -1;
      } else if (_socket.is_open()) {
         _socket.close(ec);
      }
      _place.Release();
      return ec;
   }

   void StopAwaitingLocked() {
      if (!_awaitingRequest) return;
      _awaitingRequest = false;
      _place.SetBusy();
   }

   int FdLocked() { return _detachedFd >= 0 ? _detachedFd : _socket.native_handle(); }

   // Out of the reactor only while no asynchronous operation is under way
   // (taking it out would cancel one); the stream keeps the descriptor.
   void DetachLocked() {
      if (_detachedFd >= 0 || _operations > 0 || !_socket.is_open()) return;
      boost::system::error_code ec;
      int fd = _socket.release(ec);
      if (ec) return;
      _detachedFd = fd;
   }

   // Should the reactor refuse the descriptor, it is closed, and the
   // operation that follows ends as on a closed socket.
   void AttachLocked() {
      if (_detachedFd < 0) return;
      const int fd = _detachedFd;
      _detachedFd = -1;
      _receiver.Forget();  // Asio makes it non-blocking again
      boost::system::error_code ec;
      _socket.assign(boost::asio::local::stream_protocol(), fd, ec);
      if (ec) {
         ::close(fd);
         _place.Release();
      }
   }

   socket_type _socket;
   IOTimeouts _timeouts;
   std::shared_ptr<Data> _data;
   int _detachedFd = -1;  // the socket's descriptor while out of the reactor
   int _operations = 0;   // asynchronous operations started and not yet completed
   bool _receivingHere = false;     // a read_some_within waits on the socket, outside the mutex
   bool _closeAfterReceive = false;  // closed meanwhile: that read closes the descriptor
   bool _awaitingRequest = false;    // no byte of the next request has come (place idle)
   bool _readingWithin = false;      // a read_some_within is under way
   bool _giveWayDue = false;         // asked to give way meanwhile
   Kelvo::System::ConnectionPlace _place;
   Kelvo::System::NextRequestWait _nextWait;
   Kelvo::System::TickWaitReceiver _receiver;  // waits of the socket out of the reactor
};

}  // namespace Asio
}  // namespace Tovan
