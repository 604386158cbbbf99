// The access checker as the adapter server's validator, its logins by
// credentials against the fake manager run as a process, the current call's
// login and the keep-alive of manager sessions. The privilege checker is a
// stand-in (FakePrivChecker) whose answers each case sets.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZeltaTest/FakeManager.h"
#include "FakePrivChecker.h"
#include "HandlerTestSupport.h"
#include "ManagerEnvironment.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Faults.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/SessionObjects.h"
#include "Ovrel/VersionMap.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMgmtSessionAuthData.h"
#include "ZeltaTest/Log.h"
#include "Zun/Types.h"

namespace {

using Kelvo::Ref;
using Answer = FakePrivChecker::Answer;
using Auth = ZeltaMgmtSessionAuthData;

// One manager environment shared by every case here: LogLines reads its log file and the login and
// keep-alive cases talk to its fake manager. The callback receives the port it listens on.
HandlerTest::ManagerEnvironment* const gEnv =
   HandlerTest::ManagerEnvironment::Add("access-checker-test", "trivia", [](int port) {
      // The Python binding's connection, which ends owned manager sessions.
      PyCppOvrel::SoapConnection::SetLocalHttpPort(port);
   });

// Method descriptors of the SessionManager type by name. The cases use getCurrentSession, which a
// caller without login passes, and terminateSessions, which needs a login.
Ovrel::ManagedMethod* SessionManagerMethod(const char* name) {
   return Ovrel::GetMoType<Zun::SessionManager>()->GetMethod(name);
}

// A manager session record whose key is 'key-' plus the user, stamped with the local time now, the
// given locale (empty by default) and a fixed client address; Record("bob") has key 'key-bob'.
Ref<Zun::UserSession> Record(const std::string& user, const std::string& locale = std::string()) {
   return Ref<Zun::UserSession>(
      new Zun::UserSession("key-" + user, user, Kelvo::System::GetLocalDateTime(), locale, std::string("10.0.0.7")));
}

class AccessChecker : public ::testing::Test {
protected:
   // The fake privilege checker keeps answers and counts in static state, so each case starts from
   // a reset and leaves one behind.
   void SetUp() override { FakePrivChecker::Reset(); }
   void TearDown() override {
      // Removes every session NewSession made from the process-wide session manager, so none
      // carries into the next case.
      for (const auto& s : sessions) Kelvo::Service::GetSessionManager().RemoveSession(s->GetId());
      FakePrivChecker::Reset();
   }

   // The KeepAlive cases pass an idle timeout here to drive the refresh delay; the others keep 0.
   Ref<Kelvo::Session> NewSession(int64_t idleTimeoutUs = 0) {
      Ref<Kelvo::Session> s = Kelvo::Service::GetSessionManager().CreateSession(false, idleTimeoutUs);
      sessions.push_back(s);
      return s;
   }
   // A session bound to a manager session by cookie (as the SOAP endpoint binds it).
   Ref<Kelvo::Session> CookieSession(const std::string& user, const std::string& cookie) {
      Ref<Kelvo::Session> s = NewSession();
      // Registration takes an empty CSRF token; a failure is recorded with EXPECT, so the case
      // still runs with an unbound session.
      EXPECT_TRUE(ZeltaMgmtAccessChecker::GetInstance()->RegisterZunSession(s.get(), cookie, "", *Record(user)));
      return s;
   }
   // Enables the privilege checker with a callback that accepts everything; without this step a
   // logged-in caller is refused as not authenticated, as the no-validator row shows.
   static void EnableValidator() {
      ZeltaMgmtPrivChecker::GetInstance()->Enable([](Ovrel::MoRef*, Ovrel::ManagedMethod*,
                                                     const ZeltaMgmtPrivChecker::Arguments&) {});
   }

