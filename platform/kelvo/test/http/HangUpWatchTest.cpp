// A request that waits for its answer while someone listens for its
// connection's close: a client that resets the connection is told gone at
// once; one that only closes its sending side still reads, so it is not told
// gone and gets its answer; a reset after that is told.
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
         std::lock_guard<std::mutex> g(_mutex);
         _held = r;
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

   Ref<HttpSvc> _svc;
   int _port = 0;
   std::mutex _mutex;
   Ref<Response> _held;
   KelvoTest::EventCounter _arrived;
   KelvoTest::EventCounter _told;
};

TEST_P(HangUpWatchTest, OnlyAClientGoneBothWaysIsToldGone) {
   const Case& c = GetParam();
   RawClient client(_port);
   client.Send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait");
   ASSERT_TRUE(_arrived.WaitFor(1));
   if (c.halfClose) {
      client.CloseWrite();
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
      Answer();
      return;
   }
   Answer();
   const std::string answer = client.ReadAnswers(1);
   EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
   EXPECT_NE(answer.find("late answer"), std::string::npos);
   EXPECT_TRUE(client.ReadsEof());  // no further request comes: the connection ends
   EXPECT_TRUE(_told.WaitFor(1));
}

INSTANTIATE_TEST_SUITE_P(Clients, HangUpWatchTest,
                         ::testing::Values(Case{"HalfClose", true, false}, Case{"Reset", false, true},
                                           Case{"HalfCloseThenReset", true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
