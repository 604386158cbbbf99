// The REST socket at the process's cap on accepted connections: it shares
// the cap with the framework's HTTP services (a client of either waits until
// the connection idle longest, of either, gives way), and under churn no call
// taken goes unanswered, also when the worker that wrote an answer waits for
// the connection's next request itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "Kelvo/System/DescriptorBudget.h"
#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"

namespace ZeltaTest {
namespace {

Kelvo::System::ConnectionPlaces& Places() { return Kelvo::System::GetConnectionPlaces(); }

// The server with the process's cap set to Cap() once the connections of
// earlier tests have closed; the cap as it was afterwards.
class CappedServer : public ServerFixture {
protected:
   void SetUp() override {
      ASSERT_TRUE(KelvoTest::WaitUntil([] { return Places().InUse() == 0; })) << Places().InUse() << " places held";
      Kelvo::System::DescriptorBudget budget = _saved;
      budget.clientConnections = Cap();
      Kelvo::System::SetDescriptorBudget(budget);
      StartServer(Options());
   }
   void TearDown() override {
      ServerFixture::TearDown();
      Kelvo::System::SetDescriptorBudget(_saved);
   }
   virtual int Cap() const = 0;
   virtual ServerOptions Options() { return ServerOptions(); }

   bool RestAnswered(RawClient& client) {
      return client.Send(Post(Call("echo", "\"hi\""))) && client.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
   }

   const Kelvo::System::DescriptorBudget _saved = Kelvo::System::GetDescriptorBudget();
};

class SharedCapTest : public CappedServer {
protected:
   void SetUp() override {
      CappedServer::SetUp();
      _http = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _http->SetDefaultHandler(KelvoHttpTest::Handler([](Kelvo::Http::Request*, Kelvo::Http::Response* r) {
         r->Write("ok");
         r->Complete();
      }));
      _http->Start();
   }
   void TearDown() override {
      if (_http) _http->Stop();
      CappedServer::TearDown();
   }
   int Cap() const override { return 2; }

   static bool HttpAnswered(KelvoHttpTest::RawClient& client) {
      client.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
      return client.ReadAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
   }

   Kelvo::Ref<Kelvo::Http::HttpSvc> _http;
   int _port = 0;
};

TEST_F(SharedCapTest, AClientOfEitherListenerTakesThePlaceOfTheOldestIdleOfEither) {
   KelvoHttpTest::RawClient http(_port);
   ASSERT_TRUE(HttpAnswered(http));
   ASSERT_TRUE(KelvoTest::WaitUntil([] { return Places().Idle() == 1; }));  // idle before the next
   RawClient rest(_path);
   ASSERT_TRUE(RestAnswered(rest));
   ASSERT_TRUE(KelvoTest::WaitUntil([] { return Places().Idle() == 2; }));

   RawClient newRest(_path);
   EXPECT_TRUE(RestAnswered(newRest));
   EXPECT_TRUE(http.ReadsEof());  // idle longest
   KelvoHttpTest::RawClient newHttp(_port);
   EXPECT_TRUE(HttpAnswered(newHttp));
   EXPECT_TRUE(rest.WaitClosed());
   EXPECT_EQ(Places().InUse(), 2);
   EXPECT_TRUE(RestAnswered(newRest));
}

// The calls run on a framework work queue: the job that writes an answer
// leaves the connection's next request to its worker.
class RestChurnTest : public CappedServer {
protected:
   int Cap() const override { return 3; }
   ServerOptions Options() override {
      _pool = Kelvo::System::CreateThreadPool(Kelvo::System::ThreadPoolConfig{4, 8, 1, true});
      Kelvo::Ref<Kelvo::System::WorkQueue> queue =
         _pool->CreateWorkQueue(Kelvo::System::WorkQueueSpec{"wq.zelta.api", 16, "", 1, nullptr});
      ServerOptions options;
      options.executor = [this, queue](std::function<void()> call) {
         ++_taken;
         queue->Enqueue(std::move(call));
      };
      return options;
   }
   void TearDown() override {
      CappedServer::TearDown();
      if (_pool) _pool->Shutdown(5'000'000);
   }

   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   std::atomic<int> _taken{0};
};

// More clients than the cap keep calling, reconnecting when their connection
// gave way: a connection gives way only while no byte of a request has come.
TEST_F(RestChurnTest, EveryCallTakenIsAnswered) {
   constexpr int kClients = 6, kCalls = 100;
   std::atomic<int> answered{0};
   std::vector<std::thread> clients;
   for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
         std::unique_ptr<RawClient> client;
         for (int calls = 0; calls < kCalls;) {
            if (!client) client = std::make_unique<RawClient>(_path);
            if (!RestAnswered(*client)) {
               client.reset();  // it gave way: the call goes again on a new connection
               continue;
            }
            ++calls;
            ++answered;
            // a client's pause: the next call comes during the worker's wait for it, or after
            std::this_thread::sleep_for(std::chrono::microseconds(calls % 7 * 700));
         }
      });
   }
   for (auto& t : clients) t.join();
   EXPECT_EQ(answered.load(), kClients * kCalls);
   EXPECT_EQ(_taken.load(), answered.load());
}

}  // namespace
}  // namespace ZeltaTest
