/*
 * Creates listening server sockets for TCP and Unix-domain paths. A TCP socket resolves its host
 * to every distinct IPv4 and IPv6 address and listens on each with its own descriptor, all on one
 * port. With port 0, the first bind picks the port and the remaining addresses follow it. A Unix
 * socket replaces a stale socket file at its path and can be limited to its owner. On Close it
 * removes the file only if the file is still the one it created.
 */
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
#include <mutex>
#include <vector>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace System {

namespace {

constexpr int kBacklog = SOMAXCONN;

// Text of a socket address: "127.0.0.1:80" or "[::1]:80".
std::string AddressText(const sockaddr_storage& address, int& port) {
   char text[INET6_ADDRSTRLEN] = "";
   // Any family other than AF_INET is read as IPv6; port is also set as a side output.
   if (address.ss_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
      return std::string(text) + ":" + std::to_string(port);
   }
   auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
   ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
   port = ntohs(in6->sin6_port);
   return "[" + std::string(text) + "]:" + std::to_string(port);
}

void SetPort(sockaddr_storage& address, int port) {
   if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = htons(uint16_t(port));
   else reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(uint16_t(port));
}

// The distinct addresses host resolves to, in resolver order.
std::vector<sockaddr_storage> ResolveListenAddresses(const std::string& host, int port) {
   addrinfo hints{};
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   // AI_PASSIVE with an empty host yields the wildcard addresses used for listening.
   hints.ai_flags = AI_PASSIVE;
   addrinfo* list = nullptr;
   std::string service = std::to_string(port);
   int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
   // Every resolver failure is reported with EINVAL.
   if (rc != 0) throw SystemException(EINVAL, "Cannot resolve '" + host + "': " + gai_strerror(rc));
   std::vector<sockaddr_storage> addresses;
   for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage a{};
      std::memcpy(&a, ai->ai_addr, ai->ai_addrlen);
      bool seen = false;
      // Duplicates are found by comparing the whole zero-filled storage, so an address reported
      // twice is listened on once.
      for (const sockaddr_storage& b : addresses) seen = seen || std::memcmp(&a, &b, sizeof a) == 0;
      if (!seen) addresses.push_back(a);
   }
   ::freeaddrinfo(list);
   return addresses;
}

// Errors that say the host has no use for an address family.
bool IsFamilyUnusable(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT; }

class TcpServerSocketImpl : public TCPServerSocket, public ObjectImpl {
public:
   ~TcpServerSocketImpl() override { Close(); }
   Kind GetKind() const override { return Kind::Tcp; }
   int GetNativeHandle() const override {
      std::lock_guard<std::mutex> g(_m);
      return _fds.empty() ? -1 : _fds.front();
   }
   std::vector<int> GetNativeHandles() const override {
      std::lock_guard<std::mutex> g(_m);
      return _fds;
   }
   std::string GetAddress() const override {
      std::lock_guard<std::mutex> g(_m);
      return _address;
   }
   int GetPort() const override {
      std::lock_guard<std::mutex> g(_m);
      return _port;
   }
   void Close() override {
      std::vector<int> fds;
      {
         std::lock_guard<std::mutex> g(_m);
         // Descriptors are swapped out under the lock and closed outside it; a second Close finds
         // none.
         fds.swap(_fds);
      }
      for (int fd : fds) ::close(fd);
   }

   void Bind(const std::string& host, int port) override {
      if (port < 0 || port > 65535) throw InvalidArgumentException("Invalid TCP port " + std::to_string(port));
      // Rebinding needs Close first.
      if (GetNativeHandle() >= 0) throw InvalidStateException("The server socket is already bound");
      std::vector<sockaddr_storage> addresses = ResolveListenAddresses(host, port);
      if (addresses.empty()) throw SystemException(EADDRNOTAVAIL, "Cannot listen on " + host + ":" + std::to_string(port) + ": no address");
      // An ephemeral port taken on another address by someone else: try a new one.
      constexpr int kEphemeralTries = 8;
      for (int attempt = 1;; ++attempt) {
         try {
            ListenOnAll(host, port, addresses);
            return;
         } catch (const SystemException& e) {
            // Only port 0 is retried, because the chosen ephemeral port may already be in use on a
            // later address. There are up to 8 attempts, and each starts from port 0 again.
            if (port != 0 || e.GetErrorCode() != EADDRINUSE || attempt == kEphemeralTries) throw;
         }
      }
   }

