// Endpoint registration against the fake manager: what the proxy service is
// asked, what is logged, and how failed registrations are retried.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ZeltaTest/FakeManager.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaTest/Log.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using Zun::ProxyService;
using ZeltaTest::LogLinesWith;

namespace {

// Set once by SetUp. Lines reads this file, so each test checks its own lines through a service
// path that no other test uses.
std::string gLogFile;
// Owned by RegistrationEnvironment: made in SetUp and deleted in TearDown. Tests reach it directly
// to set endpoints, add failures and read calls.
ZeltaTest::FakeManager* gFake = nullptr;
// 1'000'000 µs is one second. That is why the expected log texts say "retry in 1 seconds". Tests
// sleep whole multiples of it, plus 300 ms of slack in some cases, to prove that no further
// attempt came.
const int64_t kRetryUs = 1'000'000;

class RegistrationEnvironment : public ::testing::Environment {
public:
   // The fake must exist first, because Init takes its port. The session call comes after Start
   // and the interval setting, so the daemon's session is open before any test runs.
   void SetUp() override {
      gFake = new ZeltaTest::FakeManager();
      gLogFile = ZeltaTest::CreateTestApp("registration-test", "verbose");
      Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
      server->Init("zelta", gFake->GetPort());
      server->Start();
      ZeltaMgmtServer::SetServiceRetryIntervalUs(kRetryUs);
      // The daemon's session, made once: the tests see the calls made in it.
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId)->GetServiceInstanceContent();
   }
   // Only the fake is freed here. The server was started in SetUp and is not stopped here;
   // StopEndsTheRetryChain stops it itself.
   void TearDown() override {
      delete gFake;
      gFake = nullptr;
   }
};
// Registers the environment during static initialisation, before main runs the tests; gtest takes
// ownership of the object.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new RegistrationEnvironment);

size_t Lines(const std::string& text) { return LogLinesWith(gLogFile, text).size(); }

// Polls every 20 ms and returns true as soon as the predicate holds. It returns false only once a
// check after the deadline still fails, so the default gives about 750 tries over 15 s.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 15000) {
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}

// Builds the spec form of an endpoint, which RegisterService and UnregisterService take, always in
// httpsWithRedirect mode.
Ref<ProxyService::EndpointSpec> LocalService(const std::string& path, int32_t port) {
   return new ProxyService::LocalServiceSpec(path, ProxyService::ACCESSMODE_HTTPSWITHREDIRECT, port);
}

// Builds the JSON the fake stores for the same endpoint. For example ("/equal", 8101) gives
// {"_type": "ProxyServiceLocalServiceSpec", "serverNamespace": "/equal", "accessMode":
// "httpsWithRedirect", "port": 8101}. The path is inserted unescaped.
std::string LocalServiceJson(const std::string& path, int32_t port) {
   return R"({"_type": "ProxyServiceLocalServiceSpec", "serverNamespace": ")" + path +
          R"(", "accessMode": "httpsWithRedirect", "port": )" + std::to_string(port) + "}";
}

// Every logged call carries one and the same operation id.
void ExpectOneOperationId(const rapidjson::Document& calls) {
   // In a void helper, ASSERT only returns from the helper; the calling test goes on.
   ASSERT_GT(calls.Size(), 0u);
   std::string first = calls[0]["context"]["operationID"].GetString();
   EXPECT_FALSE(first.empty());
   for (const auto& call : calls.GetArray()) EXPECT_EQ(call["context"]["operationID"].GetString(), first);
}

TEST(ServiceRegistration, StartPublishesTheLocalManagerConnection) {
   Ref<Kelvo::Object> found;
   ASSERT_TRUE(Kelvo::Service::GetApp()->LookupObject("internal-local-zun-connection", found));
   Ref<PyCppOvrel::SoapConnection> published = Kelvo::DynamicCast<PyCppOvrel::SoapConnection>(found);
   ASSERT_TRUE(published);
   EXPECT_EQ(published->GetNamespace(), "zun");
   EXPECT_EQ(published->GetPort(), gFake->GetPort());
   EXPECT_EQ(PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId).get(), published.get());
   EXPECT_THROW(PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(-7), Kelvo::NotFoundException);
}

// When the proxy already holds an equal spec, only the two look-ups happen, with no remove or add.
// The log says "has been registered" instead of "Registered service".
TEST(ServiceRegistration, AnEqualSpecAtTheProxyIsLeftAlone) {
   // The equal entry is placed second, so the match must be found past a different path.
   gFake->SetEndpoints("[" + LocalServiceJson("/other", 1) + ", " + LocalServiceJson("/equal", 8101) + "]");
   gFake->ClearCalls();
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/equal", 8101));
   EXPECT_EQ(gFake->CallNames(), (std::vector<std::string>{"RetrieveServiceContent", "GetEndpointList"}));
   ExpectOneOperationId(gFake->Calls());
   EXPECT_EQ(Lines("[ZeltaMgmtServer] service '/equal' has been registered."), 1u);
   EXPECT_EQ(Lines("Registered service '/equal'"), 0u);
}

