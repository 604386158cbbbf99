// A connected socket that a thread, not a reactor, waits on for the peer's
// next bytes for a moment. The wait ends when bytes come or when the given
// time is up, to within the thread's timer slack: a poll with a precise
// time-out. (A receive timeout on a blocking socket is rounded up to the
// kernel's ticks and may hold the thread that much longer; it is cheaper per
// wait, though: TickWaitReceiver uses it where ending late does no harm.)
// ReceiveWithin leaves the socket's blocking mode as it is.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Kelvo {
namespace System {

// One receive, waiting up to wait for bytes (it may first poll for a
// moment without sleeping, see the source): the byte count, 0 at end of
// file, or -1 with errno (EAGAIN when nothing came within the wait or a
// signal ended it).
ssize_t ReceiveWithin(int fd, void* data, size_t size, std::chrono::microseconds wait);

// Waits on one socket out of any reactor that may end late: in the receive
// itself, under a receive timeout that the kernel ends at a tick near it
// (up to two ticks late, a few to 20 ms by kernel, or at a tick before it),
// which costs the thread no timer of its own and no poll. That suits a client that keeps up, whose
// next request mostly comes well within the wait; a wait that must end on
// time (late false) is ReceiveWithin's. A late wait leaves the socket
// blocking with that timeout: call Forget before a reactor takes the socket
// back (a reactor makes it non-blocking again for its own work), and use it
// meanwhile only with calls that do not block (MSG_DONTWAIT, poll). Not
// thread-safe: one per socket, used by one thread at a time.
class TickWaitReceiver {
public:
   // ReceiveWithin's outcomes; a receive that fails to set the socket up
   // waits as ReceiveWithin does.
   ssize_t Receive(int fd, void* data, size_t size, std::chrono::microseconds wait, bool late);
   // The socket is back in a reactor (or closed): the next late wait sets it up again.
   void Forget() { _timeout = std::chrono::microseconds(-1); }

private:
   std::chrono::microseconds _timeout{-1};  // the socket's receive timeout, blocking; -1: as the reactor left it
};

// How long a worker waits for a kept connection's next request before it
// leaves the connection to the I/O threads' reactor. It follows the
// connection's turn-around, the time from an answer written to the next
// request's first bytes (an average that the first sets and that weighs
// each later one a quarter), as a loaded client's takes milliseconds: twice that, never below kFloor and
// never above kCap. A connection whose turn-around is longer than kCap (a
// client that does something between its calls) gets kFloor: waiting for it
// would hold a worker per connection however few calls it makes. Not
// thread-safe: the connection's steps use it one at a time.
class NextRequestWait {
public:
   using Clock = std::chrono::steady_clock;
   // A loopback client's turn-around on an idle host.
   static constexpr std::chrono::microseconds kFloor{250};
   static constexpr std::chrono::microseconds kCap{4000};

   // The answer's last bytes went to the socket.
   void Answered(Clock::time_point at) { _answeredAt = at; }
   // Bytes came; the first after an answer end a turn-around.
   void Received(Clock::time_point at) {
      if (_answeredAt == Clock::time_point{}) return;
      const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(at - _answeredAt).count();
      _answeredAt = Clock::time_point{};
      // a client idle for minutes counts as one slower than the cap
      const int64_t sample = std::clamp<int64_t>(us, 0, 2 * kCap.count());
      _averageUs = _averageUs < 0 ? sample : _averageUs + (sample - _averageUs) / 4;
   }
   // Whether the wait may end late (TickWaitReceiver): the client keeps up,
   // its turn-around within the cap.
   bool MayEndLate() const { return _averageUs >= 0 && _averageUs <= kCap.count(); }
   std::chrono::microseconds Get() const {
      if (_averageUs < 0 || _averageUs > kCap.count()) return kFloor;
      return std::clamp(std::chrono::microseconds(2 * _averageUs), kFloor, kCap);
   }

private:
   Clock::time_point _answeredAt{};  // the epoch while no answer waits for its turn-around
   int64_t _averageUs = -1;  // none measured yet
};

}  // namespace System
}  // namespace Kelvo
