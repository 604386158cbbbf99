// The baselines of daemon_bench.py on loopback ports: a gSOAP echo server
// with a thread per connection, and a plain Boost.Beast HTTP echo with an
// I/O thread per CPU the process may use, on a loopback port and on the
// Unix socket given as the argument. Prints "gsoap PORT" and "beast PORT",
// then serves until its standard input closes.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "BeastEchoServer.h"
#include "echo.nsmap"
#include "soapH.h"
#include "ThreadPerConnection.h"

int ns__echo(soap*, std::string text, std::string& result) {
   result = std::move(text);
   return SOAP_OK;
}

namespace {

int CpusGiven() {
   cpu_set_t set;
   CPU_ZERO(&set);
   return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main(int argc, char** argv) {
   if (argc != 2) {
      std::fprintf(stderr, "usage: echo_baselines SOCKET\n");
      return 2;
   }
   try {
      int gsoap = StartGsoapThreadPerConnection();
      BeastEcho<boost::asio::ip::tcp> beast(
         boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), CpusGiven());
      BeastEchoServer beastUnix(argv[1], CpusGiven());
      std::printf("gsoap %d\nbeast %d\n", gsoap, beast.LocalEndpoint().port());
      std::fflush(stdout);
      std::string line;
      while (std::getline(std::cin, line)) {
      }
   } catch (const std::exception& e) {
      std::fprintf(stderr, "echo_baselines: %s\n", e.what());
      return 1;
   }
   return 0;
}
