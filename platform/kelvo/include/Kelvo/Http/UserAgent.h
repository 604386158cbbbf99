// The HTTP client (user agent) of the framework.
//
// A connection spec names where to connect: a TCP host and port, or a Unix
// socket path, each plain or over TLS with a client SSL context
// (Kelvo/Ssl/SSLContext.h; the TCP host name is also the name checked in
// the server's certificate when the context verifies).
//
// A user agent keeps one connection open between calls (keep-alive) and
// opens a new one when the server closed it; a request that failed on a
// reused connection before any answer byte arrived is sent once more on a
// new one. Calls on one user agent run one at a time. Each call has a
// time-out covering connect, handshake, write and read (default 60 s); on
// expiry the connection is closed and HttpException "HTTP request to <where>
// timed out after <n> us" is thrown. Answers over 64 MiB are refused.
//
// Cookies: Set-Cookie answers are stored in the user agent's cookie store
// (by name; Max-Age=0 removes); every request sends the store's cookies in
// one Cookie header.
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
   // Closes the kept connection.
   virtual void Close() = 0;
};

// A null cookie store gets a new empty one.
Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies);

}  // namespace Http
}  // namespace Kelvo