   struct Call {
      // Response and context live in Call rather than in Validate because the activation points at
      // them and the case reads them after the call.
      Ref<Ovrel::RecordingResponse> response{new Ovrel::RecordingResponse()};
      Ref<Ovrel::RequestContext> context{new Ovrel::RequestContext()};
      Ref<Ovrel::Activation> activation;
      bool allowed = false;
      // Empty when no fault was written, which the table compares with an empty expected fault.
      std::string FaultType() const {
         Ref<Ovrel::MethodFault> f = response->GetFault();
         return f ? f->_GetType()->GetName() : std::string();
      }
   };
   // A null session builds an activation with no session; otherwise the daemon session is wrapped
   // as an HTTP session. The object is a SessionManager with the given id, and the call has no
   // arguments.
   Call Validate(Kelvo::Session* session, const char* method = "terminateSessions", const char* moId = "SessionManager") {
      Call call;
      Ref<Ovrel::Session> wrapped;
      if (session) wrapped = new Ovrel::Soap::HttpSession(Ref<Kelvo::Session>(session));
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("zun.SessionManager", moId));
      call.activation = new Ovrel::Activation(wrapped.get(), ref.get(), SessionManagerMethod(method), {},
                                              call.context.get(), call.response.get());
      call.allowed = ZeltaMgmtAccessChecker::GetInstance()->Validate(call.activation.get());
      return call;
   }
   // True while the process-wide session manager still holds the id; false after a logout, a
   // failed refresh or a not-authenticated answer.
   static bool Exists(Kelvo::Session* s) {
      Ref<Kelvo::Session> found;
      return Kelvo::Service::GetSessionManager().LookupSession(s->GetId(), found);
   }
   // Logs are flushed first so lines written on other threads are counted. The count covers the
   // environment's whole log file, so the same text logged by an earlier case adds to it.
   static size_t LogLines(const std::string& text) {
      Kelvo::Service::FlushLogs();
      return ZeltaTest::LogLinesWith(gEnv->LogFile(), text).size();
   }

   std::vector<Ref<Kelvo::Session>> sessions;
};

TEST_F(AccessChecker, CallersWithoutLoginData) {
   Ref<Kelvo::Session> s = NewSession();
   Call anonymous = Validate(s.get(), "getCurrentSession");
   EXPECT_TRUE(anonymous.allowed);
   // An allowed call writes nothing to the response.
   EXPECT_EQ(anonymous.response->GetAnswerCount(), 0);

   Call refused = Validate(s.get(), "terminateSessions");
   EXPECT_FALSE(refused.allowed);
   EXPECT_EQ(refused.FaultType(), "zun.fault.NotAuthenticated");
   auto* fault = dynamic_cast<Zun::Fault::NotAuthenticated*>(refused.response->GetFault().get());
   ASSERT_TRUE(fault);
   // The fault names the object that was called and leaves the privilege id empty.
   EXPECT_EQ(fault->object->GetId(), "SessionManager");
   EXPECT_EQ(fault->privilegeId, "");

   // No session at all: the same.
   EXPECT_TRUE(Validate(nullptr, "getCurrentSession").allowed);
   // Validate's default method, terminateSessions, is refused the same way.
   EXPECT_EQ(Validate(nullptr).FaultType(), "zun.fault.NotAuthenticated");
   // No TLS peer certificate: no login by thumbprint.
   EXPECT_FALSE(s->GetAuthData());
}

