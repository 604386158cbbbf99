// The cap on accepted connections (the descriptor budget's
// clientConnections) at an HTTP service, in the clear and over TLS: at the
// cap a new client waits in the backlog; connections idle between requests
// or silent since their accept give way to it, the one idle longest first,
// while connections whose requests wait for their answers never do, and no
// request taken goes unanswered under churn. An accept that fails for want of
// descriptors is retried, and the burst logged once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FailingAccepts.h"
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "Kelvo/System/DescriptorBudget.h"
#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"
#include "TlsRawClient.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;
using KelvoTest::WaitUntil;

namespace {

constexpr int kCap = 3;
const char* const kGet = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

System::ConnectionPlaces& Places() { return System::GetConnectionPlaces(); }

// The process's cap set to kCap while alive, once the connections of earlier
// tests have closed.
class CapOfThree {
public:
   CapOfThree() : _saved(System::GetDescriptorBudget()) {
      EXPECT_TRUE(WaitUntil([] { return Places().InUse() == 0; })) << Places().InUse() << " places held";
      System::DescriptorBudget budget = _saved;
      budget.clientConnections = kCap;
      System::SetDescriptorBudget(budget);
   }
   ~CapOfThree() { System::SetDescriptorBudget(_saved); }

private:
   System::DescriptorBudget _saved;
};

enum class Transport { Tcp, Tls };

class ConnectionCapTest : public ::testing::TestWithParam<Transport> {
protected:
   static void SetUpTestSuite() {
      sDir = KelvoHttpTest::MakeTempDir();
      KelvoHttpTest::MakeCertificate(sDir, "server");
   }
   static void TearDownTestSuite() { KelvoHttpTest::RemoveDir(sDir); }

   void SetUp() override {
      Ref<System::TCPServerSocket> tcp = System::CreateTCPServerSocket();
      tcp->Bind("127.0.0.1", 0);
      _port = tcp->GetPort();
      Ref<System::ServerSocket> socket = tcp;
      if (GetParam() == Transport::Tls) socket = ServerContext()->WrapServerSocket(tcp);
      _svc = CreateHttpSvc(socket, nullptr, GetDefaultResponseHeadersDefinitions());
   }
   void TearDown() override { _svc->Stop(); }

   static Ref<Ssl::SSLContext> ServerContext() { return KelvoHttpTest::ServerContextOf(sDir); }
   // A client that speaks the service's transport (on TLS the handshake is
   // done when this returns, so the client has been accepted).
   std::unique_ptr<RawClient> Connect() {
      if (GetParam() == Transport::Tls) return std::make_unique<KelvoHttpTest::TlsRawClient>(_port);
      return std::make_unique<RawClient>(_port);
   }
   static bool Answered(RawClient& client) {
      client.Send(kGet);
      return client.ReadAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
   }

   static std::string sDir;
   CapOfThree _cap;
   Ref<HttpSvc> _svc;
   int _port = 0;
};

std::string ConnectionCapTest::sDir;

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionCapTest, ::testing::Values(Transport::Tcp, Transport::Tls),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                            return p.param == Transport::Tcp ? "Tcp" : "Tls";
                         });

TEST_P(ConnectionCapTest, IdleConnectionsGiveWayToNewClientsOldestFirst) {
   _svc->SetDefaultHandler(Handler([](Request*, Response* r) {
      r->Write("ok");
      r->Complete();
   }));
   _svc->Start();
   // Idle since its answer, silent since its accept (no TLS handshake
   // either), idle since its answer: in that order (each idle before the
   // next connects).
   auto kept = Connect();
   ASSERT_TRUE(Answered(*kept));
   ASSERT_TRUE(WaitUntil([] { return Places().Idle() == 1; }));
   RawClient silent(_port);
   ASSERT_TRUE(WaitUntil([] { return Places().Idle() == 2; }));
   auto recent = Connect();
   ASSERT_TRUE(Answered(*recent));
   ASSERT_TRUE(WaitUntil([] { return Places().Idle() == 3; }));

   auto first = Connect();
   EXPECT_TRUE(Answered(*first));
   EXPECT_TRUE(kept->ReadsEof());
   auto second = Connect();
   EXPECT_TRUE(Answered(*second));
   EXPECT_TRUE(silent.ReadsEof());
   EXPECT_EQ(Places().InUse(), kCap);
   EXPECT_TRUE(Answered(*recent));  // the youngest stayed
}

