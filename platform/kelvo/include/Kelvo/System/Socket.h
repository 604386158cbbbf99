// Listening sockets for the framework's servers.
//
// CreateTCPServerSocket gives an unbound socket; Bind(host, port) resolves
// the host name and listens on every address it resolves to (SO_REUSEADDR;
// IPv6 sockets IPv6-only), all on one port: "localhost" mapped to 127.0.0.1
// and ::1 listens on both. Port 0 takes an ephemeral port, the same for every
// address (tried again with another port when one address has it taken);
// GetPort then answers the bound one. An address of a family the host cannot
// use (no IPv6) is skipped; any other failure, or no address at all, throws.
//
// CreateUnixServerSocket(path, flags) binds and listens at path. A file
// already at path is removed only when it is a socket that nothing accepts
// on; a live socket, or any other file, makes the call throw. With the flag
// kOwnerOnly (8) the socket file gets mode 0600. The server socket removes
// its own file (same device and inode) when it is closed.
//
// Failures throw Kelvo::SystemException naming the address.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

class ServerSocket : public virtual Object {
public:
   enum class Kind { Tcp, Unix };
   virtual Kind GetKind() const = 0;
   // First listening descriptor, -1 before Bind or after Close.
   virtual int GetNativeHandle() const = 0;
   // Every listening descriptor (one per bound address), empty before Bind
   // or after Close.
   virtual std::vector<int> GetNativeHandles() const = 0;
   // "127.0.0.1:8080", "[::1]:8080, 127.0.0.1:8080" or "unix:/path".
   virtual std::string GetAddress() const = 0;
   virtual int GetPort() const = 0;
   virtual void Close() = 0;
};

class TCPServerSocket : public ServerSocket {
public:
   virtual void Bind(const std::string& host, int port) = 0;
};

Ref<TCPServerSocket> CreateTCPServerSocket();

enum UnixSocketFlags : int { kOwnerOnly = 8 };
Ref<ServerSocket> CreateUnixServerSocket(const std::string& path, int flags);

// Whether bytes wait in a connected socket's receive queue (its end of
// stream does not count): a client began a request the server has not read.
bool HasUnreadBytes(int fd);

}  // namespace System
}  // namespace Kelvo
