#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/Time.h"

using namespace Kelvo;
using namespace Kelvo::Http;

namespace {

// Counts its closes into a counter it shares: a session a test leaves
// behind may close after that test has ended.
using CloseCount = std::shared_ptr<std::atomic<int>>;

class CountingAuth : public SessionAuthData, public ObjectImpl {
public:
   explicit CountingAuth(CloseCount closes) : _closes(std::move(closes)) {}
   void Close() override { ++*_closes; }
   std::string GetUserName() const override { return "alice"; }

private:
   CloseCount _closes;
};

// A response that only records what the session code does to it.
class RecordingResponse : public Response, public ObjectImpl {
public:
   void SetStatus(ResponseCode) override {}
   void SetStatus(int, const std::string&) override {}
   int GetStatus() const override { return 200; }
   void SetHeader(const std::string&, const std::string&) override {}
   void AddHeader(const std::string&, const std::string&) override {}
   void SetContentType(const std::string&, const std::string&) override {}
   void SetContentLength(int64_t) override {}
   void AddCookie(const Ref<Cookie>& c) override { cookies.push_back(c); }
   void SetCacheMaxAge(int) override {}
   void SetCloseConnection() override {}
   void Write(const char*, size_t) override {}
   std::string& GetBody() override { return body; }
   void Complete() override {}
   void Answer(ResponseCode) override {}
   bool IsHeadSent() const override { return false; }
   std::vector<Ref<Cookie>> cookies;
   std::string body;
};

Ref<Request> RequestWithCookie(const std::string& cookie, bool tls) {
   Ref<Request> r(new Request());
   HeaderList headers;
   if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
   r->Set("POST", "/sdk", 11, headers, "");
   r->SetBinding(nullptr, tls);
   return r;
}

// A session's login data closes on the ending thread just after the session
// counts as ended: the count of closes, once it reached want or a bound passed.
int ClosesOnceAt(const CloseCount& closes, int want) {
   for (int i = 0; i < 2000 && closes->load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
   return closes->load();
}

TEST(HttpSession, NewSessionThenKnownCookie) {
   Ref<RecordingResponse> response(new RecordingResponse());
   Ref<Session> created;
   ASSERT_EQ(ResolveSession(RequestWithCookie("other=1", true).get(), "sid", response.get(), created), kSessionCreated);
   ASSERT_EQ(response->cookies.size(), 1u);
   const Cookie& cookie = *response->cookies[0];
   std::string httpId = GetHttpSessionIdFromAppSession(created.get());
   EXPECT_EQ(cookie.ToSetCookie(), "sid=" + httpId + "; Path=/; Secure; HttpOnly");
   EXPECT_EQ(httpId.size(), 32u);
   EXPECT_EQ(created->GetId().rfind("session-", 0), 0u);
   EXPECT_EQ(created->GetId().find(httpId), std::string::npos);  // the logged id reveals no cookie

   Ref<RecordingResponse> second(new RecordingResponse());
   Ref<Session> found;
   EXPECT_EQ(ResolveSession(RequestWithCookie("sid=" + httpId, false).get(), "sid", second.get(), found), kSessionFound);
   EXPECT_EQ(found, created);
   EXPECT_TRUE(second->cookies.empty());
   // An unknown value makes a new session, never adopts the client's value.
   Ref<Session> fresh;
   EXPECT_EQ(ResolveSession(RequestWithCookie("sid=chosen-by-client", false).get(), "sid", second.get(), fresh),
             kSessionCreated);
   EXPECT_NE(GetHttpSessionIdFromAppSession(fresh.get()), "chosen-by-client");
   Service::GetSessionManager().RemoveSession(created->GetId());
   Service::GetSessionManager().RemoveSession(fresh->GetId());
}

TEST(HttpSession, AppSessionByCookieChecksTheCsrfToken) {
   Ref<Session> session = Service::GetSessionManager().CreateSession(true, 0);
   std::string httpId = GetHttpSessionIdFromAppSession(session.get());
   Ref<Session> out;
   EXPECT_TRUE(GetAppSessionFromCookie(httpId, nullptr, out));  // no token asked yet
   SetCsrfToken(session.get(), "token-1");
   struct Case {
      const char* given;
      bool found;
   } cases[] = {{"token-1", true}, {"token-2", false}, {"", false}, {"token-1x", false}};
   for (const auto& c : cases) {
      out = nullptr;
      EXPECT_EQ(GetAppSessionFromCookie(httpId, [&] { return std::string(c.given); }, out), c.found) << c.given;
      EXPECT_EQ(out == session, c.found);
   }
   EXPECT_FALSE(GetAppSessionFromCookie("unknown", [] { return std::string("token-1"); }, out));
   Ref<Session> plain = Service::GetSessionManager().CreateSession(false, 0);
   EXPECT_EQ(GetHttpSessionIdFromAppSession(plain.get()), "");
   EXPECT_TRUE(Service::GetSessionManager().RemoveSession(session->GetId()));
   EXPECT_FALSE(GetAppSessionFromCookie(httpId, [] { return std::string("token-1"); }, out));
   Service::GetSessionManager().RemoveSession(plain->GetId());
}

TEST(HttpSession, IdleSessionsExpireOnTheTestClockAndCloseTheirLoginData) {
   System::TestClock clock;
   Service::SessionManager& manager = Service::GetSessionManager();
   const CloseCount closes = std::make_shared<std::atomic<int>>(0);
   Ref<Session> idle = manager.CreateSession(true, 10'000'000);
   Ref<Session> used = manager.CreateSession(true, 10'000'000);
   idle->SetAuthData(Ref<SessionAuthData>(new CountingAuth(closes)));
   EXPECT_EQ(idle->GetUserName(), "alice");

   clock.Advance(6'000'000);
   Ref<Session> out;
   ASSERT_TRUE(manager.LookupSession(used->GetId(), out));  // touches it
   clock.Advance(4'000'000);
   // Waits without looking the session up (a lookup is a use).
   auto gone = [&](const Ref<Session>& s) {
      for (int i = 0; i < 2000 && !s->IsEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return s->IsEnded() && !manager.LookupSession(s->GetId(), out);
   };
   EXPECT_TRUE(gone(idle));
   EXPECT_EQ(ClosesOnceAt(closes, 1), 1);
   EXPECT_FALSE(used->IsEnded());
   clock.Advance(6'000'000);
   EXPECT_TRUE(gone(used));
   EXPECT_FALSE(manager.RemoveSession(idle->GetId()));
   EXPECT_EQ(closes->load(), 1);
}

// Look-ups run side by side while other sessions start and end: each finds
// its own session every time (the sanitizer builds judge the sharing).
TEST(HttpSession, LookupsRunBesideSessionsStartingAndEnding) {
   Service::SessionManager& manager = Service::GetSessionManager();
   constexpr int kReaders = 4;
   constexpr int kRounds = 2000;
   std::vector<Ref<Session>> kept;
   for (int i = 0; i < kReaders; ++i) kept.push_back(manager.CreateSession(true, 0));
   std::atomic<int> misses{0};
   std::vector<std::thread> readers;
   for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
         for (int round = 0; round < kRounds; ++round) {
            Ref<Session> byId, byHttpId;
            if (!manager.LookupSession(kept[i]->GetId(), byId) || byId != kept[i]) ++misses;
            if (!manager.LookupHttpSession(GetHttpSessionIdFromAppSession(kept[i].get()), byHttpId) ||
                byHttpId != kept[i])
               ++misses;
         }
      });
   }
   for (int round = 0; round < kRounds / 4; ++round) {
      Ref<Session> passing = manager.CreateSession(true, 0);
      Ref<Session> found;
      EXPECT_TRUE(manager.LookupHttpSession(GetHttpSessionIdFromAppSession(passing.get()), found));
      EXPECT_TRUE(manager.RemoveSession(passing->GetId()));
      EXPECT_FALSE(manager.LookupSession(passing->GetId(), found));
   }
   for (std::thread& t : readers) t.join();
   EXPECT_EQ(misses.load(), 0);
   for (const Ref<Session>& s : kept) EXPECT_TRUE(manager.RemoveSession(s->GetId()));
}

