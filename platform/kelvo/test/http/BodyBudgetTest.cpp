// Request bodies are held against the service's body budget as they arrive,
// until their answer is written: a head whose declared length does not fit
// is refused with a 503 before its body is read, a body that stops fitting
// while it comes is refused with a 503 the client can still read, and an
// answer gives its body's share back. Heads alone hold nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/BodyBudget.h"
#include "Kelvo/Http/HttpSvc.h"
#include "PoolTestSupport.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

constexpr int64_t kBudget = 1000;

std::string Post(size_t length, const std::string& extraHeaders = "") {
   return "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" + extraHeaders + "\r\n";
}

std::string StatusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

using KelvoTest::WaitUntil;

// Handlers keep their answers until the test releases them.
class BodyBudgetTest : public ::testing::Test {
protected:
   void SetUp() override {
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      HttpSvcLimits limits;
      limits.bodyBudget = _budget;
      _svc->SetLimits(limits);
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         std::lock_guard<std::mutex> g(_mutex);
         _held.emplace_back(r);
         _bodies.push_back(q->GetBody().size());
         _handled.Add();
      }));
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   // Answers the oldest held request.
   void AnswerOldest() {
      Ref<Response> r;
      {
         std::lock_guard<std::mutex> g(_mutex);
         r = _held.front();
         _held.erase(_held.begin());
      }
      r->Write("done");
      r->Complete();
   }

   std::shared_ptr<BodyBudget> _budget = std::make_shared<BodyBudget>(kBudget);
   Ref<HttpSvc> _svc;
   int _port = 0;
   std::mutex _mutex;
   std::vector<Ref<Response>> _held;
   std::vector<size_t> _bodies;
   KelvoTest::EventCounter _handled;
};

TEST_F(BodyBudgetTest, ABodyBeyondTheRestOfTheBudgetIsRefusedUntilAnAnswerGivesItsShareBack) {
   RawClient first(_port);
   first.Send(Post(600) + std::string(600, 'a'));
   ASSERT_TRUE(_handled.WaitFor(1));
   EXPECT_EQ(_budget->GetInUse(), 600);

   RawClient refused(_port);  // only its head: nothing of the body is waited for
   refused.Send(Post(500));
   EXPECT_EQ(StatusOf(refused.ReadAnswers(1)), "HTTP/1.1 503 Service Unavailable");
   EXPECT_TRUE(refused.ReadsEof());

   RawClient fits(_port);
   fits.Send(Post(400) + std::string(400, 'b'));
   ASSERT_TRUE(_handled.WaitFor(2));
   EXPECT_EQ(_budget->GetInUse(), 1000);

   AnswerOldest();
   EXPECT_EQ(StatusOf(first.ReadAnswers(1)), "HTTP/1.1 200 OK");
   EXPECT_EQ(_budget->GetInUse(), 400);
   first.Send(Post(600) + std::string(600, 'c'));  // the same connection, now within the budget
   ASSERT_TRUE(_handled.WaitFor(3));
   AnswerOldest();
   AnswerOldest();
   EXPECT_EQ(StatusOf(fits.ReadAnswers(1)), "HTTP/1.1 200 OK");
   EXPECT_EQ(StatusOf(first.ReadAnswers(1)), "HTTP/1.1 200 OK");
   EXPECT_EQ(_budget->GetInUse(), 0);
   std::lock_guard<std::mutex> g(_mutex);
   EXPECT_EQ(_bodies, (std::vector<size_t>{600, 400, 600}));
}

TEST_F(BodyBudgetTest, AnExpectedBodyThatDoesNotFitGetsTheRefusalInsteadOfContinue) {
   RawClient client(_port);
   client.Send(Post(kBudget + 1, "Expect: 100-continue\r\n"));
   EXPECT_EQ(StatusOf(client.ReadAnswers(1)), "HTTP/1.1 503 Service Unavailable");
   EXPECT_TRUE(client.ReadsEof());
   EXPECT_EQ(_budget->GetInUse(), 0);
}

TEST_F(BodyBudgetTest, AChunkedBodyHoldsWhatHasArrivedNotRoomAhead) {
   constexpr size_t kChunk = 64 * 1024;
   _budget = std::make_shared<BodyBudget>(300 * 1024);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   std::ostringstream size;
   size << std::hex << kChunk;
   const std::string chunkedHead = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
   RawClient chunked(_port);
   chunked.Send(chunkedHead + size.str() + "\r\n" + std::string(kChunk, 'c') + "\r\n");  // the body goes on
   ASSERT_TRUE(WaitUntil([&] { return _budget->GetInUse() >= static_cast<int64_t>(kChunk); }));
   EXPECT_LE(_budget->GetInUse(), static_cast<int64_t>(2 * kChunk));

   RawClient other(_port);  // fits beside what the chunked body holds
   other.Send(Post(2 * kChunk) + std::string(2 * kChunk, 'o'));
   ASSERT_TRUE(_handled.WaitFor(1));
   AnswerOldest();
   EXPECT_EQ(StatusOf(other.ReadAnswers(1)), "HTTP/1.1 200 OK");

   chunked.Send("6\r\n world\r\n0\r\n\r\n");
   ASSERT_TRUE(_handled.WaitFor(2));
   AnswerOldest();
   EXPECT_EQ(StatusOf(chunked.ReadAnswers(1)), "HTTP/1.1 200 OK");
   EXPECT_EQ(_budget->GetInUse(), 0);
   std::lock_guard<std::mutex> g(_mutex);
   EXPECT_EQ(_bodies, (std::vector<size_t>{2 * kChunk, kChunk + 6}));
}

