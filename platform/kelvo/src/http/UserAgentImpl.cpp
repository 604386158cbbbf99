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
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/UserAgent.h"

namespace Kelvo {
namespace Http {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;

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

class UserAgentImpl : public UserAgent, public ObjectImpl {
public:
   UserAgentImpl(Ref<ConnectionSpecImpl> spec, Ref<CookieStore> cookies)
      : _spec(std::move(spec)), _cookies(std::move(cookies)) {}
   ~UserAgentImpl() override { Close(); }

   ClientResponse Send(const ClientRequest& request) override {
      if (request.timeoutUs <= 0) throw InvalidArgumentException("An HTTP call needs a positive time-out");
      std::lock_guard<std::mutex> g(_m);
      Clock::time_point deadline = Clock::now() + std::chrono::microseconds(request.timeoutUs);
      http::request<http::string_body> message = BuildMessage(request);
      for (int attempt = 0;; ++attempt) {
         bool reused = _connection != nullptr;
         if (!_connection) Connect(deadline, request.timeoutUs);
         Outcome outcome;
         bool done = false;
         _connection->Start(message, outcome, done);
         Run(deadline, done, request.timeoutUs);
         if (!outcome.ec) return Finish(_connection->TakeAnswer());
         DropConnection();
         if (reused && !outcome.answerStarted && attempt == 0) continue;
         throw HttpException("HTTP request to " + _spec->GetDescription() + " failed: " + outcome.ec.message());
      }
   }

   Ref<CookieStore> GetCookieStore() const override { return _cookies; }
   Ref<ConnectionSpec> GetConnectionSpec() const override { return _spec; }
   void Close() override {
      std::lock_guard<std::mutex> g(_m);
      DropConnection();
   }
   std::string ToString() const override { return "UserAgent " + _spec->GetDescription(); }

private:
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
      std::string cookieHeader;
      for (const auto& c : _cookies->GetAll()) {
         if (!cookieHeader.empty()) cookieHeader += "; ";
         cookieHeader += c->GetName() + "=" + c->GetValue();
      }
      if (!cookieHeader.empty()) message.set(http::field::cookie, cookieHeader);
      message.body() = request.body;
      if (!request.body.empty() || request.method == "POST" || request.method == "PUT") message.prepare_payload();
      return message;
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
      if (!answer.keep_alive()) DropConnection();
      return response;
   }

   // Runs the context until done or the deadline; on expiry closes and throws.
   void Run(Clock::time_point deadline, bool& done, int64_t timeoutUs) {
      _io.restart();
      while (!done && Clock::now() < deadline) _io.run_one_until(deadline);
      if (done) return;
      DropConnection();
      throw HttpException("HTTP request to " + _spec->GetDescription() + " timed out after " +
                          std::to_string(timeoutUs) + " us");
   }

   template <class Socket>
   void RunConnect(Socket& socket, Clock::time_point deadline, bool& done, int64_t timeoutUs) {
      try {
         Run(deadline, done, timeoutUs);
      } catch (...) {
         boost::system::error_code ignored;
         socket.close(ignored);
         _io.restart();
         _io.poll();
         throw;
      }
   }

   void Connect(Clock::time_point deadline, int64_t timeoutUs) {
      boost::system::error_code error;
      bool done = false;
      Ref<Ssl::SSLContext> ssl = _spec->GetSslContext();
      if (_spec->GetSocketPath().empty()) {
         asio::ip::tcp::resolver resolver(_io);
         auto endpoints = resolver.resolve(_spec->GetHost(), std::to_string(_spec->GetPort()), error);
         if (error) Fail("cannot resolve the host", error);
         asio::ip::tcp::socket socket(_io);
         asio::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const auto&) {
            error = e;
            done = true;
         });
         RunConnect(socket, deadline, done, timeoutUs);
         if (error) Fail("cannot connect", error);
         socket.set_option(asio::ip::tcp::no_delay(true), error);
         if (_spec->GetCallback()) _spec->GetCallback()(socket.native_handle());
         if (ssl) Handshake<asio::ip::tcp::socket>(std::move(socket), *ssl, deadline, timeoutUs);
         else _connection = std::make_unique<StreamConnection<asio::ip::tcp::socket>>(std::move(socket));
      } else {
         asio::local::stream_protocol::socket socket(_io);
         socket.async_connect(asio::local::stream_protocol::endpoint(_spec->GetSocketPath()),
                              [&](const boost::system::error_code& e) {
                                 error = e;
                                 done = true;
                              });
         RunConnect(socket, deadline, done, timeoutUs);
         if (error) Fail("cannot connect", error);
         if (_spec->GetCallback()) _spec->GetCallback()(socket.native_handle());
         if (ssl) Handshake<asio::local::stream_protocol::socket>(std::move(socket), *ssl, deadline, timeoutUs);
         else _connection = std::make_unique<StreamConnection<asio::local::stream_protocol::socket>>(std::move(socket));
      }
   }

   template <class Socket>
   void Handshake(Socket socket, Ssl::SSLContext& context, Clock::time_point deadline, int64_t timeoutUs) {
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
      _connection = std::move(connection);
      Run(deadline, done, timeoutUs);
      if (error) {
         DropConnection();
         Fail("TLS handshake failed", error);
      }
   }

   [[noreturn]] void Fail(const char* what, const boost::system::error_code& ec) {
      throw HttpException("HTTP request to " + _spec->GetDescription() + ": " + what + ": " + ec.message());
   }

   void DropConnection() {
      if (!_connection) return;
      _connection->Close();
      _io.restart();
      _io.poll();
      _connection.reset();
   }

   Ref<ConnectionSpecImpl> _spec;
   Ref<CookieStore> _cookies;
   std::mutex _m;
   asio::io_context _io{1};
   std::unique_ptr<ClientConnection> _connection;
};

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

Ref<UserAgent> CreateHttpUserAgent(const Ref<ConnectionSpec>& spec, const Ref<CookieStore>& cookies) {
   Ref<ConnectionSpecImpl> impl(dynamic_cast<ConnectionSpecImpl*>(spec.get()));
   if (!impl) throw InvalidArgumentException("Not a framework connection spec");
   return Ref<UserAgent>(new UserAgentImpl(impl, cookies ? cookies : CreateCookieStore()));
}

}  // namespace Http
}  // namespace Kelvo
