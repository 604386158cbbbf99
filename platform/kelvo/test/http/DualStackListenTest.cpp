// A listener given a host name that resolves to both loopback families
// (as "localhost" does with a Debian /etc/hosts) answers on each of them.
//
// The resolver is replaced for one made-up name: this program's getaddrinfo
// comes first in symbol lookup, so the framework's listener sees "::1, then
// 127.0.0.1" for it, the order a standard hosts file gives.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "HttpTestSupport.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/System/Socket.h"

namespace {

const char kDualName[] = "dual-stack.test";
const char kV6OnlyName[] = "v6-only.test";

using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfoFn RealGetAddrInfo() {
   static GetAddrInfoFn real = reinterpret_cast<GetAddrInfoFn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
   return real;
}

// The real answers for the numeric hosts, chained in order.
int ChainNumeric(const char* const* hosts, int count, const char* service, const addrinfo* hints, addrinfo** out) {
   addrinfo* head = nullptr;
   addrinfo** tail = &head;
   for (int i = 0; i < count; ++i) {
      addrinfo* part = nullptr;
      int rc = RealGetAddrInfo()(hosts[i], service, hints, &part);
      if (rc != 0) {
         if (head) ::freeaddrinfo(head);
         return rc;
      }
      *tail = part;
      while (*tail) tail = &(*tail)->ai_next;
   }
   *out = head;
   return 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
   static const char* const kDual[] = {"::1", "127.0.0.1"};
   static const char* const kV6Only[] = {"::1"};
   if (node && std::strcmp(node, kDualName) == 0) return ChainNumeric(kDual, 2, service, hints, res);
   if (node && std::strcmp(node, kV6OnlyName) == 0) return ChainNumeric(kV6Only, 1, service, hints, res);
   return RealGetAddrInfo()(node, service, hints, res);
}

namespace {

using namespace Kelvo;
using KelvoHttpTest::Handler;

// A GET over a raw socket of the given family; the answer, or "" when the
// connection is refused.
std::string GetOver(int family, int port) {
   int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) return "";
   sockaddr_storage address{};
   socklen_t length;
   if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_port = htons(uint16_t(port));
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
   } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(uint16_t(port));
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
   }
   if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return "";
   }
   timeval tv{10, 0};
   ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   std::string request = "GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
   ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
   std::string answer;
   char buf[4096];
   ssize_t got;
   while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(got));
   ::close(fd);
   return answer;
}

// Whether this host can listen on ::1 (a host may have IPv6 switched off).
bool HostUsesIPv6Loopback() {
   int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) return false;
   sockaddr_in6 address{};
   address.sin6_family = AF_INET6;
   address.sin6_addr = in6addr_loopback;
   const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   ::close(fd);
   return usable;
}

Ref<Http::HttpSvc> ServeOn(const Ref<System::TCPServerSocket>& socket) {
   Ref<Http::HttpSvc> svc = Http::CreateHttpSvc(socket, nullptr, Http::GetDefaultResponseHeadersDefinitions());
   svc->AddHandler("/who", Handler([](Http::Request*, Http::Response* r) {
      r->Write("here");
      r->Complete();
   }));
   svc->Start();
   return svc;
}

TEST(DualStackListenTest, NameOfBothFamiliesListensOnEachOnOnePort) {
   if (!HostUsesIPv6Loopback()) GTEST_SKIP() << "this host cannot use ::1";
   Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
   socket->Bind(kDualName, 0);
   EXPECT_EQ(socket->GetNativeHandles().size(), 2u);
   int port = socket->GetPort();
   ASSERT_GT(port, 0);
   EXPECT_EQ(socket->GetAddress(), "[::1]:" + std::to_string(port) + ", 127.0.0.1:" + std::to_string(port));
   Ref<Http::HttpSvc> svc = ServeOn(socket);
   for (int family : {AF_INET, AF_INET6}) {
      std::string answer = GetOver(family, port);
      EXPECT_NE(answer.find("200"), std::string::npos) << "family " << family << ": " << answer;
      EXPECT_NE(answer.find("here"), std::string::npos) << "family " << family;
   }
   svc->Stop();
   socket->Close();
   EXPECT_TRUE(socket->GetNativeHandles().empty());
   EXPECT_EQ(GetOver(AF_INET, port), "");
   EXPECT_EQ(GetOver(AF_INET6, port), "");
}

TEST(DualStackListenTest, FixedPortIsTakenOnEveryAddress) {
   if (!HostUsesIPv6Loopback()) GTEST_SKIP() << "this host cannot use ::1";
   Ref<System::TCPServerSocket> first = System::CreateTCPServerSocket();
   first->Bind(kDualName, 0);
   int port = first->GetPort();
   // The port is held on ::1 as well, so a second listener on it fails whole.
   Ref<System::TCPServerSocket> v6 = System::CreateTCPServerSocket();
   EXPECT_THROW(v6->Bind(kV6OnlyName, port), SystemException);
   EXPECT_TRUE(v6->GetNativeHandles().empty());
   first->Close();
   // Free again: the same fixed port binds on both families.
   Ref<System::TCPServerSocket> again = System::CreateTCPServerSocket();
   again->Bind(kDualName, port);
   EXPECT_EQ(again->GetPort(), port);
   EXPECT_EQ(again->GetNativeHandles().size(), 2u);
}

TEST(DualStackListenTest, AddressTakenOnOneFamilyFailsTheWholeBind) {
   if (!HostUsesIPv6Loopback()) GTEST_SKIP() << "this host cannot use ::1";
   Ref<System::TCPServerSocket> v6 = System::CreateTCPServerSocket();
   v6->Bind(kV6OnlyName, 0);
   int port = v6->GetPort();
   Ref<System::TCPServerSocket> both = System::CreateTCPServerSocket();
   EXPECT_THROW(both->Bind(kDualName, port), SystemException);
   // Nothing half-bound stays behind: 127.0.0.1 on that port is free.
   EXPECT_TRUE(both->GetNativeHandles().empty());
   Ref<System::TCPServerSocket> v4 = System::CreateTCPServerSocket();
   EXPECT_NO_THROW(v4->Bind("127.0.0.1", port));
}

// A host without IPv6: the name listens on the family it can use, as the
// daemon's listeners do.
TEST(DualStackListenTest, NameOfBothFamiliesListensOnTheUsableOneWithoutIPv6) {
   if (HostUsesIPv6Loopback()) GTEST_SKIP() << "this host can use ::1";
   Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
   socket->Bind(kDualName, 0);
   EXPECT_EQ(socket->GetNativeHandles().size(), 1u);
   int port = socket->GetPort();
   ASSERT_GT(port, 0);
   EXPECT_EQ(socket->GetAddress(), "127.0.0.1:" + std::to_string(port));
   Ref<Http::HttpSvc> svc = ServeOn(socket);
   EXPECT_NE(GetOver(AF_INET, port).find("here"), std::string::npos);
   svc->Stop();
   socket->Close();
   // a name of IPv6 addresses only has nothing to listen on
   Ref<System::TCPServerSocket> v6 = System::CreateTCPServerSocket();
   EXPECT_THROW(v6->Bind(kV6OnlyName, 0), SystemException);
   EXPECT_TRUE(v6->GetNativeHandles().empty());
}

}  // namespace