TEST_F(AccessChecker, SessionsWithLoginData) {
   // checks is how often the privilege checker must be asked; sessionKept says whether the daemon
   // session survives the call.
   struct Row {
      const char* name;
      bool validator;
      std::set<std::string> privileged;
      Answer answer;
      const char* moOwner;  // "" no owner, "self", "other"
      bool allowed;
      const char* fault;
      bool sessionKept;
      int checks;
   };
   // Ownership is tested before privileges: an object owned by another session fails as not found
   // with no check, while one owned by this session is checked as usual. A privileged user passes
   // unchecked despite a no-permission answer, and only a not-authenticated answer removes the
   // session.
   const std::vector<Row> rows = {
      {"granted", true, {}, Answer::kAllow, "", true, "", true, 1},
      {"object of another session", true, {}, Answer::kAllow, "other", false, "ostra.fault.ManagedObjectNotFound", true, 0},
      {"object of this session", true, {}, Answer::kAllow, "self", true, "", true, 1},
      {"no validator", false, {}, Answer::kAllow, "", false, "zun.fault.NotAuthenticated", true, 0},
      {"privileged user", true, {"bob"}, Answer::kNoPermission, "", true, "", true, 0},
      {"no permission keeps the session", true, {}, Answer::kNoPermission, "", false, "zun.fault.NoPermission", true, 1},
      {"not authenticated drops the session", true, {}, Answer::kNotAuthenticated, "", false,
       "zun.fault.NotAuthenticated", false, 1},
      {"other failure", true, {}, Answer::kStdException, "", false, "ostra.RuntimeFault", true, 1},
   };
   int n = 0;
   for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // SetUp runs once for the whole table, so the fake is reset per row.
      FakePrivChecker::Reset();
      if (row.validator) EnableValidator();
      FakePrivChecker::SetPrivilegedUsers(row.privileged);
      FakePrivChecker::SetAnswer(row.answer);
      // Each row gets its own cookie and object id; n is read for the cookie before the increment
      // and for the id after it, so the first row uses cookie-row-0 and sm-1.
      Ref<Kelvo::Session> s = CookieSession("bob", "cookie-row-" + std::to_string(n++));
      const std::string moId = "sm-" + std::to_string(n);
      if (std::string(row.moOwner) == "self") Ovrel::SetMoIdSessionOwner(moId, s->GetId());
      if (std::string(row.moOwner) == "other") Ovrel::SetMoIdSessionOwner(moId, "session-elsewhere");
      Call call = Validate(s.get(), "terminateSessions", moId.c_str());
      // Cleared right after the call so no ownership outlives its row.
      Ovrel::ClearMoIdSessionOwner(moId);
      EXPECT_EQ(call.allowed, row.allowed);
      EXPECT_EQ(call.FaultType(), row.fault);
      // A refusal writes exactly one answer, the fault.
      EXPECT_EQ(call.response->GetAnswerCount(), row.allowed ? 0 : 1);
      EXPECT_EQ(Exists(s.get()), row.sessionKept);
      EXPECT_EQ(FakePrivChecker::CheckCount(), row.checks);
      if (row.checks) {
         // The privilege check ran while the call's activation was current.
         EXPECT_TRUE(FakePrivChecker::LastCheckHadCurrentActivation());
      }
   }
   // Logged by the no-validator row; at least once because the shared log may already hold it.
   EXPECT_GE(LogLines("Validator is not registered, all requests will be rejected!"), 1u);
   // No activation stays current once Validate returns.
   EXPECT_EQ(Ovrel::GetCurrentActivation(), nullptr);
}

// Validate writes the session's user into the context key realUser only when the key is unset, so
// a value set before the call survives.
TEST_F(AccessChecker, RealUserIsSetOnlyWhenAbsent) {
   EnableValidator();
   Ref<Kelvo::Session> s = CookieSession("carol", "cookie-realuser");
   Call fresh = Validate(s.get());
   ASSERT_TRUE(fresh.allowed);
   auto* user = dynamic_cast<Ovrel::Primitive<std::string>*>(fresh.context->Get("realUser").get());
   ASSERT_TRUE(user);
   EXPECT_EQ(user->GetValue(), "carol");

   // Built by hand because Validate makes a fresh context, and the key must be set before the
   // call.
   Call preset;
   Ref<Ovrel::Session> wrapped(new Ovrel::Soap::HttpSession(s));
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("zun.SessionManager", "SessionManager"));
   preset.context->Set("realUser", Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>("zeltamgmtd")).get());
   preset.activation = new Ovrel::Activation(wrapped.get(), ref.get(), SessionManagerMethod("terminateSessions"), {},
                                             preset.context.get(), preset.response.get());
   ASSERT_TRUE(ZeltaMgmtAccessChecker::GetInstance()->Validate(preset.activation.get()));
   auto* kept = dynamic_cast<Ovrel::Primitive<std::string>*>(preset.context->Get("realUser").get());
   ASSERT_TRUE(kept);
   EXPECT_EQ(kept->GetValue(), "zeltamgmtd");
}

TEST_F(AccessChecker, KeepAliveDelay) {
   // min is one minute in microseconds. As the rows show, the idle timeout is capped at 20 minutes
   // and halved, the time since the last refresh is subtracted, and 30 seconds is the floor: 120
   // minutes with 5 elapsed gives cap 20, half 10, less 5, so 5 minutes.
   const int64_t min = 60'000'000;
   EXPECT_EQ(Auth::KeepAliveDelayUs(30 * min, 0, 0), 10 * min);                   // capped at 20 min, halved
   EXPECT_EQ(Auth::KeepAliveDelayUs(40'000'000, 0, 0), 30'000'000);               // the floor
   EXPECT_EQ(Auth::KeepAliveDelayUs(20 * min, 15 * min, 0), 30'000'000);          // overdue: the floor, no underflow
   EXPECT_EQ(Auth::KeepAliveDelayUs(120 * min, 5 * min, 0), 5 * min);             // half the cap less the elapsed
   EXPECT_EQ(Auth::KeepAliveDelayUs(20 * min, 0, 3 * min), 10 * min);             // a clock behind the last refresh
}

