// What the binding of a request that waits for its answer tells: whether its
// client is gone, asked while nobody listens for the connection's close (a
// client that stays, also one that sent a pipelined request, is not; one
// that shut its sending side or reset the connection is, and no listener is
// told), and where the request came among the requests of all connections
// (a connection's first request, when it comes soon, counts from when its
// client connected).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/System/Time.h"
#include "PoolTestSupport.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

// Polls (bounded) until done().
bool Eventually(const std::function<bool()>& done) { return KelvoTest::WaitUntil(done, std::chrono::seconds(10)); }

class RequestBindingTest : public ::testing::Test {
protected:
   void SetUp() override {
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         std::lock_guard<std::mutex> g(_mutex);
         _held = r;
         _binding = q->GetBinding();
         _arrived.Add();
      }));
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   Ref<System::ConnectionBinding> Binding() {
      std::lock_guard<std::mutex> g(_mutex);
      return _binding;
   }
   void Answer() {
      Ref<Response> r;
      {
         std::lock_guard<std::mutex> g(_mutex);
         r = std::move(_held);
      }
      r->Write("answer");
      r->Complete();
   }

   Ref<HttpSvc> _svc;
   int _port = 0;
   std::mutex _mutex;
   Ref<Response> _held;
   Ref<System::ConnectionBinding> _binding;
   KelvoTest::EventCounter _arrived;
};

TEST(RequestOrder, AFirstRequestSoonAfterTheConnectCountsFromTheConnect) {
   System::TestClock clock;
   auto connection = [] {
      return Ref<System::ConnectionBinding>(new System::ConnectionBinding(new System::TCPBindingInfo("127.0.0.1", 1),
                                                                          new System::TCPBindingInfo("127.0.0.1", 2)));
   };
   Ref<System::ConnectionBinding> early = connection(), idle = connection(), late = connection();
   early->NoteAccepted();
   idle->NoteAccepted();
   late->NoteAccepted();
   late->NoteRequest();
   clock.Advance(900'000);
   early->NoteRequest();
   EXPECT_LT(early->GetRequestOrder(), late->GetRequestOrder());
   early->NoteRequest();  // a later request counts from when it came
   EXPECT_GT(early->GetRequestOrder(), late->GetRequestOrder());
   clock.Advance(200'000);
   idle->NoteRequest();  // a first request long after the connect too
   EXPECT_GT(idle->GetRequestOrder(), early->GetRequestOrder());
}

TEST_F(RequestBindingTest, ARequestsOrderIsWhereItCameAndAConnectionsFirstCountsFromItsConnect) {
   const std::string request = "POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait";
   RawClient first(_port);
   RawClient second(_port);
   // the second connection's request comes first
   second.Send(request);
   ASSERT_TRUE(_arrived.WaitFor(1));
   const uint64_t secondOrder = Binding()->GetRequestOrder();
   Answer();
   second.ReadAnswers(1);
   first.Send(request);
   ASSERT_TRUE(_arrived.WaitFor(2));
   const uint64_t firstOrder = Binding()->GetRequestOrder();
   EXPECT_GT(firstOrder, 0u);
   EXPECT_LT(firstOrder, secondOrder);
   Answer();
   first.ReadAnswers(1);
   // a later request on a connection counts from when it came
   first.Send(request);
   ASSERT_TRUE(_arrived.WaitFor(3));
   EXPECT_GT(Binding()->GetRequestOrder(), secondOrder);
   Answer();
   first.ReadAnswers(1);
}

TEST_F(RequestBindingTest, AClientThatStaysIsNotGoneAndOneThatLeavesIs) {
   struct Case {
      const char* name;
      const char* more;  // sent after the request
      int leave;         // 0: stays, SHUT_WR: shuts its sending side, -1: resets
   };
   const Case cases[] = {
      {"stays", "", 0},
      {"sends a pipelined request", "GET /next HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"shuts its sending side", "", SHUT_WR},
      {"resets", "", -1},
   };
   int arrived = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RawClient client(_port);
      client.Send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait");
      ASSERT_TRUE(_arrived.WaitFor(++arrived));
      Ref<System::ConnectionBinding> binding = Binding();
      EXPECT_FALSE(binding->IsClientGone());
      if (c.more[0]) client.Send(c.more);
      if (c.leave == SHUT_WR) client.CloseWrite();
      if (c.leave < 0) {
         // closed with a reset; an unconnected socket left for the client to close
         linger abort{1, 0};
         ASSERT_EQ(::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
         int placeholder = ::socket(AF_INET, SOCK_STREAM, 0);
         ASSERT_GE(placeholder, 0);
         ASSERT_EQ(::dup2(placeholder, client.Fd()), client.Fd());
         ::close(placeholder);
      }
      if (c.leave) {
         EXPECT_TRUE(Eventually([&] { return binding->IsClientGone(); }));
         EXPECT_FALSE(binding->IsClosed()) << "asking closed the connection";
      } else {
         EXPECT_FALSE(binding->IsClientGone());
      }
      Answer();
      if (c.leave >= 0) {
         const std::string answer = client.ReadAnswers(1);
         EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
      }
      if (c.more[0]) {
         ASSERT_TRUE(_arrived.WaitFor(++arrived));
         Answer();
      }
   }
}

}  // namespace
