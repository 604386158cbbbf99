#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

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
      _svc->AddHandler("/slow", Handler([this](Request*, Response* r) { _held = r; }));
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
         r->Write(std::string(c ? c->GetValue() : "-") + "|" + q->GetMethod() + "|" + q->GetBody());
         r->Complete();
      }));
      _svc->Start();
   }
   void TearDown() override {
      _svc->Stop();
      _held = nullptr;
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
   Ref<Response> _held;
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
