// The descriptor of a client connection: non-blocking, closed on exec, and
// every wait on it a poll() against the call's deadline. It is the
// connection's only descriptor.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Kelvo {
namespace Http {

using ClientClock = std::chrono::steady_clock;

// Now plus us microseconds, a time-out too long for the clock taken as
// "never" (half its range from now).
inline ClientClock::time_point DeadlineIn(int64_t us) {
   const ClientClock::time_point now = ClientClock::now();
   const int64_t most =
      std::chrono::duration_cast<std::chrono::microseconds>(ClientClock::time_point::max() - now).count() / 2;
   return now + std::chrono::microseconds(std::min(us, most));
}

// The steps a time-out or a failure names.
constexpr const char* kConnecting = "connecting";
constexpr const char* kHandshaking = "in the TLS handshake";
constexpr const char* kSending = "sending the request";
constexpr const char* kReading = "reading the answer";

class ClientSocket {
public:
   ClientSocket() = default;
   explicit ClientSocket(int fd) : _fd(fd) {}
   ClientSocket(ClientSocket&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
   ClientSocket& operator=(ClientSocket&& other) noexcept;
   ClientSocket(const ClientSocket&) = delete;
   ClientSocket& operator=(const ClientSocket&) = delete;
   ~ClientSocket() { Close(); }

   int Get() const { return _fd; }
   void Close();

   // Waits until the descriptor is ready for events (POLLIN, POLLOUT), has
   // an error or was hung up; throws a time-out naming step once the
   // deadline has passed.
   void Wait(short events, ClientClock::time_point deadline, const char* step) const;
   // Reads up to size bytes, waiting for the first; 0 at the end of the
   // stream. Throws ClientFailure.
   size_t ReadSome(void* data, size_t size, ClientClock::time_point deadline);
   // Writes from the first count buffers, waiting until some bytes go;
   // answers how many did. Throws ClientFailure.
   size_t WriteSome(const iovec* buffers, int count, ClientClock::time_point deadline);

private:
   int _fd = -1;
   bool _moreToRead = false;  // the last read filled its buffer: read before polling
};

// A connected socket to host and port (each address it resolves to in turn,
// with TCP_NODELAY) or to a Unix socket path. Throws ClientFailure.
ClientSocket ConnectTcp(const std::string& host, int port, ClientClock::time_point deadline);
ClientSocket ConnectUnix(const std::string& path, ClientClock::time_point deadline);

}  // namespace Http
}  // namespace Kelvo
