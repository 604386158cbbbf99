#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/System/Socket.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;

namespace {

// Counts connections by their remote port; echoes cookies and the body.
class UserAgentTest : public ::testing::Test {
protected:
   void SetUp() override {
      _svc = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _svc->AddHandler("/login", Handler([](Request*, Response* r) {
                          Ref<Cookie> c;
                          CreateCookie("session", "s1", c);
                          r->AddCookie(c);
                          r->Complete();
                       }));
      _svc->AddHandler("/logout", Handler([](Request*, Response* r) {
                          Ref<Cookie> c;
                          CreateCookie("session", "", c);
                          c->SetMaxAge(0);
                          r->AddCookie(c);
                          r->Complete();
                       }));
      _svc->AddHandler("/slow", Handler([this](Request* q, Response* r) {
         std::lock_guard<std::mutex> g(_heldMutex);
         _held.push_back(r);
         _ports.insert(PeerPortOf(q));
         _mostHeld = std::max(_mostHeld, _held.size());
         _heldChanged.notify_all();
      }));
      _svc->AddHandler("/close", Handler([](Request*, Response* r) {
                          r->SetCloseConnection();
                          r->Complete();
                       }));
      _svc->SetDefaultHandler(Handler([this](Request* q, Response* r) {
         Cookie* c = q->GetCookie("session");
         Ref<System::TCPBindingInfo> local, remote;
         q->GetBinding()->GetInfo(local, remote);
         {
            std::lock_guard<std::mutex> g(_lastMutex);
            _last = q->GetBinding();
         }
         r->SetHeader("X-Peer-Port", std::to_string(remote->GetPort()));
         {
            std::lock_guard<std::mutex> g(_heldMutex);
            _ports.insert(std::to_string(remote->GetPort()));
         }
         r->Write(std::string(c ? c->GetValue() : "-") + "|" + q->GetMethod() + "|" + q->GetBody());
         r->Complete();
      }));
      _svc->Start();
   }
   void TearDown() override {
      Release();
      _svc->Stop();
   }
   static std::string PeerPortOf(Request* q) {
      Ref<System::TCPBindingInfo> local, remote;
      q->GetBinding()->GetInfo(local, remote);
      return std::to_string(remote->GetPort());
   }
   // Waits (bounded) until count /slow answers are held.
   bool WaitHeld(size_t count) {
      std::unique_lock<std::mutex> g(_heldMutex);
      return _heldChanged.wait_for(g, std::chrono::seconds(20), [&] { return _held.size() >= count; });
   }
   // Answers the held /slow requests.
   void Release() {
      std::vector<Ref<Response>> held;
      {
         std::lock_guard<std::mutex> g(_heldMutex);
         held.swap(_held);
      }
      for (auto& r : held) {
         r->Write("slow");
         r->Complete();
      }
   }
   // A GET /slow on agent, sent from another thread, that the server holds
   // until Release.
   std::future<ClientResponse> SendHeld(const Ref<UserAgent>& agent, int64_t timeoutUs = 20'000'000) {
      return std::async(std::launch::async, [agent, timeoutUs] {
         ClientRequest slow = Call("GET", "/slow");
         slow.timeoutUs = timeoutUs;
         return agent->Send(slow);
      });
   }
   size_t Connections() {
      std::lock_guard<std::mutex> g(_heldMutex);
      return _ports.size();
   }
   static ClientRequest Call(const std::string& method, const std::string& target, const std::string& body = "") {
      ClientRequest r;
      r.method = method;
      r.target = target;
      r.body = body;
      return r;
   }
   static std::string PeerPort(const ClientResponse& r) {
      std::string port;
      r.GetHeader("X-Peer-Port", port);
      return port;
   }

   // The server's connection of the last default-handled request.
   Ref<System::ConnectionBinding> LastBinding() {
      std::lock_guard<std::mutex> g(_lastMutex);
      return _last;
   }

