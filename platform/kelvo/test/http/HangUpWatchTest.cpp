// A request that waits for its answer while someone listens for its
// connection's close: a client that resets the connection is told gone at
// once; one that only closes its sending side is told it hung up and still
// reads its answer. An answer the connection cannot write is told to the
// binding's unwritten listener; one written is not.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "Kelvo/Http/HttpSvc.h"
#include "PoolTestSupport.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

// Time a client that is told gone wrongly would be told in: the watch runs
// at once on the connection's I/O thread.
constexpr std::chrono::milliseconds kToldWithin{500};

struct Case {
   const char* name;
   bool halfClose;  // shuts its sending side after the request
   bool reset;      // then resets the connection
};

class HangUpWatchTest : public ::testing::TestWithParam<Case> {
protected:
   void SetUp() override {
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         q->GetBinding()->AddCloseListener([this] { _told.Add(); });
         q->GetBinding()->SetUnwrittenListener([this] { _unwritten.Add(); });
         std::lock_guard<std::mutex> g(_mutex);
         _held = r;
         _binding = q->GetBinding();
         _arrived.Add();
      }));
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   void Answer() {
      Ref<Response> r;
      {
         std::lock_guard<std::mutex> g(_mutex);
         r = std::move(_held);
      }
      r->Write("late answer");
      r->Complete();
   }

   // Waits until the connection closed (its listeners were told).
   bool Closed() {
      KelvoTest::EventCounter closed;
      Ref<System::ConnectionBinding> binding;
      {
         std::lock_guard<std::mutex> g(_mutex);
         binding = _binding;
      }
      const uint64_t token = binding->AddCloseListener([&closed] { closed.Add(); });
      const bool told = closed.WaitFor(1);
      binding->RemoveCloseListener(token);
      return told;
   }

   Ref<HttpSvc> _svc;
   int _port = 0;
   std::mutex _mutex;
   Ref<Response> _held;
   Ref<System::ConnectionBinding> _binding;
   KelvoTest::EventCounter _arrived;
   KelvoTest::EventCounter _told;
   KelvoTest::EventCounter _unwritten;
};

TEST_P(HangUpWatchTest, AClientThatHangsUpIsToldAndAnAnswerItCannotReadIsToldUnwritten) {
   const Case& c = GetParam();
   RawClient client(_port);
   client.Send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait");
   ASSERT_TRUE(_arrived.WaitFor(1));
   if (c.halfClose) {
      client.CloseWrite();
      EXPECT_TRUE(_told.WaitFor(1));
   } else {
      EXPECT_FALSE(_told.WaitFor(1, kToldWithin));
   }
   if (c.reset) {
      linger abort{1, 0};
      ASSERT_EQ(::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      // closes the connection (with a reset) and leaves an unconnected
      // socket for the client to close
      int placeholder = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(placeholder, 0);
      ASSERT_EQ(::dup2(placeholder, client.Fd()), client.Fd());
      ::close(placeholder);
      EXPECT_TRUE(_told.WaitFor(1));
      EXPECT_TRUE(Closed());
      Answer();
      EXPECT_TRUE(_unwritten.WaitFor(1));
      return;
   }
   Answer();
   const std::string answer = client.ReadAnswers(1);
   EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
   EXPECT_NE(answer.find("late answer"), std::string::npos);
   if (c.halfClose) EXPECT_TRUE(client.ReadsEof());  // no further request comes: the connection ends
   else client.CloseWrite();
   EXPECT_TRUE(Closed());
   EXPECT_TRUE(_told.WaitFor(1));
   // the answer went out: the close after it tells nothing unwritten
   EXPECT_EQ(_unwritten.Get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, HangUpWatchTest,
                         ::testing::Values(Case{"Reads", false, false}, Case{"HalfClose", true, false},
                                           Case{"Reset", false, true}, Case{"HalfCloseThenReset", true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
