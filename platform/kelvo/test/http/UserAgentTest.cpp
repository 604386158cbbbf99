#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/DescriptorBudget.h"
#include "Kelvo/System/Socket.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;

namespace {

// The failure of a call: whether it said its request was not sent, and its text.
struct Failure {
   bool notSent = false;
   std::string text;
   bool operator==(const Failure& other) const { return notSent == other.notSent && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const Failure& f) {
   return out << (f.notSent ? "not sent: " : "failed: ") << f.text;
}

Failure FailureOf(const Ref<UserAgent>& agent, const ClientRequest& request) {
   try {
      agent->Send(request);
   } catch (const HttpNotSentException& e) {
      return {true, e.what()};
   } catch (const HttpException& e) {
      return {false, e.what()};
   }
   return {false, "answered"};
}

// A loopback port nothing listens on.
int ClosedPort() {
   Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
   socket->Bind("127.0.0.1", 0);
   const int port = socket->GetPort();
   socket->Close();
   return port;
}

// While it lives, the process can open no descriptor: the soft open-file
// limit is the lowest free descriptor.
class NoFreeDescriptor {
public:
   NoFreeDescriptor() {
      ::getrlimit(RLIMIT_NOFILE, &_saved);
      const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::close(lowest);
      rlimit lowered = _saved;
      lowered.rlim_cur = static_cast<rlim_t>(lowest);
      _lowered = lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
   }
   ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &_saved); }
   // True when the limit is lowered and a descriptor cannot be had.
   bool Holds() const {
      if (!_lowered) return false;
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd < 0 && errno == EMFILE;
   }

private:
   rlimit _saved{};
   bool _lowered = false;
};

// Puts a process-wide bound on manager connections in force while it lives.
class ManagerConnectionsBound {
public:
   explicit ManagerConnectionsBound(int bound) : _saved(System::GetDescriptorBudget()) {
      System::DescriptorBudget budget = _saved;
      budget.managerConnections = bound;
      System::SetDescriptorBudget(budget);
   }
   ~ManagerConnectionsBound() { System::SetDescriptorBudget(_saved); }

private:
   const System::DescriptorBudget _saved;
};

// A keep-alive HTTP server in a child process, so that the test process
// holds only the client's descriptors. It answers every request (a head,
// no body) with "ok", holding the answers until `together` requests wait;
// after that it answers each at once.
class ChildServer {
public:
   explicit ChildServer(int together) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
         throw std::runtime_error("cannot listen");
      _port = ntohs(address.sin_port);
      _pid = ::fork();
      if (_pid == 0) {
         ::prctl(PR_SET_PDEATHSIG, SIGKILL);
         Serve(listener, together);
         ::_exit(0);
      }
      ::close(listener);
      if (_pid < 0) throw std::runtime_error("cannot fork");
   }
   ~ChildServer() {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
   }
   int Port() const { return _port; }

private:
   static void Serve(int listener, int together) {
      static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      std::vector<pollfd> watched{{listener, POLLIN, 0}};
      std::vector<std::string> unread{""};  // per watched descriptor
      std::vector<int> owed{0};             // answers held per watched descriptor
      int held = 0;
      bool holding = true;
      for (;;) {
         if (::poll(watched.data(), watched.size(), -1) < 0) continue;
         if (watched[0].revents & POLLIN) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
               watched.push_back({fd, POLLIN, 0});
               unread.emplace_back();
               owed.push_back(0);
            }
         }
         for (size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            char buffer[4096];
            const ssize_t got = ::recv(watched[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
               ::close(watched[i].fd);
               held -= owed[i];
               watched.erase(watched.begin() + static_cast<long>(i));
               unread.erase(unread.begin() + static_cast<long>(i));
               owed.erase(owed.begin() + static_cast<long>(i));
               --i;
               continue;
            }
            unread[i].append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = unread[i].find("\r\n\r\n")) != std::string::npos; unread[i].erase(0, end + 4)) {
               ++owed[i];
               ++held;
            }
         }
         if (holding && held < together) continue;
         holding = false;
         for (size_t i = 1; i < watched.size(); ++i) {
            for (; owed[i] > 0; --owed[i], --held)
               if (::send(watched[i].fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) break;
         }
      }
   }

   int _port = 0;
   pid_t _pid = -1;
};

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
   Ref<UserAgent> Agent(int bound = 0) {
      return CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, nullptr), nullptr, bound);
   }
   // How failures of calls to the service begin.
   std::string Target() const { return "HTTP request to http://127.0.0.1:" + std::to_string(_port); }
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
   // sent, so not "not sent"
   EXPECT_EQ(FailureOf(agent, slow), (Failure{false, Target() + " timed out after 200000 us reading the answer"}));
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
   // All places taken: a call with a short time-out gives up waiting, its
   // request not sent.
   ClientRequest late = Call("GET", "/echo");
   late.timeoutUs = 200'000;
   EXPECT_EQ(
      FailureOf(agent, late),
      (Failure{true, Target() + " not sent: no free connection within 200000 us (all 3 in use); try again later"}));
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

