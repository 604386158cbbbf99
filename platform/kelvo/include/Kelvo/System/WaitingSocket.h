// A connected socket that a thread, not a reactor, waits on for the peer's
// next bytes for a moment. The wait ends when bytes come or when the given
// time is up, to within the thread's timer slack: a poll with a precise
// time-out. (A receive timeout on a blocking socket would be rounded up to
// the kernel's next tick, 1 to 10 ms by kernel, and hold the thread that
// long.) The socket's blocking mode is left as it is.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace Kelvo {
namespace System {

// One receive, waiting up to wait for bytes (it may first poll for a
// moment without sleeping, see the source): the byte count, 0 at end of
// file, or -1 with errno (EAGAIN when nothing came within the wait or a
// signal ended it).
ssize_t ReceiveWithin(int fd, void* data, size_t size, std::chrono::microseconds wait);

}  // namespace System
}  // namespace Kelvo
