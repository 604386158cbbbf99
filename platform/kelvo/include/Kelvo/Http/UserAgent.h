// The HTTP client (user agent) of the framework.
//
// A connection spec names where to connect: a TCP host and port, or a Unix
// socket path, each plain or over TLS with a client SSL context
// (Kelvo/Ssl/SSLContext.h; the TCP host name is also the name checked in
// the server's certificate when the context verifies).
//
// A user agent serves calls at once, each on a connection of its own: an
// idle kept-alive connection (the last given back first) or, while fewer
// than its bound are open, a new one. A connection is one descriptor, its
// socket: the calling thread connects, shakes hands, writes and reads on it,
// each wait a poll against the call's deadline. A connection is kept idle
// after its answer unless the server closes it; at most the bound are open,
// idle ones included. The bound is "kelvo/http/maxClientConnections" in the
// configuration (32; 1 to 1024), read when the agent is made, or the one
// CreateHttpUserAgent is given. The connections of every agent of the
// process together stay within the descriptor budget's managerConnections
// (Kelvo/System/DescriptorBudget.h, read whenever a connection is about to
// be opened): at that bound the connection idle longest in any agent is
// closed to make room; with none idle the call waits for a place.
//
// Time: a call waits for a connection at most its time-out (default 60 s);
// once it has one, the exchange on it (connect, handshake, write, read) has
// the whole time-out from then on, so a wait for one of the process's own
// connections never shortens the server's time to answer. A call that got
// no connection in time throws HttpNotSentException "HTTP request to <where>
// not sent: no free connection within <n> us (all <bound> in use); try again
// later" ("(all <m> connections of the process in use)" at the process's
// bound). An exchange that runs out of time closes its connection and throws
// HttpException "HTTP request to <where> timed out after <n> us <step>"
// (connecting, in the TLS handshake, sending the request, reading the
// answer), followed by ", after <m> us waiting for a connection" when the
// call waited for one. A request that failed on a reused connection before
// any answer byte arrived is sent once more on a new one. Answers over
// 64 MiB are refused.
//
// Failures: HttpNotSentException (Kelvo/Http/Types.h) when the request never
// left the process: no connection within the call's time, or no descriptor
// or memory for one (socket, TLS or any other step failing with EMFILE,
// ENFILE, ENOBUFS or ENOMEM: "HTTP request to <where> not sent: cannot open
// a socket: Too many open files; try again later"). Every other failure
// (refused connect, reset, a time-out, TLS, a malformed answer) is an
// HttpException "HTTP request to <where>: <what failed>: <reason>".
//
// Cookies: Set-Cookie answers are stored in the user agent's cookie store
// (by name; Max-Age=0 removes) before the call returns; every request sends
// the store's cookies as they are when it goes out, in one Cookie header.
// All connections of an agent share its store. WithCookieStore makes an
// agent on the same connections (spec, bound, idle ones) with a store of its
// own: a request carries only its own agent's cookies, and an answer's
// cookies go to its own agent's store.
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
   // Throws HttpNotSentException when the request never left the process,
   // HttpException on connection, TLS, time-out or framing failures.
   virtual ClientResponse Send(const ClientRequest& request) = 0;
   virtual Ref<CookieStore> GetCookieStore() const = 0;
   virtual Ref<ConnectionSpec> GetConnectionSpec() const = 0;
   // Calls waiting now for one of the agent's connections, those of the
   // agents sharing them included (0 where the agent does not count them).
   virtual int GetCallsWaitingForConnection() const { return 0; }
   // Closes the idle connections, those of the agents sharing them included;
   // those of calls under way close when their call ends. Later calls
   // connect anew.
   virtual void Close() = 0;
   // An agent on this agent's connections (spec, bound, idle ones) with
   // cookies of its own: cookies, or a new empty store when null.
   virtual Ref<UserAgent> WithCookieStore(const Ref<CookieStore>& cookies) = 0;
};

// A null cookie store gets a new empty one. maxConnections 0 takes the
// configured bound; another value outside 1 to 1024 throws
// InvalidArgumentException, as does a configured bound outside it.
Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies,
                                   int maxConnections = 0);

}  // namespace Http
}  // namespace Kelvo