// The current call's login as the Python module reads it.
TEST_F(AccessChecker, CurrentCallQueries) {
   ZeltaMgmtAccessChecker& checker = *ZeltaMgmtAccessChecker::GetInstance();
   std::string user, locale, cookie, csrf;
   // With no activation current there is no cookie and no user.
   EXPECT_EQ(checker.GetCurrentCookieId(), "");
   EXPECT_FALSE(checker.GetCurrentUserAndLocale(user, locale));

   Ref<Kelvo::Session> s = NewSession();
   ASSERT_TRUE(checker.RegisterZunSession(s.get(), "cookie-current", "token-1", *Record("dave")));
   Ref<Ovrel::Session> wrapped(new Ovrel::Soap::HttpSession(s));
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("zun.SessionManager", "SessionManager"));
   Ref<Ovrel::Activation> activation(new Ovrel::Activation(wrapped.get(), ref.get(),
                                                           SessionManagerMethod("terminateSessions"), {}, nullptr,
                                                           nullptr));
   // Makes the activation current until the scope ends; the queries below read the session bound
   // to it.
   Ovrel::ActivationOnStack current(activation.get(), nullptr);
   EXPECT_EQ(checker.GetCurrentCookieId(), "cookie-current");
   ASSERT_TRUE(checker.GetCurrentUserAndLocale(user, locale));
   EXPECT_EQ(user, "dave");
   // The record's locale is empty, yet the query reports en.
   EXPECT_EQ(locale, "en");
   ASSERT_TRUE(checker.GetCurrentCookieAndCsrfToken(cookie, csrf));
   EXPECT_EQ(cookie, "cookie-current");
   EXPECT_EQ(csrf, "token-1");
}

TEST_F(AccessChecker, ThumbprintsAreSwapped) {
   ZeltaMgmtAccessChecker& checker = *ZeltaMgmtAccessChecker::GetInstance();
   std::set<std::string> first = {"AA", "BB"};
   // UpdateThumbprints swaps the argument with the stored set: the first call hands back the empty
   // set held before, and the second hands back the first set.
   checker.UpdateThumbprints(first);
   EXPECT_TRUE(first.empty());
   std::set<std::string> second = {"CC"};
   checker.UpdateThumbprints(second);
   EXPECT_EQ(second, (std::set<std::string>{"AA", "BB"}));
   EXPECT_EQ(checker.GetThumbprints(), std::set<std::string>{"CC"});
}

