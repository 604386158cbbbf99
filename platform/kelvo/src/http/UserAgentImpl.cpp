/*
 * Implements the HTTP client: a user agent sends each request over a bounded pool of connections
 * and keeps cookies across calls. Send builds the message once and takes a connection from the
 * pool, opening it if the slot is empty. It then adds the store's current cookies, runs the
 * exchange, and gives the connection back as reusable only when the answer allows keep-alive and
 * was fully read. A failure on a reused connection before any answer arrived is retried once on a
 * new connection. Finish copies the answer out and feeds Set-Cookie headers back into the store,
 * while the factory functions validate specs, limits and the connection bound.
 */
#include <boost/beast/http/field.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ClientFailure.h"
#include "ConnectionPool.h"
#include "ConnectionSpecImpl.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Service/App.h"

namespace Kelvo {
namespace Http {

namespace http = boost::beast::http;

namespace {

constexpr const char* kMaxConnectionsKey = "kelvo/http/maxClientConnections";
constexpr int kDefaultMaxConnections = 32;
// Bounds for the per-agent connection count, whether it is passed in or read from configuration.
constexpr int kMostMaxConnections = 1024;

class CookieStoreImpl : public CookieStore, public ObjectImpl {
public:
   void Add(const Ref<Cookie>& cookie) override {
      if (!cookie) return;
      std::lock_guard<std::mutex> g(_m);
      // Cookies are keyed by name alone, so a later cookie replaces an earlier one whatever its
      // path.
      _cookies[cookie->GetName()] = cookie;
   }
   bool Get(const std::string& name, Ref<Cookie>& out) const override {
      std::lock_guard<std::mutex> g(_m);
      auto it = _cookies.find(name);
      if (it == _cookies.end()) return false;
      out = it->second;
      return true;
   }
   void Remove(const std::string& name) override {
      std::lock_guard<std::mutex> g(_m);
      _cookies.erase(name);
   }
   std::vector<Ref<Cookie>> GetAll() const override {
      std::lock_guard<std::mutex> g(_m);
      std::vector<Ref<Cookie>> all;
      // std::map returns the cookies sorted by name, which is the order SetCookies sends them in.
      for (const auto& [name, c] : _cookies) all.push_back(c);
      return all;
   }
   std::string ToString() const override { return "CookieStore"; }

private:
   mutable std::mutex _m;
   std::map<std::string, Ref<Cookie>> _cookies;
};

// Reads "name=value; Path=/; Max-Age=0; ..." into a cookie.
Ref<Cookie> ParseSetCookie(const std::string& text) {
   // The first pair is the cookie itself and the later pairs are attributes; only Max-Age and Path
   // are read from them.
   auto parts = ParseCookieHeader(text);
   if (parts.empty()) return nullptr;
   Ref<Cookie> cookie = parts.front();
   for (size_t i = 1; i < parts.size(); ++i) {
      if (HeaderNameEquals(parts[i]->GetName(), "Max-Age")) {
         try {
            // A Max-Age that stoll rejects or that overflows is ignored, and the cookie's max age
            // is left untouched.
            cookie->SetMaxAge(std::stoll(parts[i]->GetValue()));
         } catch (...) {
         }
      } else if (HeaderNameEquals(parts[i]->GetName(), "Path")) {
         cookie->SetPath(parts[i]->GetValue());
      }
   }
   // Secure and HttpOnly carry no '=', so ForEachCookie drops them and the raw text is searched
   // instead.
   if (text.find("; Secure") != std::string::npos || text.find(";Secure") != std::string::npos) cookie->SetSecure(true);
   if (text.find("HttpOnly") != std::string::npos) cookie->SetHttpOnly(true);
   return cookie;
}

int64_t Microseconds(ClientClock::duration duration) {
   return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

class UserAgentImpl : public UserAgent, public ObjectImpl {
public:
   UserAgentImpl(std::shared_ptr<ConnectionPool> pool, Ref<CookieStore> cookies)
      : _pool(std::move(pool)), _cookies(std::move(cookies)) {}

   ClientResponse Send(const ClientRequest& request) override {
      if (request.timeoutUs <= 0) throw InvalidArgumentException("An HTTP call needs a positive time-out");
      // A local copy keeps the pool alive for the whole call.
      const std::shared_ptr<ConnectionPool> pool = _pool;
      ClientMessage message = BuildMessage(request);
      for (bool retry = false;; retry = true) {  // a retry: the request may have reached the server once
         ConnectionPool::Taken taken = Take(*pool, request.timeoutUs, retry);
         // The deadline starts once a connection is in hand, so time spent waiting in the pool is
         // not taken from the exchange.
         const ClientClock::time_point deadline = DeadlineIn(request.timeoutUs);
         PooledConnection& place = *taken.place;
         ClientAnswer answer;
         try {
            // A slot with no connection is opened here, under the same deadline as the exchange.
            if (!place.connection) place.connection = ClientConnection::Open(pool->GetSpec(), deadline);
            // Cookies are set on each attempt, so a retry sends the store as it is at that moment.
            SetCookies(message);
            answer = place.connection->Exchange(message, deadline);
         } catch (const ClientFailure& failure) {
            const bool answerStarted = place.connection && place.connection->AnswerStarted();
            // A failed connection is never given back as reusable.
            pool->GiveBack(std::move(taken.place), false);
            // a kept connection the server closed meanwhile: once more on a new one
            if (taken.reused && !retry && !answerStarted && failure.GetKind() == ClientFailure::Kind::kFailed) continue;
            Throw(failure, request.timeoutUs, taken.waited, retry);
         } catch (...) {
            pool->GiveBack(std::move(taken.place), false);
            throw;
         }
         // Reuse needs both a keep-alive answer and no unread bytes left on the connection.
         const bool keep = answer.keep_alive() && place.connection->HasNothingUnread();
         pool->GiveBack(std::move(taken.place), keep);
         return Finish(std::move(answer));
      }
   }

   Ref<CookieStore> GetCookieStore() const override { return _cookies; }
   Ref<ConnectionSpec> GetConnectionSpec() const override { return _pool->GetSpecRef(); }
   int GetCallsWaitingForConnection() const override { return _pool->GetWaiting(); }
   Ref<UserAgent> WithCookieStore(const Ref<CookieStore>& cookies) override {
      return Ref<UserAgent>(new UserAgentImpl(_pool, cookies ? cookies : CreateCookieStore()));
   }
   void Close() override { _pool->Close(); }
   std::string ToString() const override { return "UserAgent " + _pool->GetSpec().GetDescription(); }

private:
   // A kept connection first, a new one for a retry.
   ConnectionPool::Taken Take(ConnectionPool& pool, int64_t timeoutUs, bool retry) {
      try {
         // The first argument allows a kept connection only on the first attempt.
         return pool.Take(!retry, timeoutUs);
      } catch (const ClientFailure& failure) {
         // A failure to get a connection is reported with zero waited time.
         Throw(failure, timeoutUs, ClientClock::duration::zero(), retry);
      }
   }

   // "Not sent" only for a request that never went out.
   [[noreturn]] void Throw(const ClientFailure& failure, int64_t timeoutUs, ClientClock::duration waited,
                           bool sentBefore) const {
      const std::string target = "HTTP request to " + _pool->GetSpec().GetDescription();
      switch (failure.GetKind()) {
         case ClientFailure::Kind::kNotSent:
            // After a retry, the first attempt may have reached the server, so not-sent falls
            // through to a plain HttpException.
            if (sentBefore) break;
            throw HttpNotSentException(target + " not sent: " + failure.GetDetail() + "; try again later");
         case ClientFailure::Kind::kTimedOut: {
            std::string message =
               target + " timed out after " + std::to_string(timeoutUs) + " us " + failure.GetDetail();
            // The pool wait is added to the message only when there was one.
            if (waited.count() > 0)
               message += ", after " + std::to_string(Microseconds(waited)) + " us waiting for a connection";
            throw HttpException(message);
         }
         case ClientFailure::Kind::kFailed: break;
      }
      throw HttpException(target + ": " + failure.GetDetail());
   }

   ClientMessage BuildMessage(const ClientRequest& request) const {
      ClientMessage message;
      message.method_string(request.method);
      message.target(request.target);
      message.version(11);
      bool hasHost = false;
      for (const auto& [name, value] : request.headers) {
         // insert keeps every header given, duplicates included.
         message.insert(name, value);
         if (HeaderNameEquals(name, "Host")) hasHost = true;
      }
      const ConnectionSpecImpl& spec = _pool->GetSpec();
      // A Unix-socket connection has no host name, so Host falls back to "localhost".
      if (!hasHost) message.set(http::field::host, spec.GetSocketPath().empty() ? spec.GetHost() : "localhost");
      message.body() = request.body;
      // Content-Length is set for any body and for POST or PUT, so an empty POST still sends
      // Content-Length: 0.
      if (!request.body.empty() || request.method == "POST" || request.method == "PUT") message.prepare_payload();
      return message;
   }

   // The store's cookies as they are when the request goes out.
   void SetCookies(ClientMessage& message) const {
      std::string cookieHeader;
      for (const auto& c : _cookies->GetAll()) {
         if (!cookieHeader.empty()) cookieHeader += "; ";
         cookieHeader += c->GetName() + "=" + c->GetValue();
      }
      // Every stored cookie goes out as name=value, joined by "; ". An empty store erases the
      // header, so a retry on the same message does not resend an old one.
      if (!cookieHeader.empty())
         message.set(http::field::cookie, cookieHeader);
      else
         message.erase(http::field::cookie);
   }

   ClientResponse Finish(ClientAnswer answer) {
      ClientResponse response;
      response.status = static_cast<int>(answer.result_int());
      response.reason = std::string(answer.reason());
      for (const auto& field : answer) {
         response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
         if (field.name() == http::field::set_cookie) {
            Ref<Cookie> cookie = ParseSetCookie(std::string(field.value()));
            if (!cookie) continue;
            // Max-Age=0 deletes the stored cookie of that name; any other value adds or replaces
            // it.
            if (cookie->GetMaxAge() == 0)
               _cookies->Remove(cookie->GetName());
            else
               _cookies->Add(cookie);
         }
      }
      response.body = std::move(answer.body());
      return response;
   }

   // Agents made by WithCookieStore share this pool, so Close on any of them closes it for all.
   const std::shared_ptr<ConnectionPool> _pool;  // shared with the agents made by WithCookieStore
   const Ref<CookieStore> _cookies;
};

int ConfiguredMaxConnections() {
   int32_t value = kDefaultMaxConnections;
   // Without an app the default of 32 is used; a configured value outside 1 to 1024 throws.
   if (Service::App* app = Service::GetApp()) value = app->GetConfigRoot()->GetInt(kMaxConnectionsKey, value);
   if (value < 1 || value > kMostMaxConnections)
      throw InvalidArgumentException(std::string(kMaxConnectionsKey) + " must be 1 to " +
                                     std::to_string(kMostMaxConnections) + ", not " + std::to_string(value));
   return value;
}

}  // namespace

Ref<ConnectionSpec> CreateTCPConnectionSpec(const std::string& host, int port, const Ref<Ssl::SSLContext>& ssl,
                                            SocketCallback socketCallback) {
   if (host.empty()) throw InvalidArgumentException("A TCP connection spec needs a host");
   // Port 0 is rejected: a client needs a concrete port.
   if (port <= 0 || port > 65535) throw InvalidArgumentException("Invalid TCP port " + std::to_string(port));
   if (ssl && ssl->IsServer()) throw InvalidArgumentException("A client connection needs a client SSL context");
   return Ref<ConnectionSpec>(new ConnectionSpecImpl(host, port, "", ssl, std::move(socketCallback)));
}

Ref<ConnectionSpec> CreateUnixConnectionSpec(const std::string& path, const Ref<Ssl::SSLContext>& ssl) {
   if (path.empty()) throw InvalidArgumentException("A Unix connection spec needs a path");
   if (ssl && ssl->IsServer()) throw InvalidArgumentException("A client connection needs a client SSL context");
   // A Unix spec has no host, port or socket callback.
   return Ref<ConnectionSpec>(new ConnectionSpecImpl("", 0, path, ssl, nullptr));
}

Ref<CookieStore> CreateCookieStore() { return Ref<CookieStore>(new CookieStoreImpl()); }

Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies,
                                   int maxConnections) {
   Ref<ConnectionSpecImpl> impl(dynamic_cast<ConnectionSpecImpl*>(spec.get()));
   if (!impl) throw InvalidArgumentException("Not a framework connection spec");
   // Zero means the configured bound; any other value must already be 1 to 1024.
   if (maxConnections == 0) maxConnections = ConfiguredMaxConnections();
   if (maxConnections < 1 || maxConnections > kMostMaxConnections)
      throw InvalidArgumentException("A user agent's connection bound must be 1 to " +
                                     std::to_string(kMostMaxConnections) + ", not " + std::to_string(maxConnections));
   // Each call makes its own pool; a null store gets a fresh empty one.
   return Ref<UserAgent>(new UserAgentImpl(std::make_shared<ConnectionPool>(std::move(impl), maxConnections),
                                           cookies ? cookies : CreateCookieStore()));
}

}  // namespace Http
}  // namespace Kelvo
