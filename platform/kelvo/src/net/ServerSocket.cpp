#include "Kelvo/System/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace System {

namespace {

constexpr int kBacklog = SOMAXCONN;

class TcpServerSocketImpl : public TCPServerSocket, public ObjectImpl {
public:
   ~TcpServerSocketImpl() override { Close(); }
   Kind GetKind() const override { return Kind::Tcp; }
   int GetNativeHandle() const override { return _fd.load(); }
   std::string GetAddress() const override { return _address; }
   int GetPort() const override { return _port; }
   void Close() override {
      int fd = _fd.exchange(-1);
      if (fd >= 0) ::close(fd);
   }

   void Bind(const std::string& host, int port) override {
      if (port < 0 || port > 65535) throw InvalidArgumentException("Invalid TCP port " + std::to_string(port));
      if (_fd.load() >= 0) throw InvalidStateException("The server socket is already bound");
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_PASSIVE;
      addrinfo* list = nullptr;
      std::string service = std::to_string(port);
      int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
      if (rc != 0) throw SystemException(EINVAL, "Cannot resolve '" + host + "': " + gai_strerror(rc));
      int lastErr = EADDRNOTAVAIL;
      for (addrinfo* ai = list; ai; ai = ai->ai_next) {
         int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
         if (fd < 0) { lastErr = errno; continue; }
         int on = 1;
         ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
         if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            char text[INET6_ADDRSTRLEN] = "";
            if (bound.ss_family == AF_INET) {
               auto* in = reinterpret_cast<sockaddr_in*>(&bound);
               ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
               _port = ntohs(in->sin_port);
               _address = std::string(text) + ":" + std::to_string(_port);
            } else {
               auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
               ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
               _port = ntohs(in6->sin6_port);
               _address = "[" + std::string(text) + "]:" + std::to_string(_port);
            }
            _fd = fd;
            ::freeaddrinfo(list);
            return;
         }
         lastErr = errno;
         ::close(fd);
      }
      ::freeaddrinfo(list);
      throw SystemException(lastErr, "Cannot listen on " + host + ":" + service);
   }

   std::string ToString() const override { return "TCPServerSocket " + _address; }

private:
   std::atomic<int> _fd{-1};
   std::string _address;
   int _port = 0;
};

class UnixServerSocketImpl : public ServerSocket, public ObjectImpl {
public:
   UnixServerSocketImpl(int fd, std::string path, dev_t dev, ino_t ino)
      : _fd(fd), _path(std::move(path)), _dev(dev), _ino(ino) {}
   ~UnixServerSocketImpl() override { Close(); }
   Kind GetKind() const override { return Kind::Unix; }
   int GetNativeHandle() const override { return _fd.load(); }
   std::string GetAddress() const override { return "unix:" + _path; }
   int GetPort() const override { return 0; }
   void Close() override {
      int fd = _fd.exchange(-1);
      if (fd < 0) return;
      struct stat st {};
      if (::lstat(_path.c_str(), &st) == 0 && st.st_dev == _dev && st.st_ino == _ino) ::unlink(_path.c_str());
      ::close(fd);
   }
   std::string ToString() const override { return "UnixServerSocket " + _path; }

private:
   std::atomic<int> _fd;
   std::string _path;
   dev_t _dev;
   ino_t _ino;
};

// True when a socket at addr accepts connections.
bool IsLive(const sockaddr_un& addr) {
   int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) return false;
   bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
   ::close(fd);
   return live;
}

}  // namespace

Ref<TCPServerSocket> CreateTCPServerSocket() { return Ref<TCPServerSocket>(new TcpServerSocketImpl()); }

Ref<ServerSocket> CreateUnixServerSocket(const std::string& path, int flags) {
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   if (path.empty() || path.size() >= sizeof addr.sun_path)
      throw InvalidArgumentException("Invalid Unix socket path '" + path + "'");
   std::memcpy(addr.sun_path, path.data(), path.size());

   struct stat st {};
   if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) throw SystemException(EEXIST, "Cannot listen on unix:" + path + ", not a socket");
      if (IsLive(addr)) throw SystemException(EADDRINUSE, "Cannot listen on unix:" + path + ", a server is using it");
      ::unlink(path.c_str());
   }
   int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) throw SystemException(errno, "Cannot create socket for unix:" + path);
   if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      throw SystemException(err, "Cannot bind unix:" + path);
   }
   if ((flags & kOwnerOnly) && ::chmod(path.c_str(), 0600) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      throw SystemException(err, "Cannot restrict unix:" + path);
   }
   if (::listen(fd, kBacklog) != 0 || ::lstat(path.c_str(), &st) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      throw SystemException(err, "Cannot listen on unix:" + path);
   }
   return Ref<ServerSocket>(new UnixServerSocketImpl(fd, path, st.st_dev, st.st_ino));
}

}  // namespace System
}  // namespace Kelvo