TEST_P(ConnectionCapTest, ConnectionsWhoseRequestsWaitNeverGiveWay) {
   std::mutex m;
   std::map<std::string, Ref<Response>> held;  // by target
   KelvoTest::EventCounter arrived;
   _svc->SetDefaultHandler(Handler([&](Request* q, Response* r) {
      std::lock_guard<std::mutex> g(m);
      held[q->GetTarget()] = r;
      arrived.Add();
   }));
   _svc->Start();
   auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; };
   std::vector<std::unique_ptr<RawClient>> waiting;
   for (int i = 0; i < kCap; ++i) {
      waiting.push_back(Connect());
      waiting.back()->Send(get("/" + std::to_string(i)));
   }
   ASSERT_TRUE(arrived.WaitFor(kCap));
   auto answer = [&](const std::string& target, const std::string& text) {
      Ref<Response> r;
      {
         std::lock_guard<std::mutex> g(m);
         r = held[target];
      }
      r->Write(text);
      r->Complete();
   };

   // The new client is left in the backlog: the listener waits for a place.
   auto newcomer = std::async(std::launch::async, [this, get] {
      auto client = Connect();
      client->Send(get("/new"));
      return std::make_pair(client->ReadAnswers(1), std::move(client));
   });
   ASSERT_TRUE(WaitUntil([] { return Places().Waiting() == 1; }));
   EXPECT_EQ(Places().InUse(), kCap);
   EXPECT_EQ(arrived.Get(), kCap);
   EXPECT_NE(newcomer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

   // One request ends: its connection, idle now, gives way after its answer.
   answer("/1", "late");
   EXPECT_NE(waiting[1]->ReadAnswers(1).find("\r\n\r\nlate"), std::string::npos);
   EXPECT_TRUE(waiting[1]->ReadsEof());
   ASSERT_TRUE(arrived.WaitFor(kCap + 1));
   answer("/new", "welcome");
   EXPECT_NE(newcomer.get().first.find("\r\n\r\nwelcome"), std::string::npos);
   answer("/0", "ok");
   answer("/2", "ok");
}

// Clients that keep calling, more of them than the cap, reconnecting when
// their connection gave way, while each answer goes out as a pool job's last
// step (the worker then waits for the connection's next request itself): a
// connection gives way only while no byte of a request has come, so every
// request a handler took is answered.
TEST(ConnectionCapChurnTest, EveryRequestTakenIsAnswered) {
   CapOfThree cap;
   std::unique_ptr<System::ThreadPool> pool = System::CreateThreadPool(System::ThreadPoolConfig{4, 8, 1, true});
   std::atomic<int> taken{0};
   int port = 0;
   Ref<HttpSvc> svc = KelvoHttpTest::CreateLoopbackHttpSvc(port);
   svc->SetDefaultHandler(Handler([&](Request*, Response* r) {
      ++taken;
      Ref<Response> held(r);
      pool->Post([held] {
         System::JobTail tail;
         held->Write("ok");
         held->Complete();
      });
   }));
   svc->Start();
   constexpr int kClients = 2 * kCap, kCalls = 100;
   std::atomic<int> answered{0};
   std::vector<std::thread> clients;
   for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
         std::unique_ptr<RawClient> client;
         for (int calls = 0; calls < kCalls;) {
            try {
               if (!client) client = std::make_unique<RawClient>(port);
               client->Send(kGet);
               if (client->ReadAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0) != 0) throw std::runtime_error("closed");
               ++calls;
               ++answered;
               // a client's pause: the next request comes during the worker's wait for it, or after
               std::this_thread::sleep_for(std::chrono::microseconds(calls % 7 * 700));
            } catch (const std::runtime_error&) {
               client.reset();  // it gave way: the call goes again on a new connection
            }
         }
      });
   }
   for (auto& t : clients) t.join();
   EXPECT_EQ(answered.load(), kClients * kCalls);
   EXPECT_EQ(taken.load(), answered.load());
   svc->Stop();
   pool->Shutdown(5'000'000);
}

// In a child process: the listener's first three accepts fail with EMFILE.
// Exit status 0 when the client was answered after them and the log holds
// one warning for the burst and one line for its end with the count.
int ShortageChild() {
   KelvoTest::FailingAccepts failing;
   if (!failing.Install(3)) return 10;
   KelvoTest::LogCapture log;
   Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
   socket->Bind("127.0.0.1", 0);
   Ref<HttpSvc> svc =
      CreateHttpSvc(socket, Service::StaticLogger("AcceptTest"), GetDefaultResponseHeadersDefinitions());
   svc->SetDefaultHandler(Handler([](Request*, Response* r) {
      r->Write("ok");
      r->Complete();
   }));
   svc->Start();
   const auto connected = std::chrono::steady_clock::now();
   RawClient client(socket->GetPort());
   client.SetTimeout(20);
   client.Send(kGet);
   if (client.ReadAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return 1;
   // each failure was followed by a pause (timers never fire early)
   if (failing.Seen() < 4 || std::chrono::steady_clock::now() - connected < 3 * std::chrono::milliseconds(50)) return 2;
   svc->Stop();
   const std::string text = log.Text();
   const std::string address = "127.0.0.1:" + std::to_string(socket->GetPort());
   auto count = [&text](const std::string& fragment) {
      size_t n = 0;
      for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
      return n;
   };
   int status = 0;
   if (count("Accept failed on") != 1) status = 3;
   else if (count("Accept failed on " + address + ": Too many open files; new clients wait") != 1) status = 4;
   else if (count("Accepting on " + address + " again after 3 tries failed for want of descriptors") != 1) status = 5;
   if (status != 0) std::fprintf(stderr, "%s", text.c_str());
   return status;
}

TEST(AcceptShortageTest, FailedAcceptsAreRetriedAndTheBurstLoggedOnce) {
   if (!KelvoTest::FailingAccepts::Supported()) GTEST_SKIP() << "no seccomp user notification on this host";
   GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no I/O threads yet
   EXPECT_EXIT(::_exit(ShortageChild()), ::testing::ExitedWithCode(0), "")
      << "1: not answered; 2: accept tries; 3-5: log lines; 10: no filter";
}

}  // namespace
