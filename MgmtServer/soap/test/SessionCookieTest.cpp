// Manager session cookies on the SDK endpoint, against the fake manager run
// as a process: which requests pass at once, which are logged in at the
// manager on the thread pool, what the runtime's handler then sees, and what
// the log lines leave out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZeltaTest/Log.h"
#include "ZeltaTest/FakeManager.h"
#include "HandlerTestSupport.h"
#include "ManagerEnvironment.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/SessionManager.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMgmtSessionAuthData.h"
#include "Zun/Types.h"

namespace {

using HandlerTest::Answer;
using HandlerTest::Seen;
using Kelvo::Ref;

// Built and added to gtest during static initialisation, with no afterInit step. Its fake manager
// knows user alice with password secret, which every Login below relies on.
HandlerTest::ManagerEnvironment* const gEnv = HandlerTest::ManagerEnvironment::Add("soap-cookie-test", "verbose");

// The cookie name the handler reads. It is also the name in the Set-Cookie header that the bound
// requests expect.
constexpr const char kCookie[] = "halvex_soap_session";

class SessionCookies : public ::testing::Test {
protected:
   // Each test gets its own server and a fresh recording handler at /zelta/sdk. Seen records and
   // counts are therefore per test, while the fake manager and the log file are shared.
   void SetUp() override {
      inner = new HandlerTest::RecordingInner();
      // waitingLookups is read here, after the fixture's constructor ran. This is why
      // FewWaitingLookups can lower it in its constructor.
      server.Add("/zelta/sdk", "", inner, waitingLookups);
      server.Start();
   }

   // A POST named key, with the cookie value (none when null) and CSRF token (none when empty).
   Answer Post(const std::string& key, const char* cookie, const std::string& csrf = std::string(),
               bool failInner = false) {
      // X-Req is the key under which the inner handler records what it saw, and SeenBy and Get
      // look it up. X-Throw makes the inner handler fail, which
      // FailureOnThePoolIsAnsweredWithXml500 relies on.
      std::vector<std::pair<std::string, std::string>> headers = {{"X-Req", key},
                                                                  {"Content-Type", "text/xml"}};
      // A null cookie sends no Cookie header. An empty string sends "halvex_soap_session=" with an
      // empty value; both must pass at once.
      if (cookie) headers.emplace_back("Cookie", std::string(kCookie) + "=" + cookie);
      if (!csrf.empty()) headers.emplace_back("X-CSRF-Token", csrf);
      if (failInner) headers.emplace_back("X-Throw", "1");
      return HandlerTest::Exchange(server.Port(), "POST", "/zelta/sdk", headers, "<call/>");
   }
   // Uses EXPECT rather than ASSERT, so a key the handler never saw fails the test but returns a
   // default Seen, and the caller's checks go on.
   Seen SeenBy(const std::string& key) {
      Seen s;
      EXPECT_TRUE(inner->Get(key, s)) << key << " did not reach the inner handler";
      return s;
   }
   // Returns null when the HTTP session id names no session, or when that session's auth data is
   // not login data. A request that was never bound therefore gives null.
   static Ref<ZeltaMgmtSessionAuthData> LoginDataOf(const std::string& httpSessionId) {
      Ref<Kelvo::Session> session;
      if (!Kelvo::Service::GetSessionManager().LookupHttpSession(httpSessionId, session)) return nullptr;
      return Kelvo::DynamicCast<ZeltaMgmtSessionAuthData>(session->GetAuthData());
   }
   static size_t LogLines(const std::string& text) { return ZeltaTest::LogLinesWith(gEnv->LogFile(), text).size(); }