   std::string ToString() const override { return "TCPServerSocket " + GetAddress(); }

private:
   // addresses is taken by value, so ports written into it do not carry over to the next attempt
   // in Bind.
   void ListenOnAll(const std::string& host, int port, std::vector<sockaddr_storage> addresses) {
      std::vector<int> fds;
      std::string text;
      int boundPort = port;
      auto fail = [&](int err, const std::string& what) {
         for (int fd : fds) ::close(fd);
         throw SystemException(err, what);
      };
      int lastErr = EADDRNOTAVAIL;
      for (sockaddr_storage& address : addresses) {
         if (boundPort != 0) SetPort(address, boundPort);
         int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
         if (fd < 0) {
            lastErr = errno;
            // An address family the host lacks is skipped rather than failing the whole bind.
            if (IsFamilyUnusable(lastErr)) continue;
            // fail closes every descriptor opened so far before it throws.
            fail(lastErr, "Cannot create a socket for " + host + ":" + std::to_string(port));
         }
         int on = 1;
         ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
         // IPV6_V6ONLY keeps the IPv6 socket off IPv4, so the separate IPv4 wildcard can bind the
         // same port.
         if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
         socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
         if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, kBacklog) != 0) {
            lastErr = errno;
            ::close(fd);
            int ignored = 0;
            if (IsFamilyUnusable(lastErr)) continue;
            fail(lastErr, "Cannot listen on " + AddressText(address, ignored) + " (" + host + ")");
         }
         sockaddr_storage bound{};
         socklen_t len = sizeof bound;
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
         fds.push_back(fd);
         // AddressText also updates boundPort from the bound address, which fixes the port for the
         // remaining addresses.
         text += (text.empty() ? "" : ", ") + AddressText(bound, boundPort);
      }
      // This is reached only when every address was skipped as unusable; lastErr names the last
      // reason.
      if (fds.empty()) throw SystemException(lastErr, "Cannot listen on " + host + ":" + std::to_string(port));
      std::lock_guard<std::mutex> g(_m);
      // State is published only after all addresses listen, so readers see either no descriptors
      // or the full set.
      _fds = std::move(fds);
      _address = std::move(text);
      _port = boundPort;
   }

   mutable std::mutex _m;
   std::vector<int> _fds;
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
   std::vector<int> GetNativeHandles() const override {
      int fd = _fd.load();
      return fd < 0 ? std::vector<int>() : std::vector<int>{fd};
   }
   std::string GetAddress() const override { return "unix:" + _path; }
   int GetPort() const override { return 0; }
   void Close() override {
      // exchange lets only one caller close, even if Close runs concurrently or again from the
      // destructor.
      int fd = _fd.exchange(-1);
      if (fd < 0) return;
      struct stat st {};
      // The file is unlinked only if it is still the socket this object made, matched by device
      // and inode, so a path another server has taken over is left alone.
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
   // Besides a successful connect, only EAGAIN counts as live; any other error, such as a refused
   // connection to a stale file, means no server is there.
   bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
   ::close(fd);
   return live;
}

}  // namespace

Ref<TCPServerSocket> CreateTCPServerSocket() { return Ref<TCPServerSocket>(new TcpServerSocketImpl()); }

Ref<ServerSocket> CreateUnixServerSocket(const std::string& path, int flags) {
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   // The path must leave room for the terminating NUL in sun_path; addr was zero-filled, so that
   // NUL is already there.
   if (path.empty() || path.size() >= sizeof addr.sun_path)
      throw InvalidArgumentException("Invalid Unix socket path '" + path + "'");
   std::memcpy(addr.sun_path, path.data(), path.size());

   struct stat st {};
   if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) throw SystemException(EEXIST, "Cannot listen on unix:" + path + ", not a socket");
      // An existing socket file is removed only when no server answers on it; any other file type
      // stops with EEXIST.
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
   // Permissions are narrowed before listen, so no connection is accepted while the socket is
   // still open to others.
   if ((flags & kOwnerOnly) && ::chmod(path.c_str(), 0600) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      throw SystemException(err, "Cannot restrict unix:" + path);
   }
   // The lstat after listen records the device and inode that Close later checks.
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