// Each case differs from the stored endpoint in one way: the port, the spec type, or the access
// mode. Each must lead to a remove and then an add.
TEST(ServiceRegistration, ADifferentSpecForThePathIsReplaced) {
   struct Case {
      const char* path;
      std::string registered;  // at the proxy before
      Ref<ProxyService::EndpointSpec> spec;
   };
   Case cases[] = {
      {"/port", LocalServiceJson("/port", 1), LocalService("/port", 2)},
      {"/kind", LocalServiceJson("/kind", 1),
       new ProxyService::NamedPipeServiceSpec("/kind", ProxyService::ACCESSMODE_HTTPSWITHREDIRECT, "/run/x")},
      {"/mode", LocalServiceJson("/mode", 3),
       new ProxyService::LocalServiceSpec("/mode", ProxyService::ACCESSMODE_HTTPONLY, 3)},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      // "/first" is untouched, so the replacement ends up at index 1, which is what the
      // endpoints[1] check relies on.
      gFake->SetEndpoints("[" + LocalServiceJson("/first", 1) + ", " + c.registered + "]");
      gFake->ClearCalls();
      ZeltaMgmtServer::GetInstance()->RegisterService(c.spec);
      EXPECT_EQ(gFake->CallNames(), (std::vector<std::string>{"RetrieveServiceContent", "GetEndpointList",
                                                              "RemoveEndpoint", "AddEndpoint"}));
      rapidjson::Document calls = gFake->Calls();
      ExpectOneOperationId(calls);
      // Call 2 is RemoveEndpoint, and it must name the case's path.
      EXPECT_EQ(calls[2]["arguments"]["spec"]["serverNamespace"].GetString(), std::string(c.path));
      rapidjson::Document endpoints = gFake->Endpoints();
      ASSERT_EQ(endpoints.Size(), 2u);
      EXPECT_EQ(endpoints[1]["_type"].GetString(), std::string(c.spec->_GetType()->GetWsdlName()));
      EXPECT_EQ(Lines("Registered service '" + std::string(c.path) + "'"), 1u);
   }
}

// With nothing stored at the proxy, registration is two look-ups and one add.
TEST(ServiceRegistration, ANewPathIsAdded) {
   gFake->SetEndpoints("[]");
   gFake->ClearCalls();
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/new", 8102));
   EXPECT_EQ(gFake->CallNames(),
             (std::vector<std::string>{"RetrieveServiceContent", "GetEndpointList", "AddEndpoint"}));
   rapidjson::Document endpoints = gFake->Endpoints();
   ASSERT_EQ(endpoints.Size(), 1u);
   EXPECT_EQ(endpoints[0]["port"].GetInt(), 8102);
   // In the daemon's own session.
   std::string daemonCookie;
   // Finds the cookie of the daemon user's session among the fake's sessions. The test needs it to
   // show that registration reuses the session opened in SetUp rather than opening one.
   rapidjson::Document state = gFake->State();
   for (const auto& session : state["sessions"].GetArray())
      if (std::string(session["userName"].GetString()) == ZeltaTest::FakeManager::kDaemonUser)
         daemonCookie = session["cookie"].GetString();
   ASSERT_FALSE(daemonCookie.empty());
   rapidjson::Document calls = gFake->Calls();
   for (const auto& call : calls.GetArray()) {
      ASSERT_TRUE(call["cookie"].IsString()) << call["method"].GetString();
      EXPECT_EQ(call["cookie"].GetString(), daemonCookie) << call["method"].GetString();
   }
   EXPECT_EQ(Lines("[ZeltaMgmtServer] Registered service '/new'"), 1u);
}

// The fake plays "down" for the first four RetrieveServiceContent calls, then answers.
TEST(ServiceRegistration, AManagerThatIsDownIsRetriedUntilItAnswers) {
   gFake->SetEndpoints("[]");
   // Each attempt takes at most two of these (the user agent resends once on a
   // reused connection), so at least two attempts fail.
   gFake->AddFailure(R"({"method": "RetrieveServiceContent", "mode": "down", "times": 4})");
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/later", 8103));
   // A failure is already logged when RegisterService returns, so the first attempt runs inside
   // the call. Later attempts follow on the retry interval.
   EXPECT_GE(Lines("Failed to register service('/later'), retry in 1 seconds: "), 1u);
   ASSERT_TRUE(WaitFor([] { return Lines("Registered service '/later'") == 1; }));
   EXPECT_GE(Lines("Failed to register service('/later'), retry in 1 seconds: "), 2u);
   rapidjson::Document endpoints = gFake->Endpoints();
   ASSERT_EQ(endpoints.Size(), 1u);
   EXPECT_EQ(endpoints[0]["serverNamespace"].GetString(), std::string("/later"));
   // Registered: the chain has ended.
   size_t attempts = Lines("Failed to register service('/later')");
   std::this_thread::sleep_for(std::chrono::microseconds(2 * kRetryUs));
   EXPECT_EQ(Lines("Failed to register service('/later')"), attempts);
   EXPECT_EQ(Lines("Registered service '/later'"), 1u);
}