   // The handler's default bound. FewWaitingLookups overwrites it before SetUp passes it to
   // server.Add.
   size_t waitingLookups = ZeltaSoapRequestHandler::WaitingCookieLookups();
   Ref<HandlerTest::RecordingInner> inner;
   HandlerTest::Server server;
};

// With few calls allowed to wait for a look-up place, so that the test reaches the bound.
class FewWaitingLookups : public SessionCookies {
protected:
   // Six is small enough that a test can fill the waiting queue and go past it with a handful of
   // clients.
   static constexpr int kWaiting = 6;
   FewWaitingLookups() { waitingLookups = kWaiting; }
};

// Both requests are handled inline, and the fake's call log stays "[]", so neither a missing
// cookie nor an empty one reaches the manager.
TEST_F(SessionCookies, WithoutACookieTheRequestPassesAtOnce) {
   EXPECT_EQ(Post("none", nullptr).status, 200);
   EXPECT_EQ(Post("empty", "").status, 200);
   Seen none = SeenBy("none"), empty = SeenBy("empty");
   EXPECT_TRUE(none.inline_);
   EXPECT_FALSE(none.hadCookie);
   EXPECT_TRUE(empty.inline_);
   EXPECT_EQ(empty.cookie, "");
   EXPECT_EQ(gEnv->Manager()->CallLog(), "[]");
}

// The first request with a cookie the daemon does not know goes to the pool (inline_ false). There
// it is logged in at the manager and bound to a new daemon session. The inner handler then sees
// that session's HTTP id instead of the manager cookie.
TEST_F(SessionCookies, UnknownCookieIsBoundThroughTheManagerThenKnown) {
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   ASSERT_FALSE(csrf.empty());

   Answer first = Post("first", cookie.c_str(), csrf);
   ASSERT_EQ(first.status, 200);
   Seen bound = SeenBy("first");
   EXPECT_FALSE(bound.inline_);
   EXPECT_NE(bound.cookie, cookie);
   Ref<ZeltaMgmtSessionAuthData> data = LoginDataOf(bound.cookie);
   ASSERT_TRUE(data) << "the inner handler did not see a bound daemon session";
   EXPECT_EQ(data->GetUserName(), "alice");
   EXPECT_EQ(data->GetCookieId(), cookie);
   EXPECT_EQ(data->GetCsrfToken(), csrf);
   EXPECT_FALSE(data->GetManagerSessionKey().empty());
   // The client is handed the manager's own cookie back, with Path=/, Secure and HttpOnly, so that
   // it keeps sending it.
   EXPECT_EQ(first.Headers("set-cookie"),
             std::vector<std::string>{std::string(kCookie) + "=" + cookie + "; Path=/; Secure; HttpOnly"});
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 1);
   // The CSRF token is passed on to the manager; the fake's call log shows it as the "csrf"
   // argument.
   EXPECT_NE(gEnv->Manager()->CallLog().find("\"csrf\": \"" + csrf + "\""), std::string::npos);

   // Known cookie and token: at once, rewritten, no manager call.
   Answer second = Post("second", cookie.c_str(), csrf);
   EXPECT_EQ(second.status, 200);
   Seen known = SeenBy("second");
   EXPECT_TRUE(known.inline_);
   EXPECT_EQ(known.cookie, bound.cookie);
   EXPECT_TRUE(second.Headers("set-cookie").empty());
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 1);

   // Known cookie with another token: only the manager may accept it; the
   // fake refuses it, so the request stays unbound.
   EXPECT_EQ(Post("other-token", cookie.c_str(), "forged-token").status, 200);
   // Sent to the pool, and the manager is asked a second time. The inner handler then sees the
   // manager cookie unchanged, so the request is not bound.
   Seen forged = SeenBy("other-token");
   EXPECT_FALSE(forged.inline_);
   EXPECT_EQ(forged.cookie, cookie);
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 2);

   // The user name is logged once. Neither the cookie, the token nor the forged token appears in
   // any log line.
   EXPECT_EQ(LogLines("User alice@"), 1u);
   EXPECT_EQ(LogLines(cookie), 0u);
   EXPECT_EQ(LogLines(csrf), 0u);
   EXPECT_EQ(LogLines("forged-token"), 0u);
}

