// A call answered by its work-queue job leaves the connection's next request
// to that worker: whatever shape the next request arrives in, it is answered
// as through the I/O threads; a whole one is read and handed on by the worker
// that wrote the answer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kelvo/System/ThreadPool.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"

namespace ZeltaTest {
namespace {

std::string Answer(const std::string& payload) {
   char size[16];
   std::snprintf(size, sizeof size, "%zx", payload.size());
   return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n"
          "Connection: Keep-Alive\r\nServer: TOVAN-MiteHttp\r\n\r\n" +
          std::string(size) + "\r\n" + payload + "\r\n0\r\n\r\n";
}

const char kBadRequest[] =
   "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nConnection: close\r\n"
   "Server: TOVAN-MiteHttp\r\n\r\n";

struct NextRequest {
   const char* name;
   std::string withFirst;  // sent together with the first request
   std::string early;      // sent before the first answer goes out
   std::string late;       // sent 20 ms after the first answer was read
   std::string answer;     // the whole rest of the exchange
   bool closes;            // the server closes after that answer
   bool onWorker;          // handed on by the worker that wrote the first answer
};

// The calls go to a framework work queue; the first call's job waits until
// the test has sent what should wait for its answer.
class NextRequestOnWorkerTest : public ServerFixture {
protected:
   struct CallThreads {
      std::thread::id enqueuedOn;
      std::thread::id ranOn;
   };

   void SetUp() override {
      _pool = Kelvo::System::CreateThreadPool(Kelvo::System::ThreadPoolConfig{4, 8, 1, true});  // workers to spare
      _calls.clear();
      _open = false;
      Kelvo::Ref<Kelvo::System::WorkQueue> queue =
         _pool->CreateWorkQueue(Kelvo::System::WorkQueueSpec{"wq.zelta.api", 16, "", 1, nullptr});
      ServerOptions options;
      options.executor = [this, queue](std::function<void()> task) {
         size_t index;
         {
            std::lock_guard<std::mutex> g(_mutex);
            index = _calls.size();
            _calls.push_back(CallThreads{std::this_thread::get_id(), {}});
         }
         queue->Enqueue([this, index, task = std::move(task)] {
            {
               std::unique_lock<std::mutex> g(_mutex);
               _calls[index].ranOn = std::this_thread::get_id();
               if (index == 0) _opened.wait(g, [this] { return _open; });
            }
            task();
         });
      };
      StartServer(options);
   }
   void TearDown() override {
      OpenGate();
      StopServer();
      _pool->Shutdown(5'000'000);
   }

   void OpenGate() {
      std::lock_guard<std::mutex> g(_mutex);
      _open = true;
      _opened.notify_all();
   }

   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   std::mutex _mutex;
   std::condition_variable _opened;
   bool _open = false;
   std::vector<CallThreads> _calls;
};

TEST_F(NextRequestOnWorkerTest, NextRequestInEveryShapeIsAnswered) {
   const std::string first = Post(Call("echo", "1", "f"));
   const std::string second = Post(Call("echo", "2", "s"));
   const std::string secondAnswer = Answer("{\"id\":\"s\",\"output\":2}");
   const std::string body = Call("echo", "3", "c");
   char size[16];
   std::snprintf(size, sizeof size, "%zx", body.size());
   const std::string chunked = "POST /api HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" +
                               std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
   // More than the worker reads at once: the rest comes through Asio.
   const std::string text(40000, 'x');
   const std::string large = Post(Call("echo", "\"" + text + "\"", "l"));
   const size_t headEnd = second.find("\r\n\r\n") + 4;
   const NextRequest cases[] = {
      {"whole, waiting in the socket", "", second, "", secondAnswer, false, true},
      {"pipelined with the first", second, "", "", secondAnswer, false, true},
      {"chunked, waiting in the socket", "", chunked, "", Answer("{\"id\":\"c\",\"output\":3}"), false, true},
      {"head first, body later", "", second.substr(0, headEnd), second.substr(headEnd), secondAnswer, false, false},
      {"cut in the head", "", second.substr(0, 20), second.substr(20), secondAnswer, false, false},
      {"after the wait", "", "", second, secondAnswer, false, false},
      {"larger than one read", "", large, "", Answer("{\"id\":\"l\",\"output\":\"" + text + "\"}"), false, false},
      {"malformed", "", "NOT AN HTTP REQUEST\r\n\r\n", "", kBadRequest, true, false},
   };
   for (const NextRequest& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      RawClient client(_path);
      ASSERT_TRUE(client.Send(first + c.withFirst));
      if (!c.early.empty()) {
         ASSERT_TRUE(client.Send(c.early));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in the server's socket
      OpenGate();
      EXPECT_EQ(client.ReadResponse(), Answer("{\"id\":\"f\",\"output\":1}"));
      if (!c.late.empty()) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         ASSERT_TRUE(client.Send(c.late));
      }
      if (c.closes) {
         EXPECT_EQ(client.ReadUntilClose(), c.answer);
      } else {
         EXPECT_EQ(client.ReadResponse(), c.answer);
      }
      std::lock_guard<std::mutex> g(_mutex);
      if (c.onWorker) {
         ASSERT_EQ(_calls.size(), 2u);
         EXPECT_EQ(_calls[1].enqueuedOn, _calls[0].ranOn);
      }
   }
}

TEST_F(NextRequestOnWorkerTest, ExpectContinueAndCloseAfterTheAnswerAreHandled) {
   RawClient client(_path);
   const std::string body = Call("echo", "2", "s");
   const std::string expecting = Post(body, "Expect: 100-continue\r\n");
   ASSERT_TRUE(client.Send(Post(Call("echo", "1", "f")) + expecting.substr(0, expecting.size() - body.size())));
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   OpenGate();
   EXPECT_EQ(client.ReadResponse(), Answer("{\"id\":\"f\",\"output\":1}"));
   EXPECT_EQ(client.ReadHead(), "HTTP/1.1 100 Continue\r\n\r\n");
   ASSERT_TRUE(client.Send(body));
   EXPECT_EQ(client.ReadResponse(), Answer("{\"id\":\"s\",\"output\":2}"));

   // a client that closes once it has its answer: the connection ends
   TearDown();
   SetUp();
   RawClient closing(_path);
   ASSERT_TRUE(closing.Send(Post(Call("echo", "1", "f"))));
   closing.ShutdownWrite();
   OpenGate();
   EXPECT_EQ(closing.ReadResponse(), Answer("{\"id\":\"f\",\"output\":1}"));
   EXPECT_TRUE(closing.WaitClosed());
}

}  // namespace
}  // namespace ZeltaTest
