#include "Kelvo/System/WaitingSocket.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Kelvo {
namespace System {

bool MakeWaitingSocket(int fd, std::chrono::microseconds wait) {
   const auto us = std::max<int64_t>(wait.count(), 1);
   timeval limit{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
   if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
   int nonBlocking = 0;  // off: reads block, up to the timeout
   return ::ioctl(fd, FIONBIO, &nonBlocking) == 0;
}

ssize_t ReceiveWaiting(int fd, void* data, size_t size) {
   ssize_t got = ::recv(fd, data, size, 0);
   // a signal ends the wait: trying again would start a full one, and
   // signals that come often enough would keep the thread here for good
   if (got < 0 && errno == EINTR) errno = EAGAIN;
   return got;
}

}  // namespace System
}  // namespace Kelvo
