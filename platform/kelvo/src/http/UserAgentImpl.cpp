#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Service/App.h"

namespace Kelvo {
namespace Http {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;
constexpr const char* kMaxConnectionsKey = "kelvo/http/maxClientConnections";
constexpr int kDefaultMaxConnections = 32;
constexpr int kMostMaxConnections = 1024;

class ConnectionSpecImpl : public ConnectionSpec, public ObjectImpl {
public:
   ConnectionSpecImpl(std::string host, int port, std::string path, Ref<Ssl::SSLContext> ssl, SocketCallback cb)
      : _host(std::move(host)), _port(port), _path(std::move(path)), _ssl(std::move(ssl)), _callback(std::move(cb)) {}
   const std::string& GetHost() const override { return _host; }
   int GetPort() const override { return _port; }
   const std::string& GetSocketPath() const override { return _path; }
   Ref<Ssl::SSLContext> GetSslContext() const override { return _ssl; }
   const SocketCallback& GetCallback() const { return _callback; }
   std::string GetDescription() const override {
      if (!_path.empty()) return std::string(_ssl ? "unix+tls:" : "unix:") + _path;
      return std::string(_ssl ? "https://" : "http://") + _host + ":" + std::to_string(_port);
   }
   std::string ToString() const override { return "ConnectionSpec " + GetDescription(); }

private:
   std::string _host;
   int _port;
   std::string _path;
   Ref<Ssl::SSLContext> _ssl;
   SocketCallback _callback;
};

class CookieStoreImpl : public CookieStore, public ObjectImpl {
public:
   void Add(const Ref<Cookie>& cookie) override {
      if (!cookie) return;
      std::lock_guard<std::mutex> g(_m);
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
   auto parts = ParseCookieHeader(text);
   if (parts.empty()) return nullptr;
   Ref<Cookie> cookie = parts.front();
   for (size_t i = 1; i < parts.size(); ++i) {
      if (HeaderNameEquals(parts[i]->GetName(), "Max-Age")) {
         try {
            cookie->SetMaxAge(std::stoll(parts[i]->GetValue()));
         } catch (...) {
         }
      } else if (HeaderNameEquals(parts[i]->GetName(), "Path")) {
         cookie->SetPath(parts[i]->GetValue());
      }
   }
   if (text.find("; Secure") != std::string::npos || text.find(";Secure") != std::string::npos) cookie->SetSecure(true);
   if (text.find("HttpOnly") != std::string::npos) cookie->SetHttpOnly(true);
   return cookie;
}

struct Outcome {
   boost::system::error_code ec;
   bool answerStarted = false;
};

class ClientConnection {
public:
   virtual ~ClientConnection() = default;
   // Writes the request and reads the answer; the caller runs the context.
   virtual void Start(const http::request<http::string_body>& request, Outcome& outcome, bool& done) = 0;
   virtual http::response<http::string_body> TakeAnswer() = 0;
   virtual void Close() = 0;
};

template <class Stream>
class StreamConnection : public ClientConnection {
public:
   template <class... A>
   explicit StreamConnection(A&&... a) : _stream(std::forward<A>(a)...) {}
   Stream& GetStream() { return _stream; }

   void Start(const http::request<http::string_body>& request, Outcome& outcome, bool& done) override {
      _parser.emplace();
      _parser->body_limit(kMaxAnswerBytes);
      size_t before = _buffer.size();
      http::async_write(_stream, request, [this, &outcome, &done, before](const boost::system::error_code& ec, size_t) {
         if (ec) {
            outcome.ec = ec;
            done = true;
            return;
         }
         http::async_read(_stream, _buffer, *_parser,
                          [this, &outcome, &done, before](const boost::system::error_code& e, size_t n) {
                             outcome.ec = e;
                             outcome.answerStarted = n > 0 || _buffer.size() > before;
                             done = true;
                          });
      });
   }
   http::response<http::string_body> TakeAnswer() override {
      auto answer = _parser->release();
      _parser.reset();
      return answer;
   }
   void Close() override {
      boost::system::error_code ignored;
      boost::beast::get_lowest_layer(_stream).close(ignored);
   }

private:
   Stream _stream;
   boost::beast::flat_buffer _buffer;
   std::optional<http::response_parser<http::string_body>> _parser;
};

// A call's time: its deadline, and how long it waited for a connection
// while all of the agent's were in use.
struct CallTime {
   Clock::time_point deadline;
   int64_t timeoutUs = 0;
   Clock::duration waitedForConnection{0};
};

// One connection of a user agent with the context its calls run on; a call
// holds it alone from taking it to giving it back.
struct Link {
   asio::io_context io{1};
   std::unique_ptr<ClientConnection> connection;
   uint64_t epoch = 0;  // the agent's Close count when it was opened
};

class UserAgentImpl : public UserAgent, public ObjectImpl {
public:
   UserAgentImpl(Ref<ConnectionSpecImpl> spec, Ref<CookieStore> cookies, int maxConnections)
      : _spec(std::move(spec)), _cookies(std::move(cookies)), _max(maxConnections) {}
   ~UserAgentImpl() override { Close(); }

