// A connected socket that a thread, not a reactor, waits on for the peer's
// next bytes. A short poll timeout programs the high-resolution timer at
// every wait and cancels it when the bytes come, and on a virtual machine
// each of those traps to the host. A blocking socket with a receive timeout
// waits in the read itself, on the kernel's tick-driven timers.
//
// MakeWaitingSocket sets the receive timeout first and only then clears
// O_NONBLOCK, so a socket it fails on never blocks without a bound. The
// kernel rounds the timeout up to whole ticks counted from the current one:
// a wait shorter than a tick ends at the next tick, so anywhere up to one
// tick (1 to 10 ms by kernel), and now and then much sooner. Asio sets the
// socket non-blocking again when its next operation starts on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace Kelvo {
namespace System {

// False, with errno set, when the socket refuses either setting.
bool MakeWaitingSocket(int fd, std::chrono::microseconds wait);

// One receive, which may first poll for a moment without waiting (see the
// source): the byte count, 0 at end of file, or -1 with errno (EAGAIN when
// the wait ended with nothing, at once on a non-blocking socket, or when a
// signal ended it).
ssize_t ReceiveWaiting(int fd, void* data, size_t size);

}  // namespace System
}  // namespace Kelvo