   Ref<HttpSvc> _svc;
   std::mutex _heldMutex;
   std::condition_variable _heldChanged;
   std::vector<Ref<Response>> _held;
   size_t _mostHeld = 0;
   std::set<std::string> _ports;  // the remote ports of the connections seen
   std::mutex _lastMutex;
   Ref<System::ConnectionBinding> _last;
   int _port = 0;
};

TEST_F(UserAgentTest, KeepsTheConnectionAndItsCookies) {
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr);
   ClientResponse first = agent->Send(Call("POST", "/echo", "payload"));
   EXPECT_EQ(first.body, "-|POST|payload");
   agent->Send(Call("GET", "/login"));
   Ref<Cookie> stored;
   ASSERT_TRUE(agent->GetCookieStore()->Get("session", stored));
   EXPECT_EQ(stored->GetValue(), "s1");
   ClientResponse second = agent->Send(Call("GET", "/echo"));
   EXPECT_EQ(second.body, "s1|GET|");
   EXPECT_EQ(PeerPort(first), PeerPort(second));  // same connection
   agent->Send(Call("GET", "/logout"));
   EXPECT_FALSE(agent->GetCookieStore()->Get("session", stored));
}

TEST_F(UserAgentTest, ReconnectsAfterTheServerClosed) {
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateTCPConnectionSpec("localhost", _port, nullptr, nullptr), nullptr);
   ClientResponse a = agent->Send(Call("GET", "/echo"));
   agent->Send(Call("GET", "/close"));
   ClientResponse b = agent->Send(Call("GET", "/echo"));
   EXPECT_NE(PeerPort(a), PeerPort(b));
   // A kept connection the server dropped meanwhile is replaced silently.
   ClientResponse c = agent->Send(Call("GET", "/echo"));
   Ref<System::ConnectionBinding> kept = LastBinding();
   ASSERT_TRUE(kept);
   auto closed = std::make_shared<std::promise<void>>();
   kept->AddCloseListener([closed] { closed->set_value(); });
   _svc->Stop();
   // Stop closes its connections on their own threads: wait until the kept one is.
   ASSERT_EQ(closed->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
   _svc->Start();
   ClientResponse d = agent->Send(Call("GET", "/echo"));
   EXPECT_EQ(d.status, 200);
   EXPECT_NE(PeerPort(c), PeerPort(d));
}

TEST_F(UserAgentTest, TimesOutAndStaysUsable) {
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr);
   ClientRequest slow = Call("GET", "/slow");
   slow.timeoutUs = 200'000;
   auto start = std::chrono::steady_clock::now();
   try {
      agent->Send(slow);
      FAIL() << "no time-out";
   } catch (const HttpException& e) {
      EXPECT_NE(std::string(e.what()).find("timed out after 200000 us"), std::string::npos) << e.what();
   }
   auto elapsed = std::chrono::steady_clock::now() - start;
   EXPECT_GE(elapsed, std::chrono::milliseconds(190));
   EXPECT_LT(elapsed, std::chrono::seconds(3));
   EXPECT_EQ(agent->Send(Call("GET", "/echo")).status, 200);
   // Nothing listens: a connection failure, not a hang.
   Ref<UserAgent> nowhere = CreateHttpUserAgent(CreateUnixConnectionSpec("/nonexistent/sock", nullptr), nullptr);
   EXPECT_THROW(nowhere->Send(Call("GET", "/")), HttpException);
}

// A held answer holds only its own call: another call on the same agent is
// answered on a second connection meanwhile.
TEST_F(UserAgentTest, AnswersOtherCallsWhileOneWaits) {
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr);
   auto held = SendHeld(agent, 2'000'000);
   ASSERT_TRUE(WaitHeld(1));
   auto start = std::chrono::steady_clock::now();
   ClientResponse other = agent->Send(Call("GET", "/echo"));
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
   EXPECT_EQ(other.body, "-|GET|");
   Release();
   ClientResponse answered = held.get();  // throws had it waited past its time-out
   EXPECT_EQ(answered.body, "slow");
   EXPECT_EQ(Connections(), 2u);
}

// Calls past the bound wait for a connection, within their own time-out;
// connections given back are used again.
TEST_F(UserAgentTest, OpensNoMoreConnectionsThanItsBound) {
   constexpr int kBound = 3;
   constexpr int kCalls = 7;
   Ref<UserAgent> agent =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, kBound);
   std::vector<std::future<ClientResponse>> calls;
   for (int i = 0; i < kCalls; ++i) calls.push_back(SendHeld(agent));
   ASSERT_TRUE(WaitHeld(kBound));
   // All places taken: a call with a short time-out gives up waiting.
   ClientRequest late = Call("GET", "/echo");
   late.timeoutUs = 200'000;
   try {
      agent->Send(late);
      FAIL() << "no time-out";
   } catch (const HttpException& e) {
      EXPECT_NE(std::string(e.what()).find("timed out after 200000 us waiting for a connection (all 3 in use)"),
                std::string::npos)
         << e.what();
   }
   for (int answered = 0; answered < kCalls; answered += kBound) {
      ASSERT_TRUE(WaitHeld(std::min(kBound, kCalls - answered)));
      Release();
   }
   for (auto& call : calls) EXPECT_EQ(call.get().body, "slow");
   EXPECT_EQ(_mostHeld, size_t(kBound));
   EXPECT_EQ(Connections(), size_t(kBound));
   EXPECT_THROW(CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, 1025),
                InvalidArgumentException);
   EXPECT_THROW(CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, -1),
                InvalidArgumentException);
}