   ClientResponse Send(const ClientRequest& request) override {
      if (request.timeoutUs <= 0) throw InvalidArgumentException("An HTTP call needs a positive time-out");
      CallTime call{Clock::now() + std::chrono::microseconds(request.timeoutUs), request.timeoutUs};
      http::request<http::string_body> message = BuildMessage(request);
      for (int attempt = 0;; ++attempt) {
         bool reused = false;
         std::unique_ptr<Link> link = Take(call, attempt == 0, reused);
         SetCookies(message);
         Outcome outcome;
         bool done = false;
         link->connection->Start(message, outcome, done);
         try {
            Run(*link, call, done);
         } catch (...) {
            GiveBack(std::move(link), false);
            throw;
         }
         if (!outcome.ec) {
            http::response<http::string_body> answer = link->connection->TakeAnswer();
            bool keep = answer.keep_alive();
            ClientResponse response = Finish(std::move(answer));
            GiveBack(std::move(link), keep);
            return response;
         }
         GiveBack(std::move(link), false);
         if (reused && !outcome.answerStarted && attempt == 0) continue;
         throw HttpException("HTTP request to " + _spec->GetDescription() + " failed: " + outcome.ec.message());
      }
   }

   Ref<CookieStore> GetCookieStore() const override { return _cookies; }
   Ref<ConnectionSpec> GetConnectionSpec() const override { return _spec; }
   int GetCallsWaitingForConnection() const override {
      std::lock_guard<std::mutex> g(_m);
      return _waiting;
   }
   void Close() override {
      std::vector<std::unique_ptr<Link>> idle;
      {
         std::lock_guard<std::mutex> g(_m);
         ++_epoch;
         idle.swap(_idle);
         _open -= static_cast<int>(idle.size());
      }
      _freed.notify_all();
      for (auto& link : idle) Drop(*link);
   }
   std::string ToString() const override { return "UserAgent " + _spec->GetDescription(); }

private:
   // A kept idle connection (reused set), or a new one once fewer than the
   // bound are open; waits for one until the deadline. A retry (idle false)
   // takes a new connection, closing an idle one when the bound is reached.
   std::unique_ptr<Link> Take(CallTime& call, bool idle, bool& reused) {
      std::unique_ptr<Link> stale;
      uint64_t epoch = 0;
      {
         std::unique_lock<std::mutex> g(_m);
         for (;;) {
            if (idle && !_idle.empty()) {
               std::unique_ptr<Link> link = std::move(_idle.back());
               _idle.pop_back();
               reused = true;
               return link;
            }
            if (_open < _max) {
               ++_open;
               break;
            }
            if (!idle && !_idle.empty()) {
               stale = std::move(_idle.front());
               _idle.erase(_idle.begin());
               break;
            }
            const Clock::time_point waitFrom = Clock::now();
            ++_waiting;
            const std::cv_status waited = _freed.wait_until(g, call.deadline);
            --_waiting;
            call.waitedForConnection += Clock::now() - waitFrom;
            if (waited == std::cv_status::timeout && Clock::now() >= call.deadline)
               throw HttpException("HTTP request to " + _spec->GetDescription() + " timed out after " +
                                   std::to_string(call.timeoutUs) + " us " + WaitedForConnection());
         }
         epoch = _epoch;
      }
      if (stale) Drop(*stale);
      auto link = std::make_unique<Link>();
      link->epoch = epoch;
      try {
         Connect(*link, call);
      } catch (...) {
         GiveBack(std::move(link), false);
         throw;
      }
      return link;
   }

   // Keeps the connection for later calls unless it is closed, or was opened
   // before the last Close; frees its place either way.
   void GiveBack(std::unique_ptr<Link> link, bool keep) {
      keep = keep && link->connection;
      {
         std::lock_guard<std::mutex> g(_m);
         if (keep && link->epoch == _epoch) {
            _idle.push_back(std::move(link));
         } else {
            --_open;
         }
      }
      _freed.notify_one();
      if (link) Drop(*link);
   }