// Waits (bounded) for a session to end, without looking it up.
bool Ends(const Ref<Session>& s) {
   for (int i = 0; i < 2000 && !s->IsEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
   return s->IsEnded();
}

Ref<Session> ResolveWith(const std::string& cookie, int* result = nullptr) {
   Ref<RecordingResponse> response(new RecordingResponse());
   Ref<Session> session;
   int r = ResolveSession(RequestWithCookie(cookie, false).get(), "sid", response.get(), session);
   if (result) *result = r;
   return session;
}

std::string CookieOf(const Ref<Session>& session) { return "sid=" + GetHttpSessionIdFromAppSession(session.get()); }

// A flood of callers without a cookie, none coming back: the sessions kept
// for them stay within the limit of new sessions (the oldest end first),
// while a client that presents its cookie, a session with login data and a
// client calling twice in a row keep theirs.
TEST(HttpSession, CallersWithoutACookieStayWithinTheNewSessionLimit) {
   System::TestClock clock;  // no idle time passes: only the limit ends sessions
   Service::SessionManager& manager = Service::GetSessionManager();
   const size_t limit = size_t(SessionParameters().newSessionLimit);
   constexpr int kCalls = 100'000;

   Ref<Session> returning = ResolveWith("");
   Ref<Session> loggedIn = ResolveWith("");
   const CloseCount closes = std::make_shared<std::atomic<int>>(0);
   loggedIn->SetAuthData(Ref<SessionAuthData>(new CountingAuth(closes)));
   Ref<Session> firstAnonymous;
   for (int i = 0; i < kCalls; ++i) {
      Ref<Session> anonymous = ResolveWith("");
      if (i == 0) firstAnonymous = anonymous;
      if (i == 100) {
         int result = 0;
         EXPECT_EQ(ResolveWith(CookieOf(returning), &result), returning);
         EXPECT_EQ(result, kSessionFound);
      }
      ASSERT_LE(manager.GetNewSessionCount(), limit);
   }
   EXPECT_LE(manager.GetSessionCount(), limit + 2);
   EXPECT_TRUE(firstAnonymous->IsEnded());

   int result = 0;
   EXPECT_EQ(ResolveWith(CookieOf(returning), &result), returning);
   EXPECT_EQ(result, kSessionFound);
   EXPECT_FALSE(returning->IsEnded());
   EXPECT_FALSE(loggedIn->IsEnded());
   EXPECT_EQ(closes->load(), 0);
   Ref<Session> found;
   EXPECT_TRUE(manager.LookupHttpSession(GetHttpSessionIdFromAppSession(loggedIn.get()), found));

   // Two calls in a row during the flood: the second finds the first's session.
   Ref<Session> first = ResolveWith("");
   EXPECT_EQ(ResolveWith(CookieOf(first), &result), first);
   EXPECT_EQ(result, kSessionFound);
   for (int i = 0; i < int(limit) + 10; ++i) ResolveWith("");
   EXPECT_EQ(ResolveWith(CookieOf(first), &result), first);
   EXPECT_EQ(result, kSessionFound);
}

// Ends the sessions earlier tests of this process left behind (a flood's
// new sessions among them): their time-outs pass on the test's clock.
void EndLeftoverSessions(System::TestClock& clock) {
   clock.Advance(int64_t(1) << 56);
   Service::SessionManager& manager = Service::GetSessionManager();
   for (int i = 0; i < 2000 && manager.GetNewSessionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// New sessions end after the short idle time unless their cookie came back
// or login data was attached; those keep the configured time-out.
TEST(HttpSession, NewSessionsEndAfterTheShortIdleTimeUnlessPresented) {
   System::TestClock clock;
   EndLeftoverSessions(clock);
   Service::SessionManager& manager = Service::GetSessionManager();
   ASSERT_EQ(manager.GetNewSessionCount(), 0u);
   const SessionParameters parameters;
   const int64_t newIdleUs = int64_t(parameters.newSessionIdleSeconds) * 1'000'000;
   const int64_t timeoutUs = int64_t(parameters.sessionTimeoutMinutes) * 60'000'000;
   const CloseCount closes = std::make_shared<std::atomic<int>>(0);

   Ref<Session> forgotten = ResolveWith("");
   Ref<Session> presented = ResolveWith("");
   Ref<Session> loggedIn = ResolveWith("");
   loggedIn->SetAuthData(Ref<SessionAuthData>(new CountingAuth(closes)));
   EXPECT_EQ(manager.GetNewSessionCount(), 3u);
   clock.Advance(newIdleUs / 2);
   EXPECT_EQ(ResolveWith(CookieOf(presented)), presented);
   EXPECT_EQ(manager.GetNewSessionCount(), 2u);

   clock.Advance(newIdleUs / 2);
   EXPECT_TRUE(Ends(forgotten));
   EXPECT_FALSE(presented->IsEnded());
   EXPECT_FALSE(loggedIn->IsEnded());
   EXPECT_EQ(manager.GetNewSessionCount(), 0u);
   int result = 0;
   EXPECT_NE(ResolveWith(CookieOf(forgotten), &result), forgotten);
   EXPECT_EQ(result, kSessionCreated);

   // The configured time-out, from the last use.
   clock.Advance(timeoutUs - newIdleUs - 1'000'000);
   EXPECT_FALSE(presented->IsEnded());
   EXPECT_FALSE(loggedIn->IsEnded());
   clock.Advance(newIdleUs);
   EXPECT_TRUE(Ends(loggedIn));
   EXPECT_EQ(ClosesOnceAt(closes, 1), 1);
   EXPECT_TRUE(Ends(presented));
}

TEST(HttpSession, ConstantTimeCompare) {
   EXPECT_TRUE(ConstantTimeEquals("", ""));
   EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
   EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
   EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

}  // namespace