// Logins by user name and password through the current call, against the fake manager.
TEST_F(AccessChecker, LoginByCredentialsAndLogout) {
   ZeltaMgmtAccessChecker& checker = *ZeltaMgmtAccessChecker::GetInstance();
   // A login by credentials needs a current call to bind to.
   EXPECT_FALSE(checker.LoginByCredentials("alice", "secret")) << "no current call";

   Ref<Kelvo::Session> s = NewSession();
   Ref<Ovrel::Session> wrapped(new Ovrel::Soap::HttpSession(s));
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("zun.SessionManager", "SessionManager"));
   Ref<Ovrel::Activation> activation(new Ovrel::Activation(wrapped.get(), ref.get(),
                                                           SessionManagerMethod("getCurrentSession"), {}, nullptr,
                                                           nullptr));
   Ovrel::ActivationOnStack current(activation.get(), nullptr);

   // The fake manager is shared across cases, so login calls are compared against this baseline.
   const int logins = gEnv->Manager()->CallsOf("Login");
   // An empty user name is refused before any request reaches the manager.
   EXPECT_FALSE(checker.LoginByCredentials("", "secret"));
   EXPECT_EQ(gEnv->Manager()->CallsOf("Login"), logins) << "an empty user name reached the manager";

   EXPECT_FALSE(checker.LoginByCredentials("alice", "wrong-password"));
   // A rejected login attaches no login data to the session.
   EXPECT_FALSE(s->GetAuthData());
   EXPECT_EQ(LogLines("User alice@127.0.0.1 was rejected: "), 1u);

   // A login answer without the manager's session cookie cannot be told
   // from a certificate login: refused.
   gEnv->Manager()->AddFailure(R"({"method": "Login", "mode": "nocookie", "times": 1})");
   // The injected failure is spent on this login, so the next one gets the normal answer.
   EXPECT_FALSE(checker.LoginByCredentials("alice", "secret"));
   EXPECT_FALSE(s->GetAuthData());
   EXPECT_EQ(LogLines("the manager's answer carries no session cookie"), 1u);

   ASSERT_TRUE(checker.LoginByCredentials("alice", "secret"));
   Ref<Auth> data = Kelvo::DynamicCast<Auth>(s->GetAuthData());
   ASSERT_TRUE(data);
   EXPECT_EQ(data->GetUserName(), "alice");
   EXPECT_EQ(data->GetLoginKind(), Auth::LoginKind::kCredentials);
   // A credentials login owns its manager session, which is why the logout below ends it.
   EXPECT_TRUE(data->OwnsManagerSession());
   EXPECT_FALSE(data->GetCookieId().empty());
   EXPECT_FALSE(data->GetManagerSessionKey().empty());
   EXPECT_EQ(data->GetClientAddress(), "127.0.0.1");
   EXPECT_EQ(LogLines("User alice@127.0.0.1 logged in as alice. " + s->GetId()), 1u);
   const std::string cookie = data->GetCookieId();

   // Logout ends the daemon session and, as the daemon's own user, the manager session.
   checker.Logout(s.get());
   EXPECT_FALSE(Exists(s.get()));
   EXPECT_TRUE(data->IsClosed());
   EXPECT_EQ(gEnv->Manager()->CallsOf("TerminateSessions"), 1);
   std::string calls = gEnv->Manager()->CallLog();
   EXPECT_NE(calls.find("\"realUser\": \"zeltamgmtd\""), std::string::npos) << calls;
   std::vector<std::string> logout = ZeltaTest::LogLinesWith(gEnv->LogFile(), "logged out, login time: ");
   ASSERT_EQ(logout.size(), 1u);
   // the login time in the framework's short form, then the session id
   EXPECT_TRUE(std::regex_search(logout[0], std::regex("User alice@127\\.0\\.0\\.1 logged out, login time: "
                                                       "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\. " +
                                                       s->GetId() + "$")))
      << logout[0];
   // The manager session is gone: its cookie no longer logs in.
   Ref<Zun::UserSession> record;
   // The cookie of the ended manager session is refused.
   EXPECT_FALSE(checker.LoginBySoapSessionCookie(cookie, "", record));

   Kelvo::Service::FlushLogs();
   std::string log = KelvoHttpTest::ReadFile(gEnv->LogFile());
   // Neither the cookie nor the rejected password may appear anywhere in the log.
   EXPECT_EQ(log.find(cookie), std::string::npos) << "a session cookie reached the log";
   EXPECT_EQ(log.find("wrong-password"), std::string::npos) << "a password reached the log";
}

TEST_F(AccessChecker, TheManagerConnectionSpeaksTheNewestVersionWithItsTimeOut) {
   // The stub the checker uses to reach the manager: a 60 second timeout, the newest enabled zun
   // version and the default body limit.
   Ref<Ovrel::Soap::SoapStubAdapter> adapter =
      ZeltaMgmtAccessChecker::GetInstance()->CreateLocalStubAdapter("/sdk", Kelvo::Http::CreateCookieStore());
   EXPECT_EQ(adapter->GetTimeoutUs(), 60'000'000);
   Ovrel::VersionMap& versions = Ovrel::VersionMap::Get();
   Ovrel::Version* newest = versions.GetNewest(versions.GetAllEnabledVersions("zun", true));
   ASSERT_NE(newest, nullptr);
   EXPECT_EQ(adapter->GetVersion(), newest);
   EXPECT_EQ(newest->GetName(), "zun.version.unstable");
   EXPECT_EQ(adapter->GetLimits().maxBodyBytes, Ovrel::Soap::Limits().maxBodyBytes);
   // and it reaches the manager
   Ref<Zun::ServiceInstanceStub> instance(new Zun::ServiceInstanceStub(
      new Ovrel::MoRef("zun.ServiceInstance", "ServiceInstance"), adapter.get(), nullptr));
   Ref<Zun::ServiceContent> content;
   // A real call through the stub shows it reaches the fake manager.
   instance->RetrieveServiceContent(content);
   ASSERT_TRUE(content);
   EXPECT_TRUE(content->sessionManager);
}

