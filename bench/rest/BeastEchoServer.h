// The Beast echo server on a Unix socket, its file removed before and after.
#pragma once

#include <unistd.h>

#include <string>

#include <boost/asio/local/stream_protocol.hpp>

#include "BeastEcho.h"

class BeastEchoServer : public BeastEcho<boost::asio::local::stream_protocol> {
public:
   BeastEchoServer(const std::string& path, int threads, Executor executor = {})
      : BeastEcho(Unlinked(path), threads, std::move(executor)), _path(path) {}
   ~BeastEchoServer() { ::unlink(_path.c_str()); }

private:
   static Endpoint Unlinked(const std::string& path) {
      ::unlink(path.c_str());
      return Endpoint(path);
   }
   std::string _path;
};
