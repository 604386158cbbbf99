// gSOAP's multi-threaded server as its users run it: a thread per accepted
// connection, which serves keep-alive requests until the client closes.
// Include after the generated soapH.h.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>

// Binds a free loopback port and serves it for the rest of the process;
// returns the port.
inline uint16_t StartGsoapThreadPerConnection() {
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