// Manager sessions bound by cookie are refreshed while calls arrive; the
// test clock stands in for the monotonic clock.
class KeepAlive : public AccessChecker {
protected:
   // A daemon session of idleTimeoutUs bound to a fresh manager login (or to cookie when given).
   Ref<Kelvo::Session> BoundSession(int64_t idleTimeoutUs, const std::string& cookie = std::string()) {
      // Without a cookie, a fresh login to the fake manager supplies both the cookie and the CSRF
      // token; a given cookie is bound as is, with an empty token.
      std::string managerCookie = cookie, csrf;
      if (managerCookie.empty()) gEnv->Manager()->Login("alice", "secret", managerCookie, csrf);
      Ref<Kelvo::Session> s = NewSession(idleTimeoutUs);
      EXPECT_TRUE(ZeltaMgmtAccessChecker::GetInstance()->RegisterZunSession(s.get(), managerCookie, csrf,
                                                                            *Record("alice")));
      return s;
   }
   // Null when the session's login data is not of this type.
   static Ref<Auth> DataOf(Kelvo::Session* s) { return Kelvo::DynamicCast<Auth>(s->GetAuthData()); }
   template <class Predicate>
   static bool WaitFor(Predicate done) {
      // Polls every 10 ms up to 500 times, about five seconds, and returns the condition's value
      // at the end.
      for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return done();
   }
};

// A 60 second idle timeout puts the refresh at 30 seconds, half of 60 and also the floor. A second
// call while the job is pending schedules nothing, so one scheduling line is logged.
TEST_F(KeepAlive, ACallSchedulesTheRefreshHalfwayThroughTheIdleTimeout) {
   Kelvo::System::TestClock clock;
   EnableValidator();
   Ref<Kelvo::Session> s = BoundSession(60'000'000);
   Ref<Auth> data = DataOf(s.get());
   ASSERT_TRUE(data);
   ASSERT_TRUE(Validate(s.get()).allowed);
   EXPECT_TRUE(data->HasKeepAliveJob());
   ASSERT_TRUE(Validate(s.get()).allowed);  // one job at a time
   EXPECT_EQ(LogLines("Scheduled keep-alive job for session '" + s->GetId() + "'."), 1u);

   const int before = gEnv->Manager()->CallsOf("GetCurrentSession");
   clock.Advance(29'000'000);
   // Gives the timer thread time to act, so a refresh firing a second early would show in the
   // count.
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), before);
   clock.Advance(1'000'000);
   ASSERT_TRUE(WaitFor([&] { return !data->HasKeepAliveJob(); }));
   EXPECT_EQ(gEnv->Manager()->CallsOf("GetCurrentSession"), before + 1);
   // The refresh records the test clock's time as its last keep-alive.
   EXPECT_EQ(data->GetLastKeepAliveUs(), clock.Now());
   EXPECT_TRUE(Exists(s.get()));
   EXPECT_TRUE(WaitFor([&] { return LogLines("Session '" + s->GetId() + "' is alive.") == 1; }));
}

// A 40 second timeout halves to 20 seconds, below the floor, so the refresh is due at 30. The
// manager never issued this cookie, so the refresh is refused: the session ends, its cookie
// binding goes, and the cookie never reaches the log.
TEST_F(KeepAlive, AFailingRefreshEndsTheSession) {
   Kelvo::System::TestClock clock;
   EnableValidator();
   Ref<Kelvo::Session> s = BoundSession(40'000'000, "cookie-the-manager-never-issued");
   Ref<Auth> data = DataOf(s.get());
   ASSERT_TRUE(Validate(s.get()).allowed);
   clock.Advance(30'000'000);  // the floor
   ASSERT_TRUE(WaitFor([&] { return !Exists(s.get()); }));
   EXPECT_TRUE(data->IsClosed());
   Ref<Kelvo::Session> found;
   EXPECT_FALSE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession("cookie-the-manager-never-issued", found));
   Kelvo::Service::FlushLogs();
   EXPECT_EQ(KelvoHttpTest::ReadFile(gEnv->LogFile()).find("cookie-the-manager-never-issued"), std::string::npos);
}

