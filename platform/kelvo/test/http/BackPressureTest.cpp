// Clients that pipeline requests for large answers and never read them: a
// connection is not read further while its answer waits to be sent, so
// their answers do not pile up in the kernel's send buffers, the I/O
// threads that make the answers are free for other clients, and what a
// reader later reads is whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/HttpSvc.h"
#include "PoolTestSupport.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

constexpr int kNonReaders = 200;
constexpr int kPipelined = 50;
constexpr size_t kAnswerBytes = 331 * 1024;
// Far below the megabytes a connection's send buffer grows to when its
// answers are written regardless.
constexpr int64_t kUnsentPerConnection = 512 * 1024;

// The bytes waiting in the send queues of this process's sockets whose
// local port is port (the server's side of its connections).
int64_t QueuedAtServer(int port) {
   int64_t total = 0;
   DIR* fds = ::opendir("/proc/self/fd");
   if (!fds) return -1;
   while (dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd <= 2 || fd == ::dirfd(fds)) continue;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      int listening = 0;
      socklen_t flagLength = sizeof listening;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
          ntohs(local.sin_port) != port)
         continue;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening) continue;
      int queued = 0;
      if (::ioctl(fd, SIOCOUTQ, &queued) == 0) total += queued;
   }
   ::closedir(fds);
   return total;
}

class BackPressureTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_TRUE(KelvoHttpTest::RaiseDescriptorLimit(4 * kNonReaders + 256));
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      // answered on the calling thread, an I/O thread, as static files are
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         if (q->GetMethod() == "GET") {
            _gets.Add();
            r->Write(_large);
         } else {
            r->Write("echo " + q->GetBody());
         }
         r->Complete();
      }));
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   std::string _large = [] {
      std::string text;
      for (int i = 0; text.size() < kAnswerBytes; ++i) text += "<part n=\"" + std::to_string(i) + "\"/>\n";
      return text;
   }();
   Ref<HttpSvc> _svc;
   int _port = 0;
   KelvoTest::EventCounter _gets;
};

TEST_F(BackPressureTest, ClientsThatNeverReadHoldOneAnswerEachAndLeaveOthersServed) {
   std::string pipeline;
   for (int i = 0; i < kPipelined; ++i) pipeline += "GET /service.wsdl HTTP/1.1\r\nHost: x\r\n\r\n";
   std::vector<std::unique_ptr<RawClient>> nonReaders;
   for (int i = 0; i < kNonReaders; ++i) {
      nonReaders.push_back(std::make_unique<RawClient>(_port));
      nonReaders.back()->Send(pipeline);
   }
   ASSERT_TRUE(_gets.WaitFor(kNonReaders, std::chrono::seconds(30)));  // each connection is served

   RawClient fresh(_port);
   fresh.SetTimeout(10);
   fresh.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
   const std::string echo = fresh.ReadAnswers(1);
   EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "HTTP/1.1 200 OK");
   EXPECT_NE(echo.find("echo hello"), std::string::npos);

   // Answers written regardless would go on filling the send buffers: give
   // them the time to (until the GETs served stay the same for a while).
   for (int served = -1, rounds = 0; served != _gets.Get() && rounds < 20; ++rounds) {
      served = _gets.Get();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
   }
   EXPECT_LE(_gets.Get(), 3 * kNonReaders);
   const int64_t queued = QueuedAtServer(_port);
   EXPECT_GE(queued, 0);
   EXPECT_LE(queued, kNonReaders * kUnsentPerConnection);

   // a client that reads at last gets all its answers, whole
   RawClient& reader = *nonReaders.front();
   reader.SetTimeout(30);
   const std::string answers = reader.ReadAnswers(kPipelined);
   EXPECT_EQ(RawClient::CountComplete(answers, false), kPipelined);
   EXPECT_EQ(answers.size(), kPipelined * (answers.find("\r\n\r\n") + 4 + _large.size()));
   EXPECT_NE(answers.rfind(_large), std::string::npos);
}

}  // namespace