   http::request<http::string_body> BuildMessage(const ClientRequest& request) const {
      http::request<http::string_body> message;
      message.method_string(request.method);
      message.target(request.target);
      message.version(11);
      bool hasHost = false;
      for (const auto& [name, value] : request.headers) {
         message.insert(name, value);
         if (HeaderNameEquals(name, "Host")) hasHost = true;
      }
      if (!hasHost) message.set(http::field::host, _spec->GetSocketPath().empty() ? _spec->GetHost() : "localhost");
      message.body() = request.body;
      if (!request.body.empty() || request.method == "POST" || request.method == "PUT") message.prepare_payload();
      return message;
   }

   // The store's cookies as they are when the request goes out.
   void SetCookies(http::request<http::string_body>& message) const {
      std::string cookieHeader;
      for (const auto& c : _cookies->GetAll()) {
         if (!cookieHeader.empty()) cookieHeader += "; ";
         cookieHeader += c->GetName() + "=" + c->GetValue();
      }
      if (!cookieHeader.empty()) message.set(http::field::cookie, cookieHeader);
      else message.erase(http::field::cookie);
   }

   ClientResponse Finish(http::response<http::string_body> answer) {
      ClientResponse response;
      response.status = static_cast<int>(answer.result_int());
      response.reason = std::string(answer.reason());
      for (const auto& field : answer) {
         response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
         if (field.name() == http::field::set_cookie) {
            Ref<Cookie> cookie = ParseSetCookie(std::string(field.value()));
            if (!cookie) continue;
            if (cookie->GetMaxAge() == 0) _cookies->Remove(cookie->GetName());
            else _cookies->Add(cookie);
         }
      }
      response.body = std::move(answer.body());
      return response;
   }

   // Runs the link's context until done or the deadline; on expiry closes and throws.
   void Run(Link& link, CallTime& call, bool& done) {
      link.io.restart();
      while (!done && Clock::now() < call.deadline) link.io.run_one_until(call.deadline);
      if (done) return;
      Drop(link);
      std::string message =
         "HTTP request to " + _spec->GetDescription() + " timed out after " + std::to_string(call.timeoutUs) + " us";
      // a call that got its connection late says where its time went
      if (call.waitedForConnection.count() > 0) {
         const auto waitedUs = std::chrono::duration_cast<std::chrono::microseconds>(call.waitedForConnection);
         message += ", " + std::to_string(waitedUs.count()) + " us of it " + WaitedForConnection();
      }
      throw HttpException(message);
   }

   template <class Socket>
   void RunConnect(Link& link, Socket& socket, CallTime& call, bool& done) {
      try {
         Run(link, call, done);
      } catch (...) {
         boost::system::error_code ignored;
         socket.close(ignored);
         link.io.restart();
         link.io.poll();
         throw;
      }
   }

   void Connect(Link& link, CallTime& call) {
      boost::system::error_code error;
      bool done = false;
      Ref<Ssl::SSLContext> ssl = _spec->GetSslContext();
      if (_spec->GetSocketPath().empty()) {
         asio::ip::tcp::resolver resolver(link.io);
         auto endpoints = resolver.resolve(_spec->GetHost(), std::to_string(_spec->GetPort()), error);
         if (error) Fail("cannot resolve the host", error);
         asio::ip::tcp::socket socket(link.io);
         // A connect that cannot open its socket (no descriptor left) says so;
         // the connect over the endpoints would report it as cancelled.
         if (!endpoints.empty()) socket.open(endpoints.begin()->endpoint().protocol(), error);
         if (error) Fail("cannot open a socket", error);
         asio::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const auto&) {
            error = e;
            done = true;
         });
         RunConnect(link, socket, call, done);
         if (error) Fail("cannot connect", error);
         socket.set_option(asio::ip::tcp::no_delay(true), error);
         if (_spec->GetCallback()) _spec->GetCallback()(socket.native_handle());
         if (ssl) Handshake<asio::ip::tcp::socket>(link, std::move(socket), *ssl, call);
         else link.connection = std::make_unique<StreamConnection<asio::ip::tcp::socket>>(std::move(socket));
      } else {
         asio::local::stream_protocol::socket socket(link.io);
         socket.async_connect(asio::local::stream_protocol::endpoint(_spec->GetSocketPath()),
                              [&](const boost::system::error_code& e) {
                                 error = e;
                                 done = true;
                              });
         RunConnect(link, socket, call, done);
         if (error) Fail("cannot connect", error);
         if (_spec->GetCallback()) _spec->GetCallback()(socket.native_handle());
         if (ssl) Handshake<asio::local::stream_protocol::socket>(link, std::move(socket), *ssl, call);
         else
            link.connection = std::make_unique<StreamConnection<asio::local::stream_protocol::socket>>(std::move(socket));
      }
   }