// An SDK client sends its calls back to back on one connection: the second
// is read once the first, bound on the pool, has been answered.
TEST_F(SessionCookies, PipelinedCallsOnOneConnectionShareTheBoundSession) {
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   // Two complete requests are concatenated and sent in one write, as a client pipelining on one
   // connection would.
   std::string requests;
   for (const char* key : {"p1", "p2"})
      requests += std::string("POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Req: ") + key +
                  "\r\nCookie: " + kCookie + "=" + cookie + "\r\nX-CSRF-Token: " + csrf +
                  "\r\nContent-Type: text/xml\r\nContent-Length: 7\r\n\r\n<call/>";
   KelvoHttpTest::RawClient client(server.Port());
   client.SetTimeout(20);
   client.Send(requests);
   std::string raw = client.ReadAnswers(2);
   ASSERT_EQ(KelvoHttpTest::RawClient::CountComplete(raw, false), 2);
   Answer first = HandlerTest::ParseAnswer(raw);
   EXPECT_EQ(first.status, 200);
   EXPECT_EQ(first.Headers("set-cookie").size(), 1u);
   // p1 is bound on the pool. p2 is read after p1's answer, so it finds the cookie already
   // registered: it is handled inline, with the same session and no second manager call.
   Seen p1 = SeenBy("p1"), p2 = SeenBy("p2");
   EXPECT_FALSE(p1.inline_);
   EXPECT_TRUE(p2.inline_);
   EXPECT_EQ(p1.cookie, p2.cookie);
   EXPECT_TRUE(LoginDataOf(p2.cookie));
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 1);
}

TEST_F(SessionCookies, EndedSessionUnregistersItsCookie) {
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   ASSERT_EQ(Post("bind", cookie.c_str(), csrf).status, 200);
   Ref<Kelvo::Session> session;
   ASSERT_TRUE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, session));
   std::string firstId = Kelvo::Http::GetHttpSessionIdFromAppSession(session.get());
   // Removing the daemon session must also drop the cookie's registration and log it. Otherwise
   // later requests would be rewritten to a session that no longer exists.
   ASSERT_TRUE(Kelvo::Service::GetSessionManager().RemoveSession(session->GetId()));
   EXPECT_FALSE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, session));
   EXPECT_EQ(LogLines("Unregistered zun session '" + session->GetId() + "'"), 1u);

   // The next request with that cookie is bound anew, through the manager.
   ASSERT_EQ(Post("rebind", cookie.c_str(), csrf).status, 200);
   // Rebinding goes through the manager again (count 2) and gives an HTTP session id different
   // from the removed one.
   Seen rebound = SeenBy("rebind");
   EXPECT_FALSE(rebound.inline_);
   EXPECT_NE(rebound.cookie, firstId);
   ASSERT_TRUE(LoginDataOf(rebound.cookie));
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 2);
}

TEST_F(SessionCookies, CsrfTokenReachesTheManagerIntact) {
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   Ref<ZeltaMgmtAccessChecker> checker = ZeltaMgmtAccessChecker::GetInstance();
   Ref<Zun::UserSession> record;
   ASSERT_TRUE(checker->LoginBySoapSessionCookie(cookie, csrf, record));
   EXPECT_EQ(record->userName, "alice");
   // Contains &, =, +, /, a space and %. The call log must show it byte for byte, proving it is
   // not encoded or cut on the way. The fake then refuses it because it is not the login's token.
   const std::string odd = "a&b=c+d/e f%";
   EXPECT_FALSE(checker->LoginBySoapSessionCookie(cookie, odd, record));
   EXPECT_NE(gEnv->Manager()->CallLog().find("\"csrf\": \"" + odd + "\""), std::string::npos);
}

// A cookie the manager refuses reaches the inner handler unchanged and without a session, after
// one manager call. The log line names the request line and the peer but not the cookie.
TEST_F(SessionCookies, RejectedCookieReachesTheInnerHandlerUnbound) {
   const std::string cookie = "no-such-manager-session";
   EXPECT_EQ(Post("rejected", cookie.c_str()).status, 200);
   Seen seen = SeenBy("rejected");
   EXPECT_FALSE(seen.inline_);
   EXPECT_EQ(seen.cookie, cookie);
   Ref<Kelvo::Session> session;
   EXPECT_FALSE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, session));
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 1);
   EXPECT_EQ(LogLines("Invalid soap session cookie id (the cookie of POST /zelta/sdk HTTP/1.1 from 127.0.0.1:"), 1u);
   EXPECT_EQ(LogLines(cookie), 0u);
}

