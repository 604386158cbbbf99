#include "Kelvo/System/WaitingSocket.h"

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Kelvo {
namespace System {

namespace {

// Receives that do not wait, for up to kPollFor, before the one that does;
// between them the thread yields its CPU to any thread ready to run there.
// A loopback client's next request mostly comes within it and is read
// without the thread sleeping and being woken. At most kMaxPolling threads
// poll at once: under load the others have requests to serve, and pollers
// that the scheduler keeps picking again only take turns from them. A poll
// that finds nothing makes the thread's next kSkipsAfterMissedPoll receives
// wait at once, so a slower client costs a poll only now and then.
constexpr std::chrono::microseconds kPollFor{50};
constexpr int kMaxPolling = 1;
constexpr int kSkipsAfterMissedPoll = 16;
std::atomic<int> gPolling{0};
thread_local int tPollsToSkip = 0;

// True when the thread took one of the kMaxPolling places.
bool TakePollingPlace() {
   if (gPolling.load(std::memory_order_relaxed) >= kMaxPolling) return false;
   if (gPolling.fetch_add(1, std::memory_order_relaxed) < kMaxPolling) return true;
   gPolling.fetch_sub(1, std::memory_order_relaxed);
   return false;
}

// The byte count, 0 at end of file, or -1 with errno; EAGAIN when nothing
// came within the poll.
ssize_t Poll(int fd, void* data, size_t size) {
   std::chrono::steady_clock::time_point until;  // set after the first try, which mostly finds the request
   for (bool first = true;; first = false) {
      ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
      const auto now = std::chrono::steady_clock::now();
      if (first) {
         until = now + kPollFor;
      } else if (now >= until) {
         break;
      }
      ::sched_yield();
   }
   errno = EAGAIN;
   return -1;
}

// True, with the outcome in got, when the poll (if this thread polls now)
// found bytes, the end of file or an error.
bool PollFound(int fd, void* data, size_t size, ssize_t& got) {
   if (tPollsToSkip > 0) {
      --tPollsToSkip;
      return false;
   }
   if (!TakePollingPlace()) return false;
   got = Poll(fd, data, size);
   gPolling.fetch_sub(1, std::memory_order_relaxed);
   if (got >= 0 || errno != EAGAIN) return true;
   tPollsToSkip = kSkipsAfterMissedPoll;
   return false;
}

// The receive timeout for a wait: a whole number of kTimeoutStep (the kernel
// ends it at a tick anyway), so a wait that moves within a step, as a
// kept connection's does with its client, leaves the socket as it is.
constexpr std::chrono::microseconds kTimeoutStep{4000};
std::chrono::microseconds TimeoutFor(std::chrono::microseconds wait) {
   const int64_t steps = std::max<int64_t>((wait.count() + kTimeoutStep.count() - 1) / kTimeoutStep.count(), 1);
   return steps * kTimeoutStep;
}

}  // namespace

ssize_t ReceiveWithin(int fd, void* data, size_t size, std::chrono::microseconds wait) {
   const auto until = std::chrono::steady_clock::now() + wait;
   ssize_t got;
   if (PollFound(fd, data, size, got)) return got;
   // The poll comes first: a kept connection's next request mostly is not
   // there yet, and a receive before it would only find that out.
   const auto left =
      std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now()),
               std::chrono::nanoseconds(0));
   pollfd readable{fd, POLLIN, 0};
   const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
   // a signal ends the wait: trying again would start a full one, and
   // signals that come often enough would keep the thread here for good
   if (::ppoll(&readable, 1, &limit, nullptr) <= 0) {
      errno = EAGAIN;
      return -1;
   }
   got = ::recv(fd, data, size, MSG_DONTWAIT);
   if (got < 0 && errno == EINTR) errno = EAGAIN;
   return got;
}

ssize_t TickWaitReceiver::Receive(int fd, void* data, size_t size, std::chrono::microseconds wait, bool late) {
   if (!late) return ReceiveWithin(fd, data, size, wait);
   ssize_t got;
   if (PollFound(fd, data, size, got)) return got;
   const std::chrono::microseconds timeout = TimeoutFor(wait);
   if (timeout != _timeout) {
      const timeval limit{static_cast<time_t>(timeout.count() / 1'000'000),
                          static_cast<suseconds_t>(timeout.count() % 1'000'000)};
      int blocking = 0;
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
          (_timeout.count() < 0 && ::ioctl(fd, FIONBIO, &blocking) != 0)) {
         return ReceiveWithin(fd, data, size, wait);
      }
      _timeout = timeout;
   }
   got = ::recv(fd, data, size, 0);
   // as for a poll, a signal ends the wait
   if (got < 0 && (errno == EINTR || errno == EWOULDBLOCK)) errno = EAGAIN;
   return got;
}

}  // namespace System
}  // namespace Kelvo
