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

int ns__echo(soap*, std::string text, std::string& result) {
   result = std::move(text);
   return SOAP_OK;
}

namespace {

// gSOAP's multi-threaded server: a thread per accepted connection, which
// serves keep-alive requests until the client closes.
int StartGsoap() {
   soap* master = soap_new1(SOAP_IO_KEEPALIVE);
   master->bind_flags = SO_REUSEADDR;
   master->max_keep_alive = 1 << 30;  // gSOAP closes after 100 calls by default
   if (!soap_valid_socket(soap_bind(master, "127.0.0.1", 0, 128))) throw std::runtime_error("gSOAP bind");
   sockaddr_in addr{};
   socklen_t len = sizeof addr;
   ::getsockname(master->master, reinterpret_cast<sockaddr*>(&addr), &len);
   std::thread([master] {
      for (;;) {
         if (!soap_valid_socket(soap_accept(master))) return;
         soap* copy = soap_copy(master);
         std::thread([copy] {
            if (soap_serve(copy) != SOAP_OK && copy->error != SOAP_EOF) soap_print_fault(copy, stderr);
            soap_destroy(copy);
            soap_end(copy);
            soap_free(copy);
         }).detach();
      }
   }).detach();
   return ntohs(addr.sin_port);
}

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
      int gsoap = StartGsoap();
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