TEST_F(SessionCookies, ConcurrentFirstRequestsShareOneSession) {
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   // Both requests wait at the manager, so both reach the registration.
   gEnv->Manager()->AddFailure(R"({"method": "GetCurrentSession", "mode": "slow", "delay": 0.5})");
   auto a = std::async(std::launch::async, [&] { return Post("a", cookie.c_str(), csrf); });
   auto b = std::async(std::launch::async, [&] { return Post("b", cookie.c_str(), csrf); });
   Answer answerA = a.get(), answerB = b.get();
   EXPECT_EQ(answerA.status, 200);
   EXPECT_EQ(answerB.status, 200);
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 2);

   Seen seenA = SeenBy("a"), seenB = SeenBy("b");
   // Only one registration wins. The loser uses the winner's session, so both inner handlers see
   // one HTTP id and the session manager holds a single session.
   EXPECT_EQ(seenA.cookie, seenB.cookie);
   Ref<Kelvo::Session> registered;
   ASSERT_TRUE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, registered));
   EXPECT_EQ(Kelvo::Http::GetHttpSessionIdFromAppSession(registered.get()), seenA.cookie);
   EXPECT_EQ(Kelvo::Service::GetSessionManager().GetSessionCount(), 1u);
   // Both clients keep the manager's cookie.
   for (const Answer* answer : {&answerA, &answerB})
      EXPECT_EQ(answer->Headers("set-cookie"),
                std::vector<std::string>{std::string(kCookie) + "=" + cookie + "; Path=/; Secure; HttpOnly"});
}

TEST_F(SessionCookies, ManagerDownLeavesTheRequestUnbound) {
   // Every method fails. The 10 s bound shows the request does not hang on the manager. The
   // request is then passed on unbound, with no session made and a log line that leaves out the
   // cookie.
   gEnv->Manager()->AddFailure(R"({"method": "*", "mode": "down"})");
   auto started = std::chrono::steady_clock::now();
   EXPECT_EQ(Post("down", "some-manager-cookie").status, 200);
   EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
   Seen seen = SeenBy("down");
   EXPECT_EQ(seen.cookie, "some-manager-cookie");
   EXPECT_EQ(Kelvo::Service::GetSessionManager().GetSessionCount(), 0u);
   EXPECT_EQ(LogLines("Failed to authenticate with local zun service by soap session cookie id: "), 1u);
   EXPECT_EQ(LogLines("some-manager-cookie"), 0u);
}

// An exception on the pool is answered 500 with an XML content type. The log holds the exception
// text but neither the cookie nor the token.
TEST_F(SessionCookies, FailureOnThePoolIsAnsweredWithXml500) {
   Answer a = Post("throws", "unknown-cookie", "a-token", true);
   EXPECT_EQ(a.status, 500);
   EXPECT_EQ(a.Header("content-type"), "text/xml; charset=utf-8");
   EXPECT_FALSE(SeenBy("throws").inline_);
   EXPECT_EQ(LogLines("Failed to handle a POST request:"), 1u);
   EXPECT_EQ(LogLines("EX: inner handler failed"), 1u);
   EXPECT_EQ(LogLines("unknown-cookie"), 0u);
   EXPECT_EQ(LogLines("a-token"), 0u);
}

TEST_F(SessionCookies, ARefusedCookieIsNotAskedForAgainSoon) {
   ASSERT_EQ(Post("first", "made-up-cookie").status, 200);
   ASSERT_EQ(Post("again", "made-up-cookie").status, 200);
   ASSERT_EQ(Post("other-token", "made-up-cookie", "some-token").status, 200);
   Seen first = SeenBy("first"), again = SeenBy("again"), otherToken = SeenBy("other-token");
   EXPECT_FALSE(first.inline_);
   // The second request with a refused cookie and the same (absent) token is answered inline, with
   // no manager call. A different token is asked about again, so two calls in all.
   EXPECT_TRUE(again.inline_);
   EXPECT_EQ(again.cookie, "made-up-cookie");
   EXPECT_FALSE(otherToken.inline_);
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), 2);

   // A manager that does not answer refuses nothing: asked again (a kept
   // connection that closes unanswered is tried once more on a new one).
   gEnv->Manager()->AddFailure(R"({"method": "GetCurrentSession", "mode": "down"})");
   ASSERT_EQ(Post("down-1", "unanswered-cookie").status, 200);
   const int askedOnce = gEnv->Manager()->CallsOf("GetCurrentSession");
   ASSERT_EQ(Post("down-2", "unanswered-cookie").status, 200);
   gEnv->Manager()->ClearFailures();
   EXPECT_FALSE(SeenBy("down-2").inline_);
   EXPECT_GT(askedOnce, 2);
   EXPECT_GT(gEnv->Manager()->CallsOf("GetCurrentSession"), askedOnce);

   // A real cookie sent first with a wrong token still binds with its own.
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   // A wrong token sent first leaves the real cookie unbound. Its refusal is tied to that token,
   // so "real" with the login's own token still binds.
   ASSERT_EQ(Post("forged", cookie.c_str(), "forged-token").status, 200);
   EXPECT_FALSE(LoginDataOf(SeenBy("forged").cookie));
   ASSERT_EQ(Post("forged-again", cookie.c_str(), "forged-token").status, 200);
   ASSERT_EQ(Post("real", cookie.c_str(), csrf).status, 200);
   Ref<ZeltaMgmtSessionAuthData> data = LoginDataOf(SeenBy("real").cookie);
   ASSERT_TRUE(data);
   EXPECT_EQ(data->GetUserName(), "alice");
}

