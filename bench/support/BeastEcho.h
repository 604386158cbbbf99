// A minimal Boost.Beast HTTP/1.1 echo server (the answer's body is the
// request's body) on a stream protocol: a Unix socket or loopback TCP. The
// baseline of the echo benchmarks: what a user would write instead. With an
// executor, each answer is made and written by a task handed to it (as a
// server that runs its calls on a work queue); without one, on the I/O
// thread that read the request.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

template <class Protocol>
class BeastEcho {
public:
   using Executor = std::function<void(std::function<void()>)>;
   using Endpoint = typename Protocol::endpoint;

   BeastEcho(const Endpoint& endpoint, int threads, Executor executor = {})
      : _acceptor(_io), _executor(std::move(executor)) {
      _acceptor.open(endpoint.protocol());
      _acceptor.bind(endpoint);
      _acceptor.listen(128);
      Accept();
      for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { _io.run(); });
   }
   ~BeastEcho() {
      _io.stop();
      for (auto& t : _threads) t.join();
   }
   BeastEcho(const BeastEcho&) = delete;
   BeastEcho& operator=(const BeastEcho&) = delete;

   Endpoint LocalEndpoint() const { return _acceptor.local_endpoint(); }

private:
   using Socket = typename Protocol::socket;

   class Session : public std::enable_shared_from_this<Session> {
   public:
      Session(Socket socket, Executor executor) : _socket(std::move(socket)), _executor(std::move(executor)) {}

      void Read() {
         _request = {};
         auto self = this->shared_from_this();
         boost::beast::http::async_read(_socket, _buffer, _request, [self](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            if (self->_executor) {
               self->_executor([self] { self->Answer(); });
            } else {
               self->Answer();
            }
         });
      }

   private:
      void Answer() {
         namespace http = boost::beast::http;
         _response = http::response<http::string_body>(http::status::ok, _request.version());
         _response.set(http::field::content_type, _request[http::field::content_type]);
         _response.keep_alive(_request.keep_alive());
         _response.body() = std::move(_request.body());
         _response.prepare_payload();
         auto self = this->shared_from_this();
         http::async_write(_socket, _response, [self](boost::beast::error_code ec, std::size_t) {
            if (!ec) self->Read();
         });
      }

      Socket _socket;
      const Executor _executor;
      boost::beast::flat_buffer _buffer;
      boost::beast::http::request<boost::beast::http::string_body> _request;
      boost::beast::http::response<boost::beast::http::string_body> _response;
   };

   void Accept() {
      _acceptor.async_accept(boost::asio::make_strand(_io), [this](boost::beast::error_code ec, Socket socket) {
         if (ec) return;
         if constexpr (std::is_same_v<Protocol, boost::asio::ip::tcp>) socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
         std::make_shared<Session>(std::move(socket), _executor)->Read();
         Accept();
      });
   }

   boost::asio::io_context _io;
   typename Protocol::acceptor _acceptor;
   Executor _executor;
   std::vector<std::thread> _threads;
};
