// A minimal Boost.Beast HTTP/1.1 echo server on a Unix socket: the answer's
// body is the request's body. The baseline of the echo benchmark.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

class BeastEchoServer {
public:
   BeastEchoServer(const std::string& path, int threads);
   ~BeastEchoServer();

private:
   void Accept();

   boost::asio::io_context _io;
   boost::asio::local::stream_protocol::acceptor _acceptor;
   std::vector<std::thread> _threads;
};
