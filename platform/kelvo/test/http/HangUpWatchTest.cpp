// A request that waits for its answer while someone listens for its
// connection's close: a client that resets the connection is told gone at
// once; one that only closes its sending side is told it hung up and still
// reads its answer. An answer the connection cannot write is told to the
// binding's unwritten listener; one written is not. What the client sends
// while its request waits (a pipelined request, a stray byte) is read, and a
// close or reset after it is still seen; a pipelined request of a client
// that stays is answered after the waiting one.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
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

int LocalPort(int fd) {
   sockaddr_in own{};
   socklen_t size = sizeof own;
   if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return -1;
   return ntohs(own.sin_port);
}

// The bytes the server's socket of a loopback connection has not read yet
// (/proc/self/net/tcp); none once the server closed that socket.
std::optional<long> ServerUnread(int serverPort, int clientPort) {
   char local[32], remote[32];
   std::snprintf(local, sizeof local, "0100007F:%04X", serverPort);
   std::snprintf(remote, sizeof remote, "0100007F:%04X", clientPort);
   std::ifstream table("/proc/self/net/tcp");
   std::string line;
   std::getline(table, line);
   while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state, queues;
      fields >> slot >> from >> to >> state >> queues;
      if (from != local || to != remote) continue;
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
   }
   return std::nullopt;
}

// Polls (bounded) until done().
bool Eventually(const std::function<bool()>& done) { return KelvoTest::WaitUntil(done, std::chrono::seconds(10)); }

class HangUpWatch : public ::testing::Test {
protected:
   void SetUp() override {
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         // the listeners may be told after the test, as its connections close
         q->GetBinding()->AddCloseListener([events = _events] { events->told.Add(); });
         q->GetBinding()->SetUnwrittenListener([events = _events] { events->unwritten.Add(); });
         std::lock_guard<std::mutex> g(_mutex);
         _held = r;
         _binding = q->GetBinding();
         _arrived.Add();
      }));
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   void Answer(const std::string& text = "late answer") {
      Ref<Response> r;
      {
         std::lock_guard<std::mutex> g(_mutex);
         r = std::move(_held);
      }
      r->Write(text);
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
   struct Events {
      KelvoTest::EventCounter told;
      KelvoTest::EventCounter unwritten;
   };
   std::shared_ptr<Events> _events = std::make_shared<Events>();
   KelvoTest::EventCounter _arrived;
   KelvoTest::EventCounter& _told = _events->told;
   KelvoTest::EventCounter& _unwritten = _events->unwritten;
};

class HangUpWatchTest : public HangUpWatch, public ::testing::WithParamInterface<Case> {};

// Resets the client's connection and leaves an unconnected socket for the
// client to close.
void Reset(RawClient& client) {
   linger abort{1, 0};
   ASSERT_EQ(::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
   int placeholder = ::socket(AF_INET, SOCK_STREAM, 0);
   ASSERT_GE(placeholder, 0);
   ASSERT_EQ(::dup2(placeholder, client.Fd()), client.Fd());
   ::close(placeholder);
}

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
      Reset(client);
      if (HasFatalFailure()) return;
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

constexpr const char* kPipelined = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";

// What a waiting request's connection reads ahead of its answer.
const size_t kReadAhead = HttpSvcLimits{}.maxHeadBytes;

struct MoreCase {
   const char* name;
   std::string more;  // sent while the request waits, and read by the server up to kReadAhead
   bool reset;        // then resets the connection, else shuts its sending side
};

class MoreThenHangUpTest : public HangUpWatch, public ::testing::WithParamInterface<MoreCase> {};

void PrintTo(const MoreCase& c, std::ostream* os) { *os << c.name; }

// The close after the bytes is seen at once: a reset closes the server's
// socket, a half-close is told and the answer still goes out, also past
// what the connection reads ahead.
TEST_P(MoreThenHangUpTest, AClientThatSendsMoreThenLeavesIsStillSeen) {
   const MoreCase& c = GetParam();
   RawClient client(_port);
   client.Send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait");
   ASSERT_TRUE(_arrived.WaitFor(1));
   client.Send(c.more);
   const int clientPort = LocalPort(client.Fd());
   const long unread = c.more.size() > kReadAhead ? long(c.more.size() - kReadAhead) : 0;
   ASSERT_TRUE(Eventually([&] { return ServerUnread(_port, clientPort).value_or(-1) == unread; }))
      << "the server did not read what came while the request waited, up to its bound";
   EXPECT_EQ(_told.Get(), 0);
   if (c.reset) {
      Reset(client);
      EXPECT_TRUE(_told.WaitFor(1));
      EXPECT_TRUE(Eventually([&] { return !ServerUnread(_port, clientPort); })) << "the server kept its socket";
      Answer();
      EXPECT_TRUE(_unwritten.WaitFor(1));
      return;
   }
   client.CloseWrite();
   EXPECT_TRUE(_told.WaitFor(1));
   Answer();
   const std::string answer = client.ReadAnswers(1);
   EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
   EXPECT_NE(answer.find("late answer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Clients, MoreThenHangUpTest,
                         ::testing::Values(MoreCase{"StrayByteThenReset", "x", true},
                                           MoreCase{"PipelinedThenReset", kPipelined, true},
                                           MoreCase{"StrayByteThenHalfClose", "x", false},
                                           MoreCase{"PipelinedThenHalfClose", kPipelined, false},
                                           MoreCase{"AtTheBoundThenReset", std::string(kReadAhead, 'x'), true},
                                           MoreCase{"PastTheBoundThenReset", std::string(2 * kReadAhead, 'x'), true},
                                           MoreCase{"AtTheBoundThenHalfClose", std::string(kReadAhead, 'x'), false},
                                           MoreCase{"PastTheBoundThenHalfClose", std::string(2 * kReadAhead, 'x'), false}),
                         [](const ::testing::TestParamInfo<MoreCase>& info) { return std::string(info.param.name); });

// A client that stays gets its pipelined request answered after the one
// that waited, in order.
TEST_F(HangUpWatch, APipelinedRequestIsAnsweredAfterTheWaitingOne) {
   RawClient client(_port);
   client.Send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait");
   ASSERT_TRUE(_arrived.WaitFor(1));
   client.Send(kPipelined);
   const int clientPort = LocalPort(client.Fd());
   ASSERT_TRUE(Eventually([&] { return ServerUnread(_port, clientPort).value_or(-1) == 0; }));
   EXPECT_EQ(_arrived.Get(), 1);
   Answer("first answer");
   ASSERT_TRUE(_arrived.WaitFor(2));
   Answer("second answer");
   const std::string answers = client.ReadAnswers(2);
   const size_t first = answers.find("first answer"), second = answers.find("second answer");
   ASSERT_NE(first, std::string::npos);
   ASSERT_NE(second, std::string::npos);
   EXPECT_LT(first, second);
   EXPECT_EQ(_told.Get(), 0);
}

}  // namespace