// Clients sending made-up cookies while the manager holds every look-up:
// only so many look-ups reach it, calls beyond the waiting ones get a
// retryable 503 (no session, no cookie, connection closed) without reaching
// the runtime's handler, and a call without a cookie is answered while the
// look-ups still wait. A freshly logged-in client whose look-up waited is
// bound once the manager answers.
TEST_F(FewWaitingLookups, LookupsAtTheManagerAreBoundedAndTheRestAreRefusedForNow) {
   // The number of look-ups the handler lets run at the manager at once. With "hold", each of them
   // stays pending there until ClearFailures.
   const int running = int(ZeltaSoapRequestHandler::kMaxCookieLookups);
   const int beyond = 4;
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   gEnv->Manager()->AddFailure(R"({"method": "GetCurrentSession", "mode": "hold"})");
   auto post = [this](const std::string& key, const std::string& cookie, const std::string& csrf) {
      std::vector<std::pair<std::string, std::string>> headers = {
         {"X-Req", key}, {"Content-Type", "text/xml"}, {"Cookie", std::string(kCookie) + "=" + cookie}};
      if (!csrf.empty()) headers.emplace_back("X-CSRF-Token", csrf);
      return HandlerTest::Exchange(server.Port(), "POST", "/zelta/sdk", headers, "<call/>", 120);
   };
   // Polls every 10 ms up to 6000 times, which is about 60 s, and returns the last check.
   auto waitFor = [](const std::function<bool()>& done) {
      for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return done();
   };
   // The fresh login is sent first and waits until the manager holds it, so it surely has one of
   // the running places.
   std::future<Answer> fresh = std::async(std::launch::async, [&] { return post("fresh", cookie, csrf); });
   ASSERT_TRUE(waitFor([&] { return gEnv->Manager()->Held() == 1; }));
   std::vector<std::future<Answer>> clients;
   // running - 1 clients fill the remaining running places, kWaiting wait in the queue, and beyond
   // = 4 find it full. With running R, that is R + 9 clients; R end up held at the manager, 6 wait
   // and 4 are answered at once.
   for (int i = 0; i < running - 1 + kWaiting + beyond; ++i)
      clients.push_back(std::async(std::launch::async, [&post, i] {
         std::string key = "made-up-" + std::to_string(i);
         return post(key, "cookie-of-" + key, "");
      }));
   auto answered = [&] {
      int n = 0;
      for (auto& c : clients) n += c.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      return n;
   };
   ASSERT_TRUE(waitFor([&] { return gEnv->Manager()->Held() == running && answered() == beyond; }))
      << "held " << gEnv->Manager()->Held() << ", answered " << answered();

   // A call without a cookie is answered inline while every look-up place is taken. Held() staying
   // at running shows the look-ups were not disturbed.
   Answer anonymous = HandlerTest::Exchange(server.Port(), "POST", "/zelta/sdk",
                                            {{"X-Req", "anonymous"}, {"Content-Type", "text/xml"}}, "<call/>", 60);
   EXPECT_EQ(anonymous.status, 200);
   EXPECT_TRUE(SeenBy("anonymous").inline_);
   EXPECT_EQ(gEnv->Manager()->Held(), running) << "the look-ups were no longer pending";
   // One call counted: the anonymous one. Neither the refused calls nor the waiting ones have
   // reached the inner handler yet.
   EXPECT_EQ(inner->Count(), 1u) << "a refused or waiting call reached the runtime's handler";

   gEnv->Manager()->ClearFailures();  // lets the held look-ups go on
   int refused = 0;
   // Each client is either refused (503, closing, no cookie, empty body, never handled) or waited
   // and was then refused by the manager. A refused-by-manager call arrives unbound with its
   // made-up cookie.
   for (int i = 0; i < int(clients.size()); ++i) {
      Answer a = clients[i].get();
      const std::string key = "made-up-" + std::to_string(i);
      if (a.status == 503) {
         ++refused;
         EXPECT_EQ(a.Header("connection"), "close") << key;
         EXPECT_TRUE(a.Headers("set-cookie").empty()) << key;
         EXPECT_EQ(a.body, "") << key;
         Seen never;
         EXPECT_FALSE(inner->Get(key, never)) << key << " was refused and handled";
         continue;
      }
      EXPECT_EQ(a.status, 200) << key;
      Seen seen = SeenBy(key);
      EXPECT_FALSE(seen.inline_) << key;
      EXPECT_EQ(seen.cookie, "cookie-of-" + key);
   }
   EXPECT_EQ(refused, beyond);
   Answer freshAnswer = fresh.get();
   EXPECT_EQ(freshAnswer.status, 200);
   EXPECT_EQ(freshAnswer.Headers("set-cookie"),
             std::vector<std::string>{std::string(kCookie) + "=" + cookie + "; Path=/; Secure; HttpOnly"});
   Ref<ZeltaMgmtSessionAuthData> data = LoginDataOf(SeenBy("fresh").cookie);
   ASSERT_TRUE(data) << "the fresh login's call was not bound";
   EXPECT_EQ(data->GetUserName(), "alice");
   // R held plus 6 waiting were asked. The 4 refused at once never reached the manager.
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), running + kWaiting);
}

