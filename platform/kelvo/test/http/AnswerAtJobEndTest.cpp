// An answer sent as a pool job's last step leaves the connection's next
// request to that worker: whatever shape the next request arrives in, it is
// answered as on the I/O thread; a whole one is served on the worker itself.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

const std::string kFirst = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none";

struct NextRequest {
   const char* name;
   std::string withFirst;  // sent together with the first request
   std::string early;      // sent before the first answer goes out
   std::string late;       // sent 20 ms after the first answer was read
   const char* answer;     // in the second answer
   bool onWorker;          // served on the worker that sent the first answer
};

class AnswerAtJobEndTest : public ::testing::Test {
protected:
   void SetUp() override {
      _gate = std::make_unique<KelvoTest::Gate>();
      _pool = System::CreateThreadPool(System::ThreadPoolConfig{4, 8, 1, true});  // workers to spare
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         std::lock_guard<std::mutex> g(_mutex);
         _handlerThreads.push_back(std::this_thread::get_id());
         if (q->GetBody() == "held") {  // answered by the test
            _held = r;
            _heldArrived.Open();
            return;
         }
         if (q->GetBody() != "one") {
            r->Write("echo " + q->GetBody());
            r->Complete();
            return;
         }
         // The first answer goes out from a pool job, as its last step,
         // once the test has sent what should wait for it.
         Ref<Response> held(r);
         KelvoTest::Gate* gate = _gate.get();
         _pool->Post([this, gate, held] {
            gate->Pass();
            System::JobTail tail;
            {
               std::lock_guard<std::mutex> g(_mutex);
               _answerThread = std::this_thread::get_id();
            }
            held->Write("first");
            held->Complete();
         });
      }));
      _svc->Start();
   }
   void TearDown() override {
      _svc->Stop();
      _pool->Shutdown(5'000'000);
   }

   std::unique_ptr<System::ThreadPool> _pool;
   Ref<HttpSvc> _svc;
   int _port = 0;
   std::unique_ptr<KelvoTest::Gate> _gate;
   std::mutex _mutex;
   std::vector<std::thread::id> _handlerThreads;
   std::thread::id _answerThread;
   Ref<Response> _held;
   KelvoTest::Gate _heldArrived;
};

TEST_F(AnswerAtJobEndTest, NextRequestInEveryShapeIsAnswered) {
   const std::string second = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo";
   const NextRequest cases[] = {
      {"whole, waiting in the socket", "", second, "", "\r\n\r\necho two", true},
      {"pipelined with the first", second, "", "", "\r\n\r\necho two", true},
      {"head first, body later", "", second.substr(0, second.size() - 3), "two", "\r\n\r\necho two", false},
      {"cut in the head", "", second.substr(0, 20), second.substr(20), "\r\n\r\necho two", false},
      {"after the wait", "", "", second, "\r\n\r\necho two", false},
      {"malformed", "", "NOT/A/METHOD /x HTTP/1.1\r\n\r\n", "", "HTTP/1.1 400 Bad Request\r\n", false},
   };
   for (const NextRequest& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      _handlerThreads.clear();
      SetUp();
      RawClient client(_port);
      client.Send(kFirst + c.withFirst);
      if (!c.early.empty()) client.Send(c.early);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in the server's socket
      _gate->Open();
      std::string first = client.ReadAnswers(1);
      ASSERT_NE(first.find("\r\n\r\nfirst"), std::string::npos) << first;
      std::string answer = first.substr(first.find("\r\n\r\nfirst") + 9);
      if (!c.late.empty()) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         client.Send(c.late);
      }
      if (RawClient::CountComplete(answer, false) < 1) answer += client.ReadAnswers(1);
      EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
      std::lock_guard<std::mutex> g(_mutex);
      if (c.onWorker) {
         ASSERT_EQ(_handlerThreads.size(), 2u);
         EXPECT_EQ(_handlerThreads[1], _answerThread);
      }
   }
}

TEST_F(AnswerAtJobEndTest, ExpectContinueAndCloseAfterTheAnswerAreHandled) {
   RawClient client(_port);
   client.Send(kFirst + "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   _gate->Open();
   std::string answers = client.ReadAnswers(2);  // the first answer and the interim one
   ASSERT_NE(answers.find("\r\n\r\nfirstHTTP/1.1 100 Continue\r\n\r\n"), std::string::npos) << answers;
   client.Send("two");
   EXPECT_NE(client.ReadAnswers(1).find("\r\n\r\necho two"), std::string::npos);

   // a client that closes once it has its answer: the connection ends
   TearDown();
   SetUp();
   RawClient closing(_port);
   closing.Send(kFirst);
   ::shutdown(closing.Fd(), SHUT_WR);
   _gate->Open();
   EXPECT_NE(closing.ReadAnswers(1).find("\r\n\r\nfirst"), std::string::npos);
   EXPECT_TRUE(closing.ReadsEof());
}

// The next request, sent as soon as the first answer is in, is read by the
// worker; while its answer is outstanding the service stops: the client is
// disconnected at once, and the late answer goes nowhere.
TEST_F(AnswerAtJobEndTest, StoppingTheServiceClosesAConnectionAWorkerServes) {
   RawClient client(_port);
   client.Send(kFirst);
   _gate->Open();
   ASSERT_NE(client.ReadAnswers(1).find("\r\n\r\nfirst"), std::string::npos);
   client.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nheld");
   ASSERT_TRUE(_heldArrived.Pass());
   _svc->Stop();
   EXPECT_TRUE(client.ReadsEof());
   _held->Write("late");
   _held->Complete();
   _held = nullptr;
}

// A client that goes quiet after an answer: the worker that waits for its
// next request gives the connection back when its wait ends, so the read
// timeout still closes it.
TEST_F(AnswerAtJobEndTest, AClientQuietAfterTheAnswerIsClosedByTheReadTimeout) {
   HttpSvcLimits limits;
   limits.readTimeoutUs = 200'000;
   _svc->SetLimits(limits);
   RawClient client(_port);
   client.Send(kFirst);
   _gate->Open();
   ASSERT_NE(client.ReadAnswers(1).find("\r\n\r\nfirst"), std::string::npos);
   EXPECT_TRUE(client.ReadsEof());
}

}  // namespace
