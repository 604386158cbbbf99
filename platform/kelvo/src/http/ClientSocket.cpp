/*
 * Opens and drives a client connection's descriptor. ConnectTcp resolves the host and tries each
 * address on a new non-blocking socket until one connects. ConnectUnix connects to a local path in
 * blocking mode with a send time-out, then switches the socket to non-blocking. Every wait goes
 * through Wait, which polls in rounded-up milliseconds and throws kTimedOut naming the step once
 * the deadline has passed. ReadSome and WriteSome retry on EINTR and wait on EAGAIN. _moreToRead
 * is set by a read that filled its buffer and cleared by each write; while it is set, the next
 * read skips the poll.
 */
#include "ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "ClientFailure.h"

namespace Kelvo {
namespace Http {

namespace {

// Milliseconds to the deadline, rounded up; 0 once it has passed.
int MillisecondsTo(ClientClock::time_point deadline) {
   const auto left = deadline - ClientClock::now();
   if (left <= ClientClock::duration::zero()) return 0;
   // Rounding up keeps 0 for "passed" only: with 0.2 ms left this gives 1, so Wait still polls
   // instead of timing out early.
   const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
   // poll takes an int, so a far deadline is capped at INT_MAX ms; Wait loops if that much time
   // runs out.
   return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// The storage fits any family; length is how much of it connect reads.
struct Address {
   sockaddr_storage storage{};
   socklen_t length = 0;
};

// An IP literal as it stands, a name through getaddrinfo.
std::vector<Address> Resolve(const std::string& host, int port) {
   // One slot is ready for a literal; it is emptied before a name look-up.
   std::vector<Address> addresses(1);
   Address& literal = addresses.front();
   auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
   auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
   // Both casts alias the same zeroed storage, so a failed IPv4 parse leaves nothing the IPv6
   // attempt depends on.
   if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      literal.length = sizeof *v4;
      return addresses;
   }
   if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      literal.length = sizeof *v6;
      return addresses;
   }
   addresses.clear();
   addrinfo hints{};
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   // The port is passed as a decimal string, so no service name is looked up.
   hints.ai_flags = AI_NUMERICSERV;
   addrinfo* found = nullptr;
   // errno is zeroed before the call and saved right after, so EAI_SYSTEM and the shortage test
   // read the look-up's own error.
   errno = 0;
   const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
   const int error = errno;
   if (status != 0) {
      // the look-up's files and sockets need descriptors too
      if (status == EAI_MEMORY) throw ClientFailure::FromErrno(ENOMEM, "cannot resolve the host");
      // Even under another status, an errno shortage makes the failure kNotSent.
      if (ClientFailure::IsShortage(error)) throw ClientFailure::FromErrno(error, "cannot resolve the host");
      throw ClientFailure(ClientFailure::Kind::kFailed,
                          "cannot resolve the host: " +
                             std::string(status == EAI_SYSTEM ? std::strerror(error) : ::gai_strerror(status)));
   }
   for (const addrinfo* a = found; a; a = a->ai_next) {
      // Entries too large for the storage are skipped; if every entry is skipped, the "no address"
      // failure below follows.
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Address address;
      std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      addresses.push_back(address);
   }
   ::freeaddrinfo(found);
   if (addresses.empty()) throw ClientFailure(ClientFailure::Kind::kFailed, "cannot resolve the host: no address");
   return addresses;
}

// Throws at once when the process or the system is out of descriptors.
ClientSocket OpenSocket(int family, int flags) {
   // Only TCP passes SOCK_NONBLOCK; the Unix socket gets it after connecting.
   const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
   if (fd < 0) throw ClientFailure::FromErrno(errno, "cannot open a socket");
   return ClientSocket(fd);
}

// 0 once connected, else the error.
int ConnectTo(const ClientSocket& socket, const Address& address, ClientClock::time_point deadline) {
   int result;
   do {
      result = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
   } while (result != 0 && errno == EINTR);
   if (result == 0) return 0;
   // EINPROGRESS means the non-blocking connect is under way; any other errno is that address's
   // failure.
   if (errno != EINPROGRESS) return errno;
   // A time-out here throws out of ConnectTcp, so the remaining addresses are not tried.
   socket.Wait(POLLOUT, deadline, kConnecting);
   int error = 0;
   socklen_t length = sizeof error;
   // Once the socket is writable, SO_ERROR holds the outcome of the connect.
   if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
   return error;
}

}  // namespace

ClientSocket& ClientSocket::operator=(ClientSocket&& other) noexcept {
   if (this != &other) {
      Close();
      _fd = std::exchange(other._fd, -1);
      _moreToRead = other._moreToRead;
   }
   return *this;
}

// Can be called again safely, since _fd is -1 after the first close.
void ClientSocket::Close() {
   if (_fd >= 0) ::close(_fd);
   _fd = -1;
}

void ClientSocket::Wait(short events, ClientClock::time_point deadline, const char* step) const {
   pollfd watched{_fd, events, 0};
   for (;;) {
      const int timeout = MillisecondsTo(deadline);
      // The time left is computed again on each pass, so EINTR and an expired poll both end here
      // once the deadline passes.
      if (timeout == 0) throw ClientFailure(ClientFailure::Kind::kTimedOut, step);
      const int ready = ::poll(&watched, 1, timeout);
      // Any revents, including POLLERR or POLLHUP, returns; the next recv or send reports the
      // error.
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) throw ClientFailure::FromErrno(errno, step);
   }
}

