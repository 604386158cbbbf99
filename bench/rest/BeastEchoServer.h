// A minimal Boost.Beast HTTP/1.1 echo server on a Unix socket: the answer's
// body is the request's body. The baseline of the echo benchmarks. With an
// executor, each answer is made and written by a task handed to it (as a
// server that runs its calls on a work queue); without one, on the I/O
// thread that read the request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

class BeastEchoServer {
public:
   using Executor = std::function<void(std::function<void()>)>;

   BeastEchoServer(const std::string& path, int threads, Executor executor = {});
   ~BeastEchoServer();

private:
   void Accept();

   boost::asio::io_context _io;
   boost::asio::local::stream_protocol::acceptor _acceptor;
   Executor _executor;
   std::vector<std::thread> _threads;
};