// A call that waited for a connection has its whole time-out for the
// exchange once it has one; when that runs out, it says that it waited.
TEST_F(UserAgentTest, TheExchangeHasTheWholeTimeOutAfterAWaitForAConnection) {
   Ref<UserAgent> agent = Agent(1);
   auto waitFor = [&](int calls) {
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (agent->GetCallsWaitingForConnection() != calls && std::chrono::steady_clock::now() < bound)
         std::this_thread::yield();
      return agent->GetCallsWaitingForConnection() == calls;
   };
   // Most of the call's time goes waiting for the connection, and the server
   // answers only after the whole time-out has passed since the call began.
   constexpr auto kTimeOut = std::chrono::milliseconds(2000);
   auto first = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(1));
   const auto start = std::chrono::steady_clock::now();
   auto second = SendHeld(agent, std::chrono::microseconds(kTimeOut).count());
   ASSERT_TRUE(waitFor(1));
   std::this_thread::sleep_until(start + kTimeOut * 7 / 10);  // the time spent waiting is what is tested
   Release();
   EXPECT_EQ(first.get().body, "slow");
   ASSERT_TRUE(WaitHeld(1));
   std::this_thread::sleep_until(start + kTimeOut + std::chrono::milliseconds(100));
   Release();
   EXPECT_EQ(second.get().body, "slow");

   // A call that waited and then got no answer in time says both.
   auto third = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(1));
   ClientRequest late = Call("GET", "/slow");
   late.timeoutUs = 300'000;
   auto fourth = std::async(std::launch::async, [&] { return FailureOf(agent, late); });
   ASSERT_TRUE(waitFor(1));
   Release();  // the third call's answer: the waiting one takes its connection, and is held there
   EXPECT_EQ(third.get().body, "slow");
   const Failure failure = fourth.get();
   EXPECT_FALSE(failure.notSent);
   const std::string prefix = Target() + " timed out after 300000 us reading the answer, after ";
   EXPECT_EQ(failure.text.compare(0, prefix.size(), prefix), 0) << failure.text;
   EXPECT_NE(failure.text.find(" us waiting for a connection", prefix.size()), std::string::npos) << failure.text;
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

// A request that never left the process is told apart from one that failed:
// HttpNotSentException only for the first. No failure leaves a descriptor.
TEST_F(UserAgentTest, FailuresSayWhetherTheRequestWasSent) {
   System::GetDescriptorBudget();  // made from the limit as it is, not the lowered one below
   const int closedPort = ClosedPort();
   Ref<UserAgent> nowhere =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", closedPort, nullptr, nullptr), nullptr);
   const int before = System::CountOpenDescriptors();
   EXPECT_EQ(FailureOf(nowhere, Call("GET", "/")),
             (Failure{false, "HTTP request to http://127.0.0.1:" + std::to_string(closedPort) +
                                ": cannot connect: Connection refused"}));
   EXPECT_EQ(System::CountOpenDescriptors(), before);

#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
   Ref<UserAgent> agent = Agent();
   {
      NoFreeDescriptor shortage;
      ASSERT_TRUE(shortage.Holds());
      const Failure failure = FailureOf(agent, Call("GET", "/echo"));
      EXPECT_EQ(failure,
                (Failure{true, Target() + " not sent: cannot open a socket: Too many open files; try again later"}));
   }
   EXPECT_EQ(System::CountOpenDescriptors(), before);
   EXPECT_EQ(agent->Send(Call("GET", "/echo")).status, 200);  // once descriptors are free again
}

// A connection is its socket alone: no other descriptor per connection or
// per call, and none left once the agent closes them.
TEST(UserAgentDescriptors, OneDescriptorAConnection) {
   constexpr int kConnections = 4;
   ChildServer server(kConnections);  // answers once all are in, so each call is on its own connection
   Ref<UserAgent> agent =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", server.Port(), nullptr, nullptr), nullptr, kConnections);
   const int before = System::CountOpenDescriptors();
   std::vector<std::future<ClientResponse>> calls;
   for (int i = 0; i < kConnections; ++i)
      calls.push_back(std::async(std::launch::async, [agent] { return agent->Send(ClientRequest()); }));
   for (auto& call : calls) EXPECT_EQ(call.get().body, "ok");
   EXPECT_EQ(System::CountOpenDescriptors(), before + kConnections);
   EXPECT_EQ(agent->Send(ClientRequest()).body, "ok");  // on a kept one
   EXPECT_EQ(System::CountOpenDescriptors(), before + kConnections);
   agent->Close();
   EXPECT_EQ(System::CountOpenDescriptors(), before);
}

// A call under way when the agent closes does not keep its connection.
TEST_F(UserAgentTest, CloseAlsoEndsTheConnectionsOfCallsUnderWay) {
   Ref<UserAgent> agent = Agent();
   auto held = SendHeld(agent);
   ASSERT_TRUE(WaitHeld(1));
   agent->Close();
   Release();
   EXPECT_EQ(held.get().body, "slow");
   EXPECT_EQ(agent->Send(Call("GET", "/echo")).status, 200);
   EXPECT_EQ(Connections(), 2u);
}