TEST_F(BodyBudgetTest, LargeBodiesSlowlySentLeaveThePartKeptForSmallOnes) {
   constexpr int64_t kMiB = 1024 * 1024;
   _budget = std::make_shared<BodyBudget>(4 * kMiB, 2 * kMiB);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   auto slow = std::make_unique<RawClient>(_port);
   slow->Send(Post(2 * kMiB) + std::string(2 * kMiB - 1, 'l'));  // all but its last byte
   ASSERT_TRUE(WaitUntil([&] { return _budget->GetInUse() >= 2 * kMiB - 1; }));
   const int64_t slowHolds = _budget->GetInUse();  // its memory: up to the declared length
   EXPECT_LE(slowHolds, 2 * kMiB);

   RawClient large(_port);  // over the part kept for small bodies, and more than is left
   large.Send(Post(kMiB + 1));
   EXPECT_EQ(StatusOf(large.ReadAnswers(1)), "HTTP/1.1 503 Service Unavailable");
   RawClient small(_port);
   small.Send(Post(kMiB) + std::string(kMiB, 's'));
   ASSERT_TRUE(_handled.WaitFor(1));
   EXPECT_EQ(_budget->GetInUse(), slowHolds + kMiB);
   AnswerOldest();
   EXPECT_EQ(StatusOf(small.ReadAnswers(1)), "HTTP/1.1 200 OK");

   slow.reset();  // the unfinished body's share comes back with its connection
   EXPECT_TRUE(WaitUntil([&] { return _budget->GetInUse() == 0; }));
}

// Each head waits for its 100 Continue, so all of them are in before the
// small call; none of them sends its body.
TEST_F(BodyBudgetTest, HeadsThatOnlyDeclareLargeBodiesHoldNothing) {
   constexpr int kHeads = 200;
   constexpr int64_t kMiB = 1024 * 1024;
   ASSERT_TRUE(KelvoHttpTest::RaiseDescriptorLimit(4 * kHeads + 64));
   _budget = std::make_shared<BodyBudget>(16 * kMiB);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   std::vector<std::unique_ptr<RawClient>> heads;
   for (int i = 0; i < kHeads; ++i) {
      heads.push_back(std::make_unique<RawClient>(_port));
      heads.back()->Send(Post(kMiB, "Expect: 100-continue\r\n"));
   }
   for (int i = 0; i < kHeads; ++i) {
      SCOPED_TRACE(i);
      char buffer[64];
      ssize_t got = heads[i]->ReadSome(buffer, sizeof buffer);
      ASSERT_GT(got, 0);
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "HTTP/1.1 100 Continue\r\n\r\n");
   }
   EXPECT_EQ(_budget->GetInUse(), 0);

   RawClient small(_port);
   small.Send(Post(100) + std::string(100, 's'));
   ASSERT_TRUE(_handled.WaitFor(1));
   AnswerOldest();
   EXPECT_EQ(StatusOf(small.ReadAnswers(1)), "HTTP/1.1 200 OK");
}

// More large bodies at once than the budget holds: each is either handled
// or refused with a 503 its client reads after sending all of it (not a
// reset), and those handled fit within the budget together.
TEST_F(BodyBudgetTest, ConcurrentLargeBodiesStayWithinTheBudgetAndTheRefusedReadTheirAnswer) {
   constexpr int kClients = 8;
   constexpr int64_t kMiB = 1024 * 1024;
   _budget = std::make_shared<BodyBudget>(4 * kMiB);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   std::atomic<int> refused{0};
   std::vector<std::string> statuses(kClients);
   std::vector<char> sent(kClients, 0);  // one byte a client: written from their threads
   std::vector<std::thread> clients;
   for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
         RawClient client(_port);
         client.SetTimeout(60);
         const std::string request = Post(kMiB) + std::string(kMiB, static_cast<char>('a' + i));
         try {
            client.Send(request);
            sent[i] = 1;
         } catch (const std::exception&) {
         }
         statuses[i] = StatusOf(client.ReadAnswers(1));
         if (statuses[i] == "HTTP/1.1 503 Service Unavailable") ++refused;
      });
   }
   ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(_mutex);
      return static_cast<int>(_held.size()) + refused.load() == kClients;
   }));
   const int handled = kClients - refused.load();
   EXPECT_GE(handled, 1);
   EXPECT_GE(refused.load(), 1);
   EXPECT_LE(handled * kMiB, 4 * kMiB);
   EXPECT_LE(_budget->GetInUse(), 4 * kMiB);
   for (int i = 0; i < handled; ++i) AnswerOldest();
   for (auto& t : clients) t.join();
   for (int i = 0; i < kClients; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(sent[i]);
      EXPECT_TRUE(statuses[i] == "HTTP/1.1 200 OK" || statuses[i] == "HTTP/1.1 503 Service Unavailable")
         << statuses[i];
   }
   EXPECT_TRUE(WaitUntil([&] { return _budget->GetInUse() == 0; }));
   std::lock_guard<std::mutex> g(_mutex);
   for (size_t body : _bodies) EXPECT_EQ(body, static_cast<size_t>(kMiB));
}

}  // namespace