// Clients that leave while their calls wait for a look-up place (they send
// the call and shut their sending side, as a closing client does) are
// answered the retryable 503 at once and never looked up; a client that
// stays keeps its place in the queue and is bound once the manager answers.
TEST_F(FewWaitingLookups, CallsWhoseClientsLeaveLeaveTheQueueAndAreNeverLookedUp) {
   const int running = int(ZeltaSoapRequestHandler::kMaxCookieLookups);
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   gEnv->Manager()->AddFailure(R"({"method": "GetCurrentSession", "mode": "hold"})");
   auto post = [](const std::string& key, const std::string& cookie, const std::string& csrf) {
      std::string request = "POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Req: " + key +
                            "\r\nContent-Type: text/xml\r\nCookie: " + kCookie + "=" + cookie + "\r\n";
      if (!csrf.empty()) request += "X-CSRF-Token: " + csrf + "\r\n";
      return request + "Content-Length: 7\r\n\r\n<call/>";
   };
   auto waitFor = [](const std::function<bool()>& done) {
      for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return done();
   };
   std::vector<std::unique_ptr<KelvoHttpTest::RawClient>> holding;
   // These raw clients take every running place with made-up cookies, and the fake holds each
   // look-up.
   for (int i = 0; i < running; ++i) {
      holding.push_back(std::make_unique<KelvoHttpTest::RawClient>(server.Port()));
      holding.back()->Send(post("running-" + std::to_string(i), "running-cookie-" + std::to_string(i), ""));
   }
   ASSERT_TRUE(waitFor([&] { return gEnv->Manager()->Held() == running; }));
   KelvoHttpTest::RawClient staying(server.Port());
   staying.SetTimeout(60);
   // The staying client takes a place in the waiting queue behind the held look-ups.
   staying.Send(post("staying", cookie, csrf));

   // More than the queue holds, one after the other: each left its place.
   for (int i = 0; i < 2 * kWaiting; ++i) {
      const std::string key = "leaving-" + std::to_string(i);
      KelvoHttpTest::RawClient leaving(server.Port());
      leaving.SetTimeout(10);
      leaving.Send(post(key, "cookie-of-" + key, ""));
      leaving.CloseWrite();
      Answer a = HandlerTest::ParseAnswer(leaving.ReadAll());
      EXPECT_EQ(a.status, 503) << key;
      EXPECT_EQ(a.Header("connection"), "close") << key;
      EXPECT_TRUE(a.Headers("set-cookie").empty()) << key;
   }
   EXPECT_EQ(gEnv->Manager()->Held(), running) << "the look-ups were no longer pending";

   gEnv->Manager()->ClearFailures();  // lets the held look-ups go on
   Answer stayed = HandlerTest::ParseAnswer(staying.ReadAnswers(1));
   EXPECT_EQ(stayed.status, 200);
   Ref<ZeltaMgmtSessionAuthData> data = LoginDataOf(SeenBy("staying").cookie);
   ASSERT_TRUE(data) << "the staying client's call was not bound";
   EXPECT_EQ(data->GetUserName(), "alice");
   for (auto& client : holding) EXPECT_EQ(HandlerTest::ParseAnswer(client->ReadAnswers(1)).status, 200);
   // Only the held look-ups and the staying client reached the manager; no leaving client was
   // looked up.
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), running + 1);
   for (int i = 0; i < 2 * kWaiting; ++i) {
      Seen never;
      EXPECT_FALSE(inner->Get("leaving-" + std::to_string(i), never));
   }
}

