// The HTTP client (user agent) of the framework.
//
// A connection spec names where to connect: a TCP host and port, or a Unix
// socket path, each plain or over TLS with a client SSL context
// (Kelvo/Ssl/SSLContext.h; the TCP host name is also the name checked in
// the server's certificate when the context verifies).
//
// A user agent serves calls at once, each on a connection of its own: an
// idle kept-alive connection (the last given back first) or, while fewer
// than its bound are open, a new one. A call that finds all of them in use
// waits for one within its own time-out, then throws HttpException "HTTP
// request to <where> timed out after <n> us waiting for a connection (all
// <bound> in use)"; one that got a connection only after waiting and then
// runs out of time says so too: "HTTP request to <where> timed out after
// <n> us, <m> us of it waiting for a connection (all <bound> in use)". A connection is kept idle after its answer unless the
// server closes it; at most the bound are open, idle ones included. The
// bound is "kelvo/http/maxClientConnections" in the configuration (32; 1 to
// 1024), read when the agent is made, or the one CreateHttpUserAgent is
// given. A request that failed on a reused connection before any answer
// byte arrived is sent once more on a new one. Each call has a time-out
// covering the wait for a connection, connect, handshake, write and read
// (default 60 s); on expiry the connection is closed and HttpException
// "HTTP request to <where> timed out after <n> us" is thrown. Answers over
// 64 MiB are refused.
//
// Cookies: Set-Cookie answers are stored in the user agent's cookie store
// (by name; Max-Age=0 removes) before the call returns; every request sends
// the store's cookies as they are when it goes out, in one Cookie header.
// All connections of an agent share its store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Http/Types.h"
#include "Kelvo/Object.h"
#include "Kelvo/Ssl/SSLContext.h"

namespace Kelvo {
namespace Http {

class ConnectionSpec : public virtual Object {
public:
   virtual const std::string& GetHost() const = 0;
   virtual int GetPort() const = 0;
   // Non-empty for a Unix socket spec.
   virtual const std::string& GetSocketPath() const = 0;
   virtual Ref<Ssl::SSLContext> GetSslContext() const = 0;
   // "http://127.0.0.1:8080", "https://...", "unix:/path".
   virtual std::string GetDescription() const = 0;
};

// Called with the native descriptor of each new connection, before it is used.
using SocketCallback = std::function<void(int fd)>;

Ref<ConnectionSpec> CreateTCPConnectionSpec(const std::string& host, int port, const Ref<Ssl::SSLContext>& ssl,
                                            SocketCallback socketCallback);
Ref<ConnectionSpec> CreateUnixConnectionSpec(const std::string& path, const Ref<Ssl::SSLContext>& ssl);

class CookieStore : public virtual Object {
public:
   // Replaces a cookie of the same name.
   virtual void Add(const Ref<Cookie>& cookie) = 0;
   virtual bool Get(const std::string& name, Ref<Cookie>& out) const = 0;
   virtual void Remove(const std::string& name) = 0;
   virtual std::vector<Ref<Cookie>> GetAll() const = 0;
};

Ref<CookieStore> CreateCookieStore();

struct ClientRequest {
   std::string method = "GET";
   std::string target = "/";
   HeaderList headers;
   std::string body;
   int64_t timeoutUs = 60'000'000;
};

struct ClientResponse {
   int status = 0;
   std::string reason;
   HeaderList headers;
   std::string body;
   bool GetHeader(const std::string& name, std::string& out) const { return FindHeader(headers, name, out); }
};

class UserAgent : public virtual Object {
public:
   // Throws HttpException on connection, TLS, time-out or framing failures.
   virtual ClientResponse Send(const ClientRequest& request) = 0;
   virtual Ref<CookieStore> GetCookieStore() const = 0;
   virtual Ref<ConnectionSpec> GetConnectionSpec() const = 0;
   // Calls waiting now for one of the agent's connections (0 where the
   // agent does not count them).
   virtual int GetCallsWaitingForConnection() const { return 0; }
   // Closes the idle connections; those of calls under way close when their
   // call ends. Later calls connect anew.
   virtual void Close() = 0;
};

// A null cookie store gets a new empty one. maxConnections 0 takes the
// configured bound; another value outside 1 to 1024 throws
// InvalidArgumentException, as does a configured bound outside it.
Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies,
                                   int maxConnections = 0);

}  // namespace Http
}  // namespace Kelvo
