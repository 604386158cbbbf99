#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/Time.h"

using namespace Kelvo;
using namespace Kelvo::Http;

namespace {

class CountingAuth : public SessionAuthData, public ObjectImpl {
public:
   explicit CountingAuth(std::atomic<int>* closes) : _closes(closes) {}
   void Close() override { ++*_closes; }
   std::string GetUserName() const override { return "alice"; }

private:
   std::atomic<int>* _closes;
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
   std::atomic<int> closes{0};
   Ref<Session> idle = manager.CreateSession(true, 10'000'000);
   Ref<Session> used = manager.CreateSession(true, 10'000'000);
   idle->SetAuthData(Ref<SessionAuthData>(new CountingAuth(&closes)));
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
   EXPECT_EQ(closes.load(), 1);
   EXPECT_FALSE(used->IsEnded());
   clock.Advance(6'000'000);
   EXPECT_TRUE(gone(used));
   EXPECT_FALSE(manager.RemoveSession(idle->GetId()));
   EXPECT_EQ(closes.load(), 1);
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

TEST(HttpSession, ConstantTimeCompare) {
   EXPECT_TRUE(ConstantTimeEquals("", ""));
   EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
   EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
   EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

}  // namespace