// With no descriptor to spare, a cookie cannot be looked up: the call is
// refused for now (503, no cookie, closed), never passed on as not logged in,
// and the cookie is not taken as refused.
TEST_F(SessionCookies, ACookieThatCannotBeLookedUpForWantOfDescriptorsIsRefusedForNow) {
#ifdef __SANITIZE_ADDRESS__
   // Skipped under AddressSanitizer, whose own checks need free descriptors.
   GTEST_SKIP() << "needs descriptors for the sanitizer's own checks";
#endif
   std::string cookie, csrf;
   gEnv->Manager()->Login("alice", "secret", cookie, csrf);
   const int askedBefore = gEnv->Manager()->CallsOf("GetCurrentSession");
   KelvoHttpTest::RawClient client(server.Port());
   client.SetTimeout(20);
   const std::string request = "POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Req: starved\r\n"
                               "Content-Type: text/xml\r\nCookie: " + std::string(kCookie) + "=" + cookie +
                               "\r\nX-CSRF-Token: " + csrf + "\r\nContent-Length: 7\r\n\r\n<call/>";
   // the connection is open before: a call without a cookie on it first
   client.Send("POST /zelta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Req: first\r\nContent-Length: 7\r\n\r\n<call/>");
   ASSERT_EQ(HandlerTest::ParseAnswer(client.ReadAnswers(1)).status, 200);
   rlimit normal{};
   ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
   rlimit none = normal;
   none.rlim_cur = 0;  // every open fails with EMFILE; open descriptors stay usable
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
   client.Send(request);
   // Reads until the server closes, which a 503 with "connection: close" leads to.
   const std::string raw = client.ReadAll();
   // The limit is restored before anything is parsed or asserted. A failing ASSERT would return
   // early and must not leave the process with no descriptors.
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &normal), 0);
   Answer refused = HandlerTest::ParseAnswer(raw);
   EXPECT_EQ(refused.status, 503);
   EXPECT_EQ(refused.Header("connection"), "close");
   EXPECT_TRUE(refused.Headers("set-cookie").empty());
   Seen never;
   EXPECT_FALSE(inner->Get("starved", never)) << "the call went on without its look-up";
   // The manager count is unchanged, so the look-up never started.
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), askedBefore);

   // With descriptors back, the same cookie and token bind. This shows the starved look-up was not
   // remembered as a refusal.
   ASSERT_EQ(Post("again", cookie.c_str(), csrf).status, 200);
   Ref<ZeltaMgmtSessionAuthData> data = LoginDataOf(SeenBy("again").cookie);
   ASSERT_TRUE(data);
   EXPECT_EQ(data->GetUserName(), "alice");
}