// A SOAP fault from AddEndpoint counts as a failure and is retried like a manager that is down.
// Exactly one failure line is logged before success.
TEST(ServiceRegistration, AFaultAnswerIsRetriedToo) {
   gFake->SetEndpoints("[]");
   gFake->AddFailure(R"({"method": "AddEndpoint", "mode": "fault", "fault": "SystemError", "message": "busy", "times": 1})");
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/busy", 8104));
   EXPECT_EQ(Lines("Failed to register service('/busy'), retry in 1 seconds: "), 1u);
   ASSERT_TRUE(WaitFor([] { return Lines("Registered service '/busy'") == 1; }));
}

TEST(ServiceRegistration, WithoutAProxyServiceRegistrationIsSkippedForGood) {
   gFake->SetEndpoints("[]");
   // The fake's content lacks proxyService. This is the one case where the server gives up without
   // retrying.
   gFake->AddFailure(R"({"method": "RetrieveServiceContent", "mode": "unset", "members": ["proxyService"], "times": -1})");
   gFake->ClearCalls();
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/skipped", 8105));
   EXPECT_EQ(Lines("[ZeltaMgmtServer] Skip service('/skipped'), proxy service is not found"), 1u);
   // Two retry periods plus 300 ms pass. The call list still holds the single look-up, which shows
   // no retry was scheduled.
   std::this_thread::sleep_for(std::chrono::microseconds(2 * kRetryUs + 300'000));
   EXPECT_EQ(gFake->CallNames(), (std::vector<std::string>{"RetrieveServiceContent"}));
   EXPECT_EQ(Lines("Failed to register service('/skipped')"), 0u);
   EXPECT_EQ(gFake->Endpoints().Size(), 0u);
   // Unregistration without a proxy service is silent.
   ZeltaMgmtServer::GetInstance()->UnregisterService(LocalService("/skipped", 8105));
   // The one matching line is the earlier "Skip service('/skipped')…" line, so UnregisterService
   // logged nothing with that path.
   EXPECT_EQ(Lines("service('/skipped')"), 1u);
   EXPECT_EQ(Lines("Unregistered service '/skipped'"), 0u);
}

// Unregistering is one look-up and one RemoveEndpoint, and only the named endpoint goes.
TEST(ServiceRegistration, UnregisterRemovesOnceAndLogsAFailureWithoutRetry) {
   gFake->SetEndpoints("[" + LocalServiceJson("/gone", 8106) + ", " + LocalServiceJson("/stays", 8107) + "]");
   gFake->ClearCalls();
   ZeltaMgmtServer::GetInstance()->UnregisterService(LocalService("/gone", 8106));
   EXPECT_EQ(gFake->CallNames(), (std::vector<std::string>{"RetrieveServiceContent", "RemoveEndpoint"}));
   ExpectOneOperationId(gFake->Calls());
   EXPECT_EQ(Lines("[ZeltaMgmtServer] Unregistered service '/gone'"), 1u);
   rapidjson::Document endpoints = gFake->Endpoints();
   ASSERT_EQ(endpoints.Size(), 1u);
   EXPECT_EQ(endpoints[0]["serverNamespace"].GetString(), std::string("/stays"));

   gFake->ClearCalls();
   ZeltaMgmtServer::GetInstance()->UnregisterService(LocalService("/never", 1));  // the fake answers NotFound
   // Waits a full retry period plus 300 ms. The unchanged call list then shows that a failed
   // unregistration is never retried.
   std::this_thread::sleep_for(std::chrono::microseconds(kRetryUs + 300'000));
   EXPECT_EQ(Lines("[ZeltaMgmtServer] Failed to unregister service('/never'): "), 1u);
   EXPECT_EQ(gFake->CallNames(), (std::vector<std::string>{"RetrieveServiceContent", "RemoveEndpoint"}));
}

TEST(ServiceRegistration, StopEndsTheRetryChain) {
   gFake->AddFailure(R"({"method": "RetrieveServiceContent", "mode": "fault", "fault": "SystemError", "times": -1})");
   ZeltaMgmtServer::GetInstance()->RegisterService(LocalService("/stopped", 8108));
   // Waits for two failures, so that the retry chain is surely running when Stop is called.
   ASSERT_TRUE(WaitFor([] { return Lines("Failed to register service('/stopped')") >= 2; }));
   ZeltaMgmtServer::GetInstance()->Stop();
   size_t attempts = Lines("Failed to register service('/stopped')");
   // At most an attempt that was under way when Stop began, however late it
   // ends; a chain that went on would add one a period.
   std::this_thread::sleep_for(std::chrono::microseconds(3 * kRetryUs));
   // Checked at three and at five periods after Stop. A chain that survived would have added about
   // three and five failures by then, far above the one allowed.
   EXPECT_LE(Lines("Failed to register service('/stopped')"), attempts + 1);
   std::this_thread::sleep_for(std::chrono::microseconds(2 * kRetryUs));
   EXPECT_LE(Lines("Failed to register service('/stopped')"), attempts + 1);
}

}  // namespace
