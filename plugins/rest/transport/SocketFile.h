// The file of a Unix-socket listener. A path is taken over only from a socket
// that nothing accepts on any more (a stale one), never from a live socket or
// from another kind of file; at the end a listener removes the file only while
// it is still the one it bound (same device and inode).
#pragma once

#include <sys/types.h>

#include <string>

#include <boost/system/error_code.hpp>

namespace Tovan {
namespace Transport {

enum class SocketPathState {
   absent,     // nothing at the path
   stale,      // a socket that refuses connections
   live,       // a socket that something accepts on
   notSocket,  // another kind of file
   unknown,    // the check itself failed
};

// Looks at path with lstat and, for a socket, a non-blocking connect.
// error holds the errno of a failed check (unknown).
SocketPathState ProbeSocketPath(const std::string& path, int& error);

// Frees path for bind: removes a stale socket, leaves everything else. Fails
// with EADDRINUSE (live socket, another file) or the check's own error, and
// then sets reason to a log line that names the path.
boost::system::error_code ClaimSocketPath(const std::string& path, std::string& reason);

struct SocketFileId {
   dev_t dev = 0;
   ino_t ino = 0;
   bool known = false;
};

// The identity of the file at path now (read right after bind).
SocketFileId IdentifySocketFile(const std::string& path);

// Removes path when it is still the socket file id names; true when removed.
bool RemoveOwnSocketFile(const std::string& path, const SocketFileId& id);

}  // namespace Transport
}  // namespace Tovan
