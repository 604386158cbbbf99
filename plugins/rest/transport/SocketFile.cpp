/*
 * Decides what may be done with a Unix-socket path over a listener's life. ClaimSocketPath runs
 * before bind and removes only a socket that refuses connections; IdentifySocketFile records the
 * bound file's device and inode; RemoveOwnSocketFile later unlinks the path only while it still
 * has that identity. Empty and abstract paths have no file, so all three leave them alone.
 */
#include "transport/SocketFile.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tovan {
namespace Transport {

namespace {

// A path of the abstract namespace (leading NUL) has no file.
bool HasFile(const std::string& path) { return !path.empty() && path[0] != '\0'; }

boost::system::error_code SystemError(int e) { return {e, boost::system::system_category()}; }

}  // namespace

SocketPathState ProbeSocketPath(const std::string& path, int& error) {
   error = 0;
   struct stat st;
   // lstat does not follow links, so a symbolic link, even one to a socket, counts as notSocket.
   if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return SocketPathState::absent;
      error = errno;
      return SocketPathState::unknown;
   }
   if (!S_ISSOCK(st.st_mode)) return SocketPathState::notSocket;
   sockaddr_un addr{};
   // The path and its terminating NUL must fit sun_path; the zeroed addr supplies the NUL.
   if (path.size() >= sizeof addr.sun_path) {
      error = ENAMETOOLONG;
      return SocketPathState::unknown;
   }
   addr.sun_family = AF_UNIX;
   std::memcpy(addr.sun_path, path.data(), path.size());
   int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      error = errno;
      return SocketPathState::unknown;
   }
   // Non-blocking: a listener whose backlog is full answers EAGAIN, not a wait.
   int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
   // errno is read before close, which could change it.
   int e = rc == 0 ? 0 : errno;
   ::close(fd);
   // A connect that succeeds or is pending shows a listener; ECONNREFUSED means a socket file with
   // no listener, and ENOENT means the file went away after lstat.
   if (rc == 0 || e == EAGAIN || e == EINPROGRESS) return SocketPathState::live;
   if (e == ECONNREFUSED) return SocketPathState::stale;
   if (e == ENOENT) return SocketPathState::absent;
   error = e;
   return SocketPathState::unknown;
}

boost::system::error_code ClaimSocketPath(const std::string& path, std::string& reason) {
   if (!HasFile(path)) return {};
   int error = 0;
   switch (ProbeSocketPath(path, error)) {
      case SocketPathState::absent:
         return {};
      case SocketPathState::stale:
         // An ENOENT from unlink means the file is already gone, which frees the path just as
         // well.
         if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            int e = errno;
            reason = "Cannot remove stale socket " + path + ": " + std::strerror(e);
            return SystemError(e);
         }
         return {};
      case SocketPathState::live:
         reason = "Socket " + path + " is in use by another process; it is left alone";
         return SystemError(EADDRINUSE);
      case SocketPathState::notSocket:
         reason = "Path " + path + " exists and is not a socket; it is left alone";
         return SystemError(EADDRINUSE);
      case SocketPathState::unknown:
         break;
   }
   reason = "Cannot check socket " + path + ": " + std::strerror(error) + "; it is left alone";
   return SystemError(error);
}

SocketFileId IdentifySocketFile(const std::string& path) {
   SocketFileId id;
   struct stat st;
   if (HasFile(path) && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      id.known = true;
   }
   return id;
}

// A file made at path by a later bind has a new inode, so it is not removed.
bool RemoveOwnSocketFile(const std::string& path, const SocketFileId& id) {
   if (!id.known || !HasFile(path)) return false;
   SocketFileId now = IdentifySocketFile(path);
   if (!now.known || now.dev != id.dev || now.ino != id.ino) return false;
   return ::unlink(path.c_str()) == 0;
}

}  // namespace Transport
}  // namespace Tovan