// The connections of every agent together stay within the process's bound:
// a new one closes the connection idle longest in any agent, and with none
// idle a call waits for a place, within its time-out.
TEST_F(UserAgentTest, TheProcessBoundClosesTheOldestIdleConnectionOfAnyAgent) {
   ManagerConnectionsBound bound(2);
   const ClientRequest echo = Call("GET", "/echo");
   Ref<UserAgent> first = Agent();
   Ref<UserAgent> second = Agent();
   Ref<UserAgent> third = Agent();
   const std::string firstPort = PeerPort(first->Send(echo));  // idle longest
   const std::string secondPort = PeerPort(second->Send(echo));
   third->Send(echo);  // closes the first's
   EXPECT_EQ(PeerPort(second->Send(echo)), secondPort);
   EXPECT_NE(PeerPort(first->Send(echo)), firstPort);  // closes the third's, idle longest now
   EXPECT_EQ(Connections(), 4u);

   auto heldFirst = SendHeld(first);
   auto heldSecond = SendHeld(second);
   ASSERT_TRUE(WaitHeld(2));
   ClientRequest late = echo;
   late.timeoutUs = 200'000;
   EXPECT_EQ(FailureOf(third, late),
             (Failure{true, Target() + " not sent: no free connection within 200000 us (all 2 connections of the "
                                       "process in use); try again later"}));
   auto waiting = std::async(std::launch::async, [&] { return third->Send(echo); });
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (third->GetCallsWaitingForConnection() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
   ASSERT_EQ(third->GetCallsWaitingForConnection(), 1);
   Release();
   EXPECT_EQ(waiting.get().status, 200);
   EXPECT_EQ(heldFirst.get().body, "slow");
   EXPECT_EQ(heldSecond.get().body, "slow");
}

// An agent made with another cookie store uses the same connections and
// bound, but each request carries its own agent's cookies and each answer's
// cookies go to its own agent's store.
TEST_F(UserAgentTest, AgentsWithCookieStoresOfTheirOwnShareConnections) {
   Ref<UserAgent> first = Agent(1);
   Ref<UserAgent> second = first->WithCookieStore(nullptr);
   ASSERT_TRUE(second->GetCookieStore());
   EXPECT_NE(second->GetCookieStore(), first->GetCookieStore());
   Ref<CookieStore> given = CreateCookieStore();
   EXPECT_EQ(first->WithCookieStore(given)->GetCookieStore(), given);

   first->Send(Call("GET", "/login"));
   ClientResponse firstEcho = first->Send(Call("GET", "/echo"));
   ClientResponse secondEcho = second->Send(Call("GET", "/echo"));
   EXPECT_EQ(firstEcho.body, "s1|GET|");
   EXPECT_EQ(secondEcho.body, "-|GET|");
   EXPECT_EQ(PeerPort(firstEcho), PeerPort(secondEcho));
   second->Send(Call("GET", "/login"));
   first->Send(Call("GET", "/logout"));
   EXPECT_EQ(second->Send(Call("GET", "/echo")).body, "s1|GET|");
   EXPECT_EQ(first->Send(Call("GET", "/echo")).body, "-|GET|");
   EXPECT_EQ(Connections(), 1u);

   // one bound for both
   auto held = SendHeld(first);
   ASSERT_TRUE(WaitHeld(1));
   ClientRequest late = Call("GET", "/echo");
   late.timeoutUs = 200'000;
   EXPECT_TRUE(FailureOf(second, late).notSent);
   Release();
   EXPECT_EQ(held.get().body, "slow");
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

// Bodies larger than the socket buffers go both ways over TLS: writes and
// reads that wait for the socket part-way through a record.
TEST(UserAgentTls, LargeBodiesBothWays) {
   const std::string dir = KelvoHttpTest::MakeTempDir();
   KelvoHttpTest::MakeCertificate(dir, "server");
   Ref<Crypto::PrivateKey> key;
   Ref<Crypto::Certificate> certificate;
   Ref<Crypto::KeyStore> store;
   Crypto::CreatePrivateKey(dir + "/server.key", "", key);
   Crypto::CreateCertificate(dir + "/server.crt", "", certificate);
   Crypto::CreateKeyStore(key, certificate, {}, store);
   Ref<Ssl::SSLContext> serverContext, clientContext;
   Ssl::CreateSSLContext(store, true, serverContext);
   Ssl::CreateVerifyingClientContext(dir + "/server.crt", clientContext);
   Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
   socket->Bind("127.0.0.1", 0);
   Ref<HttpSvc> svc = CreateHttp1OnlySvc(serverContext->WrapServerSocket(socket), nullptr, {});
   svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write(q->GetBody() + q->GetBody());
      r->Complete();
   }));
   svc->Start();
   Ref<UserAgent> agent =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", socket->GetPort(), clientContext, nullptr), nullptr);
   ClientRequest request;
   request.method = "POST";
   for (size_t size : {size_t(1), size_t(3) * 1024 * 1024 + 7}) {
      request.body.assign(size, 'x');
      request.body.back() = 'y';
      const ClientResponse answer = agent->Send(request);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, request.body + request.body);
   }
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
