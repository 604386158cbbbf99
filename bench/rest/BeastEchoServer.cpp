/*
 * Serves HTTP echo over a Unix-domain socket with Boost.Beast. The constructor binds the path,
 * starts accepting and runs the io_context on the given number of threads, and each accepted
 * connection gets its own strand and Session. A Session reads a request, answers 200 with the
 * request body as JSON, then reads again while writes succeed. With an executor, Answer runs on it
 * instead of the I/O thread.
 */
#include "BeastEchoServer.h"

#include <unistd.h>

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace http = boost::beast::http;
using Socket = boost::asio::local::stream_protocol::socket;

class Session : public std::enable_shared_from_this<Session> {
public:
   Session(Socket socket, BeastEchoServer::Executor executor)
      : _socket(std::move(socket)), _executor(std::move(executor)) {}

   void Read() {
      _request = {};
      // The shared_ptr captured by each handler keeps the Session alive until a read or write
      // fails.
      auto self = shared_from_this();
      http::async_read(_socket, _buffer, _request, [self](boost::beast::error_code ec, std::size_t) {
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
      _response = http::response<http::string_body>(http::status::ok, _request.version());
      _response.set(http::field::content_type, "application/json");
      _response.keep_alive(_request.keep_alive());
      // Moving is enough because the request is reset before the next read.
      _response.body() = std::move(_request.body());
      _response.prepare_payload();
      auto self = shared_from_this();
      http::async_write(_socket, _response, [self](boost::beast::error_code ec, std::size_t) {
         if (!ec) self->Read();
      });
   }

   Socket _socket;
   const BeastEchoServer::Executor _executor;
   boost::beast::flat_buffer _buffer;
   http::request<http::string_body> _request;
   http::response<http::string_body> _response;
};

}  // namespace

BeastEchoServer::BeastEchoServer(const std::string& path, int threads, Executor executor)
   : _acceptor(_io), _executor(std::move(executor)) {
   ::unlink(path.c_str());
   // The unlink above clears a file left at the path, which bind would otherwise refuse.
   boost::asio::local::stream_protocol::endpoint ep(path);
   _acceptor.open(ep.protocol());
   _acceptor.bind(ep);
   _acceptor.listen(128);
   Accept();
   for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { _io.run(); });
}

BeastEchoServer::~BeastEchoServer() {
   // Stopping the io_context makes every thread's run() return so the joins finish.
   _io.stop();
   for (auto& t : _threads) t.join();
   boost::system::error_code ec;
   auto ep = _acceptor.local_endpoint(ec);
   if (!ec) ::unlink(ep.path().c_str());
}

void BeastEchoServer::Accept() {
   _acceptor.async_accept(boost::asio::make_strand(_io), [this](boost::beast::error_code ec, Socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), _executor)->Read();
      // Re-arms accept after each connection; an accept error ends the loop.
      Accept();
   });
}