// A call that waited for a connection and then ran out of time on it says
// that it waited, whether its time ran out before or after it got one.
TEST_F(UserAgentTest, ATimeOutAfterAWaitForAConnectionSaysSo) {
   Ref<UserAgent> agent =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, 1);
   auto first = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(1));
   ClientRequest late = Call("GET", "/slow");
   late.timeoutUs = 600'000;
   auto second = std::async(std::launch::async, [&]() -> std::string {
      try {
         agent->Send(late);
         return "answered";
      } catch (const HttpException& e) {
         return e.what();
      }
   });
   const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (agent->GetCallsWaitingForConnection() == 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::yield();
   ASSERT_EQ(agent->GetCallsWaitingForConnection(), 1);
   Release();  // the first call's answer: the waiting one takes its connection, and is held there
   EXPECT_EQ(first.get().body, "slow");
   const std::string failure = second.get();
   EXPECT_NE(failure.find("timed out after 600000 us"), std::string::npos) << failure;
   EXPECT_NE(failure.find("waiting for a connection (all 1 in use)"), std::string::npos) << failure;
   EXPECT_EQ(agent->GetCallsWaitingForConnection(), 0);
}

// A cookie set by an answer on one connection goes out on the others: here
// on a connection that was busy with a call started before the login.
TEST_F(UserAgentTest, CookieOfOneConnectionReachesTheOthers) {
   Ref<UserAgent> agent =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, 2);
   auto first = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(1));
   ClientResponse login = agent->Send(Call("GET", "/login"));  // second connection
   EXPECT_EQ(login.status, 200);
   auto second = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(2));  // it took the login's connection
   Ref<Response> firstAnswer;
   {
      std::lock_guard<std::mutex> g(_heldMutex);
      firstAnswer = _held.front();
      _held.erase(_held.begin());
   }
   firstAnswer->Write("slow");
   firstAnswer->Complete();
   EXPECT_EQ(first.get().body, "slow");
   ClientResponse after = agent->Send(Call("GET", "/echo"));  // the first call's connection
   EXPECT_EQ(after.body, "s1|GET|");
   Release();
   EXPECT_EQ(second.get().body, "slow");
   EXPECT_EQ(Connections(), 2u);
}

TEST(UserAgentUnix, CallsOverAUnixSocket) {
   std::string dir = KelvoHttpTest::MakeTempDir();
   Ref<HttpSvc> svc = CreateHttpSvc(System::CreateUnixServerSocket(dir + "/s", 0), nullptr, {});
   svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write("unix " + q->GetBody());
      r->Complete();
   }));
   svc->Start();
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateUnixConnectionSpec(dir + "/s", nullptr), CreateCookieStore());
   ClientRequest r;
   r.method = "POST";
   r.body = std::string(100000, 'x');
   EXPECT_EQ(agent->Send(r).body, "unix " + r.body);
   svc->Stop();
   KelvoHttpTest::RemoveDir(dir);
}

TEST(HttpText, UrlEncodingAndCookieChecks) {
   EXPECT_EQ(URLEncode("a b/c?d=é~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
   EXPECT_EQ(URLDecode(URLEncode("x y&z%")), "x y&z%");
   Ref<Cookie> c;
   EXPECT_THROW(CreateCookie("", "v", c), InvalidArgumentException);
   EXPECT_THROW(CreateCookie("a;b", "v", c), InvalidArgumentException);
   EXPECT_THROW(CreateCookie("a", "v;x", c), InvalidArgumentException);
   CreateCookie("halvex_soap_session", "abc", c);
   c->SetSecure(true);
   c->SetHttpOnly(true);
   EXPECT_EQ(c->ToSetCookie(), "halvex_soap_session=abc; Path=/; Secure; HttpOnly");
   EXPECT_EQ(c->ToString(), "Cookie 'halvex_soap_session'");
}

}  // namespace