size_t ClientSocket::ReadSome(void* data, size_t size, ClientClock::time_point deadline) {
   // A full buffer last time means more data may already be queued, so recv goes first. For
   // example, size 4096 and got 4096 skips the poll; got 100 polls.
   if (!_moreToRead) Wait(POLLIN, deadline, kReading);
   for (;;) {
      const ssize_t got = ::recv(_fd, data, size, 0);
      if (got >= 0) {
         _moreToRead = static_cast<size_t>(got) == size;
         return static_cast<size_t>(got);
      }
      // Even after a full read, EAGAIN falls back to the poll.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
         Wait(POLLIN, deadline, kReading);
      } else if (errno != EINTR) {
         throw ClientFailure::FromErrno(errno, kReading);
      }
   }
}

size_t ClientSocket::WriteSome(const iovec* buffers, int count, ClientClock::time_point deadline) {
   // A new request means the next read waits for an answer, not for leftover data.
   _moreToRead = false;  // an answer is awaited now
   msghdr message{};
   message.msg_iov = const_cast<iovec*>(buffers);
   message.msg_iovlen = static_cast<size_t>(count);
   for (;;) {
      // MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE. The count may be less than
      // the total.
      const ssize_t sent = ::sendmsg(_fd, &message, MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<size_t>(sent);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
         Wait(POLLOUT, deadline, kSending);
      } else if (errno != EINTR) {
         throw ClientFailure::FromErrno(errno, kSending);
      }
   }
}

ClientSocket ConnectTcp(const std::string& host, int port, ClientClock::time_point deadline) {
   int lastError = 0;
   for (const Address& address : Resolve(host, port)) {
      // Each address gets its own socket; a failed one closes when the iteration ends.
      ClientSocket socket = OpenSocket(address.storage.ss_family, SOCK_NONBLOCK);
      lastError = ConnectTo(socket, address, deadline);
      if (lastError == 0) {
         const int on = 1;
         ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
         return socket;
      }
      // A descriptor or memory shortage will not improve with the next address.
      if (ClientFailure::IsShortage(lastError)) break;
   }
   // Reports the last address's error, which is kNotSent when it was a shortage.
   throw ClientFailure::FromErrno(lastError, "cannot connect");
}

ClientSocket ConnectUnix(const std::string& path, ClientClock::time_point deadline) {
   Address address;
   auto* un = reinterpret_cast<sockaddr_un*>(&address.storage);
   // Keeps room for the terminating NUL copied below.
   if (path.size() >= sizeof un->sun_path)
      throw ClientFailure(ClientFailure::Kind::kFailed, "cannot connect: the socket path is too long");
   un->sun_family = AF_UNIX;
   std::memcpy(un->sun_path, path.c_str(), path.size() + 1);
   // The length covers the family header, the path and its NUL.
   address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
   // A local connect completes at once or waits for room in the server's
   // backlog; blocking, it waits at most the send time-out.
   ClientSocket socket = OpenSocket(AF_UNIX, 0);
   const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - ClientClock::now()).count();
   if (left <= 0) throw ClientFailure(ClientFailure::Kind::kTimedOut, kConnecting);
   // For example, 2,500,000 us left becomes 2 s and 500,000 us.
   timeval timeout{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
   ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
   int result;
   do {
      result = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
   } while (result != 0 && errno == EINTR && ClientClock::now() < deadline);
   if (result != 0) {
      // EAGAIN comes from SO_SNDTIMEO running out; EINTR here means the deadline passed.
      if (errno == EAGAIN || errno == EINTR) throw ClientFailure(ClientFailure::Kind::kTimedOut, kConnecting);
      throw ClientFailure::FromErrno(errno, "cannot connect");
   }
   // Non-blocking from here, so reads and writes use the poll path.
   const int flags = ::fcntl(socket.Get(), F_GETFL);
   if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
      throw ClientFailure::FromErrno(errno, "cannot connect");
   return socket;
}

}  // namespace Http
}  // namespace Kelvo
