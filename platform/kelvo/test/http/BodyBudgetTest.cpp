// Request bodies are held against the service's body budget from their head
// until their answer is written: a body that does not fit is refused with a
// 503 and its connection closed, before any of it is read; an answer gives
// its body's share back.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <chrono>
#include <string>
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

// Polls a state the server changes on its own threads, with a bound.
template <class Predicate>
bool WaitUntil(Predicate done) {
   auto deadline = std::chrono::steady_clock::now() + KelvoTest::kWaitLimit;
   while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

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

TEST_F(BodyBudgetTest, AChunkedBodyHoldsRoomAheadOfItsReads) {
   // Room for one chunked body's next reads and little more.
   _budget = std::make_shared<BodyBudget>(300 * 1024);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   const std::string chunkedHead = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
   RawClient chunked(_port);
   chunked.Send(chunkedHead + "5\r\nhello\r\n");  // the body goes on
   ASSERT_TRUE(WaitUntil([&] { return _budget->GetInUse() >= 256 * 1024; }));

   RawClient refused(_port);
   refused.Send(Post(64 * 1024));
   EXPECT_EQ(StatusOf(refused.ReadAnswers(1)), "HTTP/1.1 503 Service Unavailable");

   chunked.Send("6\r\n world\r\n0\r\n\r\n");
   ASSERT_TRUE(_handled.WaitFor(1));
   AnswerOldest();
   EXPECT_EQ(StatusOf(chunked.ReadAnswers(1)), "HTTP/1.1 200 OK");
   EXPECT_EQ(_budget->GetInUse(), 0);
   std::lock_guard<std::mutex> g(_mutex);
   EXPECT_EQ(_bodies, (std::vector<size_t>{11}));
}

TEST_F(BodyBudgetTest, LargeBodiesSlowlySentLeaveThePartKeptForSmallOnes) {
   constexpr int64_t kMiB = 1024 * 1024;
   _budget = std::make_shared<BodyBudget>(4 * kMiB, 2 * kMiB);
   HttpSvcLimits limits;
   limits.bodyBudget = _budget;
   _svc->SetLimits(limits);
   auto slow = std::make_unique<RawClient>(_port);
   slow->Send(Post(2 * kMiB) + "only the start");
   ASSERT_TRUE(WaitUntil([&] { return _budget->GetInUse() == 2 * kMiB; }));

   RawClient large(_port);
   large.Send(Post(kMiB + 1));
   EXPECT_EQ(StatusOf(large.ReadAnswers(1)), "HTTP/1.1 503 Service Unavailable");
   RawClient small(_port);
   small.Send(Post(kMiB) + std::string(kMiB, 's'));
   ASSERT_TRUE(_handled.WaitFor(1));
   EXPECT_EQ(_budget->GetInUse(), 3 * kMiB);
   AnswerOldest();
   EXPECT_EQ(StatusOf(small.ReadAnswers(1)), "HTTP/1.1 200 OK");

   slow.reset();  // the unfinished body's share comes back with its connection
   EXPECT_TRUE(WaitUntil([&] { return _budget->GetInUse() == 0; }));
}

}  // namespace