TEST(AccessCheckerSessions, OneSessionPerCookieAndThePeerOfTheCurrentConnection) {
   Ref<ZeltaMgmtAccessChecker> checker = ZeltaMgmtAccessChecker::GetInstance();
   EXPECT_EQ(checker.get(), ZeltaMgmtAccessChecker::GetInstance().get());
   Kelvo::Service::SessionManager& sessions = Kelvo::Service::GetSessionManager();
   // Two fresh sessions compete for the same manager cookie.
   Ref<Kelvo::Session> first = sessions.CreateSession(true, 0), second = sessions.CreateSession(true, 0);
   Zun::UserSession record("key-1", "bob", Kelvo::System::DateTime{2026, 12, 14, 10, 0, 0, 0}, "de",
                           std::string("10.0.0.9"));
   EXPECT_TRUE(checker->RegisterZunSession(first.get(), "cookie-1", "token-1", record));
   // A cookie already registered stays with its first session. The second session gets no login
   // data.
   EXPECT_FALSE(checker->RegisterZunSession(second.get(), "cookie-1", "token-2", record));
   Ref<Kelvo::Session> found;
   ASSERT_TRUE(checker->LookupZunSession("cookie-1", found));
   EXPECT_EQ(found, first);
   EXPECT_FALSE(second->GetAuthData());
   auto data = Kelvo::DynamicCast<ZeltaMgmtSessionAuthData>(first->GetAuthData());
   ASSERT_TRUE(data);
   EXPECT_EQ(first->GetUserName(), "bob");
   EXPECT_EQ(data->GetLocale(), "de");
   EXPECT_EQ(data->GetClientAddress(), "10.0.0.9");
   EXPECT_EQ(data->GetManagerSessionKey(), "key-1");
   EXPECT_EQ(data->GetCsrfToken(), "token-1");

   // With no connection binding current, the peer address is 127.0.0.1. Inside the BindingOnStack
   // scope it is the remote side of the current binding, 10.1.2.3.
   EXPECT_EQ(ZeltaMgmtAccessChecker::GetPeerAddress(first.get()), "127.0.0.1");
   Ref<Kelvo::System::ConnectionBinding> binding(new Kelvo::System::ConnectionBinding(
      new Kelvo::System::TCPBindingInfo("127.0.0.1", 443), new Kelvo::System::TCPBindingInfo("10.1.2.3", 50000)));
   {
      Kelvo::System::BindingOnStack current(binding.get());
      EXPECT_EQ(ZeltaMgmtAccessChecker::GetPeerAddress(first.get()), "10.1.2.3");
   }

   // Closing the login data (the session's end) unregisters the cookie, once.
   data->Close();
   EXPECT_FALSE(checker->LookupZunSession("cookie-1", found));
   EXPECT_TRUE(checker->RegisterZunSession(second.get(), "cookie-1", "token-2", record));
   // A second Close of the first session's data must not remove the cookie now registered to the
   // second session, as the lookup after it shows.
   data->Close();
   EXPECT_TRUE(checker->LookupZunSession("cookie-1", found));
   EXPECT_EQ(found, second);
}

// A new session can end (past the limit of new sessions) before the login
// data comes: registering it leaves no cookie bound to an ended session.
TEST(AccessCheckerSessions, ASessionEndedBeforeItsRegistrationKeepsNoCookie) {
   Ref<ZeltaMgmtAccessChecker> checker = ZeltaMgmtAccessChecker::GetInstance();
   Kelvo::Service::SessionManager& sessions = Kelvo::Service::GetSessionManager();
   // The session is removed before its login data comes, as happens when it ends right after
   // creation.
   Ref<Kelvo::Session> ended = sessions.CreateNewSession();
   ASSERT_TRUE(sessions.RemoveSession(ended->GetId()));
   Zun::UserSession record("key-2", "bob", Kelvo::System::DateTime{2026, 12, 14, 10, 0, 0, 0}, "en",
                           std::string("10.0.0.9"));
   // The result is not checked. What matters is that no cookie stays bound to the ended session,
   // and that a live session can then register the same cookie.
   checker->RegisterZunSession(ended.get(), "cookie-2", "token", record);
   Ref<Kelvo::Session> found;
   EXPECT_FALSE(checker->LookupZunSession("cookie-2", found));
   Ref<Kelvo::Session> live = sessions.CreateNewSession();
   EXPECT_TRUE(checker->RegisterZunSession(live.get(), "cookie-2", "token", record));
   ASSERT_TRUE(checker->LookupZunSession("cookie-2", found));
   EXPECT_EQ(found, live);
}

}  // namespace