TEST_F(KeepAlive, LogoutRacingTheRefreshClosesTheSessionOnce) {
   Kelvo::System::TestClock clock;
   EnableValidator();
   // Several rounds, since the logout thread and the refresh timer interleave differently each
   // time.
   for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      Ref<Kelvo::Session> s = BoundSession(60'000'000);
      Ref<Auth> data = DataOf(s.get());
      const std::string cookie = data->GetCookieId();
      ASSERT_TRUE(Validate(s.get()).allowed);
      std::thread logout([&] { ZeltaMgmtAccessChecker::GetInstance()->Logout(s.get()); });
      // Makes the refresh due while the logout may still be running.
      clock.Advance(30'000'000);
      logout.join();
      ASSERT_TRUE(WaitFor([&] { return data->IsClosed() && !data->HasKeepAliveJob(); }));
      // A further pause lets any late timer run before checking that nothing was rescheduled.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(Exists(s.get()));
      EXPECT_FALSE(data->HasKeepAliveJob());
      Ref<Kelvo::Session> found;
      EXPECT_FALSE(ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, found));
      // The binding is unregistered exactly once, whichever side won.
      EXPECT_EQ(LogLines("Unregistered zun session '" + s->GetId() + "'"), 1u);
   }
}

// A refresh's outcome decides the session's fate: only the manager's own
// answer (a refusal, a failure) ends it; a refresh the daemon could not send
// keeps it, and the session's next call schedules another.
class RefreshOwner : public ZeltaMgmtSessionOwner {
public:
   // Answers every cookie login with the fixed outcome and counts the calls in asked; the other
   // hooks do nothing.
   explicit RefreshOwner(ZeltaCookieLogin outcome) : _outcome(outcome) {}
   ZeltaCookieLogin LoginByCookie(const std::string&, const std::string&, Ref<Zun::UserSession>&,
                                  const std::string&) override {
      ++asked;
      return _outcome;
   }
   void UpdateSessionLocale(Kelvo::Session*, const std::string&) override {}
   void UnregisterZunSession(const std::string&) override {}
   void TerminateManagerSession(const std::string&) override {}
   Ref<Kelvo::Service::Logger> GetLoginLogger() override { return Kelvo::Service::Logger::sDefaultLogger; }
   // Atomic because the refresh runs on the timer thread while the case polls it.
   std::atomic<int> asked{0};

private:
   const ZeltaCookieLogin _outcome;
};

TEST_F(KeepAlive, OnlyTheManagersAnswerEndsTheSession) {
   // Accepted and not-sent keep the session; refused and failed end it.
   const struct {
      ZeltaCookieLogin outcome;
      bool kept;
   } rows[] = {
      {ZeltaCookieLogin::kAccepted, true},
      {ZeltaCookieLogin::kNotSent, true},
      {ZeltaCookieLogin::kRefused, false},
      {ZeltaCookieLogin::kFailed, false},
   };
   for (const auto& row : rows) {
      SCOPED_TRACE(static_cast<int>(row.outcome));
      Kelvo::System::TestClock clock;
      RefreshOwner owner(row.outcome);
      Ref<Kelvo::Session> s = NewSession(60'000'000);
      // Login data built with the fake owner, so the refresh asks RefreshOwner rather than the
      // manager.
      Ref<Auth> data(new Auth(owner, *Record("alice"), "cookie-of-a-refresh", ""));
      s->SetAuthData(data);
      // Scheduled directly, without a call through Validate; 60 seconds idle gives the 30 second
      // delay.
      data->ScheduleKeepAliveTimer(s.get());
      clock.Advance(30'000'000);
      ASSERT_TRUE(WaitFor([&] { return owner.asked == 1 && !data->HasKeepAliveJob(); }));
      ASSERT_TRUE(WaitFor([&] { return Exists(s.get()) == row.kept; }));
      // Gives a late removal time to show before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(Exists(s.get()), row.kept);
      if (!row.kept) continue;
      data->ScheduleKeepAliveTimer(s.get());  // the session's next call
      EXPECT_TRUE(data->HasKeepAliveJob());
      // Removing the session closes its login data, which the wait below observes.
      Kelvo::Service::GetSessionManager().RemoveSession(s->GetId());
      ASSERT_TRUE(WaitFor([&] { return data->IsClosed(); }));
   }
}

}  // namespace
