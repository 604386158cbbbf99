// A loopback TCP port kept for one test: a bound socket that never listens
// (SO_REUSEADDR) holds it, so the kernel gives it to no other bind(0) or
// outgoing connection, while a server that binds with SO_REUSEADDR (as the
// framework's server sockets do) can still listen on it. A connection to it
// is refused until such a server listens.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ZeltaTest {

class ReservedPort {
public:
   ReservedPort() {
      _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (_fd < 0 || ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
          ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
         if (_fd >= 0) ::close(_fd);
         throw std::runtime_error("cannot reserve a loopback port");
      }
      _port = ntohs(address.sin_port);
   }
   ~ReservedPort() { ::close(_fd); }
   ReservedPort(const ReservedPort&) = delete;
   ReservedPort& operator=(const ReservedPort&) = delete;

   int Port() const { return _port; }

private:
   int _fd = -1;
   int _port = 0;
};

}  // namespace ZeltaTest