   template <class Socket>
   void Handshake(Link& link, Socket socket, Ssl::SSLContext& context, CallTime& call) {
      using Stream = asio::ssl::stream<Socket>;
      SSL_CTX* native = static_cast<SSL_CTX*>(context.GetNativeHandle());
      SSL_CTX_up_ref(native);
      asio::ssl::context wrapper(native);
      auto connection = std::make_unique<StreamConnection<Stream>>(std::move(socket), wrapper);
      SSL* ssl = connection->GetStream().native_handle();
      const std::string& host = _spec->GetHost();
      if (_spec->GetSocketPath().empty()) {
         boost::system::error_code ec;
         asio::ip::make_address(host, ec);
         bool isIp = !ec;
         if (!isIp) SSL_set_tlsext_host_name(ssl, host.c_str());
         if (SSL_CTX_get_verify_mode(native) & SSL_VERIFY_PEER) {
            int ok = isIp ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                          : SSL_set1_host(ssl, host.c_str());
            if (ok != 1) throw HttpException("Cannot check the server name '" + host + "'");
         }
      }
      boost::system::error_code error;
      bool done = false;
      connection->GetStream().async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
         error = e;
         done = true;
      });
      link.connection = std::move(connection);
      Run(link, call, done);
      if (error) {
         Drop(link);
         Fail("TLS handshake failed", error);
      }
   }

   std::string WaitedForConnection() const {
      return "waiting for a connection (all " + std::to_string(_max) + " in use)";
   }

   [[noreturn]] void Fail(const char* what, const boost::system::error_code& ec) {
      throw HttpException("HTTP request to " + _spec->GetDescription() + ": " + what + ": " + ec.message());
   }

   // Closes the link's connection and runs what its close completed.
   static void Drop(Link& link) {
      if (!link.connection) return;
      link.connection->Close();
      link.io.restart();
      link.io.poll();
      link.connection.reset();
   }

   const Ref<ConnectionSpecImpl> _spec;
   const Ref<CookieStore> _cookies;
   const int _max;
   mutable std::mutex _m;
   std::condition_variable _freed;
   int _waiting = 0;  // calls in Take waiting for a connection
   std::vector<std::unique_ptr<Link>> _idle;  // the last given back at the end
   int _open = 0;                             // idle, in use or being opened
   uint64_t _epoch = 0;
};

int ConfiguredMaxConnections() {
   int32_t value = kDefaultMaxConnections;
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
   if (port <= 0 || port > 65535) throw InvalidArgumentException("Invalid TCP port " + std::to_string(port));
   if (ssl && ssl->IsServer()) throw InvalidArgumentException("A client connection needs a client SSL context");
   return Ref<ConnectionSpec>(new ConnectionSpecImpl(host, port, "", ssl, std::move(socketCallback)));
}

Ref<ConnectionSpec> CreateUnixConnectionSpec(const std::string& path, const Ref<Ssl::SSLContext>& ssl) {
   if (path.empty()) throw InvalidArgumentException("A Unix connection spec needs a path");
   if (ssl && ssl->IsServer()) throw InvalidArgumentException("A client connection needs a client SSL context");
   return Ref<ConnectionSpec>(new ConnectionSpecImpl("", 0, path, ssl, nullptr));
}

Ref<CookieStore> CreateCookieStore() { return Ref<CookieStore>(new CookieStoreImpl()); }

Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies,
                                    int maxConnections) {
   Ref<ConnectionSpecImpl> impl(dynamic_cast<ConnectionSpecImpl*>(spec.get()));
   if (!impl) throw InvalidArgumentException("Not a framework connection spec");
   if (maxConnections == 0) maxConnections = ConfiguredMaxConnections();
   if (maxConnections < 1 || maxConnections > kMostMaxConnections)
      throw InvalidArgumentException("A user agent's connection bound must be 1 to " +
                                     std::to_string(kMostMaxConnections) + ", not " + std::to_string(maxConnections));
   return Ref<UserAgent>(new UserAgentImpl(impl, cookies ? cookies : CreateCookieStore(), maxConnections));
}

}  // namespace Http
}  // namespace Kelvo
