// The managed-object browser against the fake manager run as a process:
// start, stop and status, the endpoint at the proxy service, the listener
// kinds, and browsing over HTTP (login by manager credentials, object pages,
// read-only reads through the adapter server in the user's session).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Service/Config.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovt/Types.h"
#include "TestSupport.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMobServer.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/ReservedPort.h"
#include "ZeltaTest/TempDir.h"

namespace {

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;

// This name is shown on an object page and must come back HTML-escaped.
const char kHostileName[] = "<script>alert(1)</script>";
// Stored in the content's password field; no page may show it.
const char kSecretWord[] = "hunter2-in-content";
// Alice's password at the fake manager. It must never reach the log.
const char kPassword[] = "s3cret-pass";

std::string gDir;
std::string gLogFile;
// MobEnvironment sets this up once for the whole program. Every test shares this fake manager, so
// tests compare call counts against a baseline rather than against zero.
ZeltaTest::FakeManager* gFake = nullptr;

class ProviderImpl : public Ovt::Provider, public Ovrel::ManagedObjectImpl {
public:
   explicit ProviderImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   // Counts calls so a test can show that browsing never invokes methods.
   std::string Ping() override {
      ++pings;
      return "pong";
   }
   std::atomic<int> pings{0};
};

// Records the session of every call it sees; allows all unless told to refuse.
class RecordingValidator : public Ovrel::ActivationValidator, public Kelvo::ObjectImpl {
public:
   // Runs for every call the adapter server dispatches.
   bool Validate(Ovrel::Activation* activation) override {
      auto* http = dynamic_cast<Ovrel::Soap::HttpSession*>(activation->GetSession());
      {
         std::lock_guard<std::mutex> guard(mutex);
         // The user comes from the HTTP session; a call without one records an empty name.
         users.push_back(http && http->GetHttpSession() ? http->GetHttpSession()->GetUserName() : std::string());
         methods.push_back(activation->GetMethod() ? activation->GetMethod()->GetName() : std::string());
      }
      // A refusal sends a SecurityError whose text holds angle brackets, so a test can check that
      // the page escapes faults.
      if (!refuse) return true;
      Ref<Ovrel::Fault::SecurityError> fault(new Ovrel::Fault::SecurityError());
      fault->msg = "refused <by> the test";
      activation->GetResponse()->SendFault(fault.get());
      return false;
   }
   std::mutex mutex;
   std::vector<std::string> users, methods;
   std::atomic<bool> refuse{false};
};

Ref<ServiceImpl> gDebugSystem;
Ref<ProviderImpl> gProvider;
Ref<RecordingValidator> gValidator;

class MobEnvironment : public ::testing::Environment {
public:
   // Builds, once for all tests, the fake manager, the management server that talks to it, the
   // recording validator and the two objects the browser shows.
   void SetUp() override {
      gDir = ZeltaTest::MakeTempDir("mob-server", ::testing::TempDir());
      // The default pipe name is relative: it lands here.
      if (::chdir(gDir.c_str()) != 0) throw std::runtime_error("chdir failed");
      // The scenario has one user, alice, with the test password and every privilege.
      gFake = new ZeltaTest::FakeManager(
         std::string("{\"users\": {\"alice\": \"") + kPassword + "\"}, \"privileges\": {\"alice\": [\"*\"]}}");
      gLogFile = ZeltaTest::CreateTestApp("mob-server-test", "trivia");
      Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
      server->Init("zelta", gFake->GetPort());
      server->Start();
      // Enabled with a callback that does nothing.
      ZeltaMgmtPrivChecker::GetInstance()->Enable(
         [](Ovrel::MoRef*, Ovrel::ManagedMethod*, const ZeltaMgmtPrivChecker::Arguments&) {});
      gValidator = new RecordingValidator();
      // Once added to the adapter server, the validator sees each read the browser makes on a
      // user's behalf.
      Ovrel::GetAdapterServer()->AddValidator(gValidator.get());

      gDebugSystem = new ServiceImpl(ZeltaMobServer::kRootObjectId);
      gDebugSystem->content = new Ovt::Holder();
      gDebugSystem->content->name = kHostileName;
      gDebugSystem->content->password = kSecretWord;
      // The content's target gives the debug system page a link to provider-1.
      gDebugSystem->content->target = new Ovrel::MoRef("ovt.Provider", "provider-1");
      gProvider = new ProviderImpl("provider-1");
      server->RegisterObject(gDebugSystem.get());
      server->RegisterObject(gProvider.get());
   }
   // Deleting the fake stops its process. chdir("/") comes first so the working directory is not
   // the one being removed.
   void TearDown() override {
      delete gFake;
      gFake = nullptr;
      Kelvo::Service::FlushLogs();
      if (::chdir("/") == 0) std::filesystem::remove_all(gDir);
      std::filesystem::remove_all(std::filesystem::path(gLogFile).parent_path());
   }
};
// Registered during static initialisation, before main runs the tests.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new MobEnvironment);

Ref<ConfigSection> Config(const std::vector<std::pair<std::string, std::string>>& values) {
   Ref<ConfigSection> section(new ConfigSection("MobServer"));
   // Every value is set as text, such as "enable" set to "true", and the server reads it back
   // through the section's typed getters.
   for (const auto& [key, value] : values) section->SetString(key, value);
   return section;
}

bool IsSocket(const std::string& path) {
   struct stat st {};
   // lstat does not follow links, so only a socket file itself counts.
   return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The proxy's endpoint for path as JSON text, "" when none.
std::string EndpointAt(const std::string& path) {
   // Looks the endpoint up by serverNamespace. For example, the default pipe gives
   // "ProxyServiceNamedPipeServiceSpec httpsWithRedirect pipe=zelta-mob-pipe".
   rapidjson::Document state = gFake->State();
   for (const auto& e : state["endpoints"].GetArray()) {
      if (e["serverNamespace"].GetString() != path) continue;
      std::string text = std::string(e["_type"].GetString()) + " " + e["accessMode"].GetString();
      if (e.HasMember("pipeName")) text += std::string(" pipe=") + e["pipeName"].GetString();
      if (e.HasMember("port")) text += " port=" + std::to_string(e["port"].GetInt());
      return text;
   }
   return std::string();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MobServer, DisabledStaysStoppedUntilForcedThenStartsOnTheDefaultPipe) {
   // A null configuration and "enable" set to false must behave alike.
   for (Ref<ConfigSection> configuration : {Ref<ConfigSection>(), Config({{"enable", "false"}})}) {
      Ref<ZeltaMobServer> server(new ZeltaMobServer(configuration));
      // A baseline is needed because the fake manager's call log spans every test.
      const int adds = gFake->CallsOf("AddEndpoint");
      server->Start(false);
      EXPECT_FALSE(server->IsStarted());
      EXPECT_FALSE(server->GetEndpoint());
      EXPECT_EQ(gFake->CallsOf("AddEndpoint"), adds);

      server->Start(true);
      EXPECT_TRUE(server->IsStarted());
      EXPECT_TRUE(IsSocket(gDir + "/zelta-mob-pipe"));
      EXPECT_EQ(EndpointAt("/zelta/mob"), "ProxyServiceNamedPipeServiceSpec httpsWithRedirect pipe=zelta-mob-pipe");

      // A start while running, forced or not, makes no call to the proxy.
      const size_t calls = gFake->CallNames().size();
      server->Start(true);
      server->Start(false);
      EXPECT_TRUE(server->IsStarted());
      EXPECT_EQ(gFake->CallNames().size(), calls);

      server->Stop();
      EXPECT_FALSE(server->IsStarted());
      EXPECT_EQ(EndpointAt("/zelta/mob"), "");
      EXPECT_FALSE(IsSocket(gDir + "/zelta-mob-pipe"));
      // A second stop must make no call either.
      const size_t afterStop = gFake->CallNames().size();
      server->Stop();
      EXPECT_EQ(gFake->CallNames().size(), afterStop);
   }
}

TEST(MobServer, EnabledStartsWithoutForceAndStopUnregistersBeforeTheListenerCloses) {
   Ref<ZeltaMobServer> server(
      new ZeltaMobServer(Config({{"enable", "true"}, {"svcName", "/zelta/mob2"}, {"pipeName", "mob2.sock"}})));
   server->Start(false);
   ASSERT_TRUE(server->IsStarted());
   EXPECT_EQ(EndpointAt("/zelta/mob2"), "ProxyServiceNamedPipeServiceSpec httpsWithRedirect pipe=mob2.sock");

   // While the proxy is still removing the endpoint, the browser still answers.
   gFake->AddFailure(R"({"method": "RemoveEndpoint", "mode": "slow", "delay": 1.5, "times": 1})");
   std::atomic<bool> stopped{false};
   std::thread stopper([server, &stopped] {
      server->Stop();
      stopped = true;
   });
   // Waiting 400 ms puts the request inside that delay, while Stop still waits on the proxy.
   std::this_thread::sleep_for(std::chrono::milliseconds(400));
   Ref<Kelvo::Http::UserAgent> agent = Kelvo::Http::CreateHttpUserAgent(
      Kelvo::Http::CreateUnixConnectionSpec(gDir + "/mob2.sock", nullptr), nullptr);
   Kelvo::Http::ClientRequest request;
   request.target = "/zelta/mob2";
   int status = 0;
   try {
      status = agent->Send(request).status;
   } catch (const std::exception& e) {
      ADD_FAILURE() << "the browser stopped answering before its endpoint was removed: " << e.what();
   }
   // 303 is the redirect to the login page, so the adapter still served the request.
   EXPECT_EQ(status, 303);
   // Stop had not returned, so the request really ran during the removal.
   EXPECT_FALSE(stopped.load());
   stopper.join();
   EXPECT_FALSE(server->IsStarted());
   EXPECT_EQ(EndpointAt("/zelta/mob2"), "");
   EXPECT_FALSE(IsSocket(gDir + "/mob2.sock"));
   agent->Close();
}

TEST(MobServer, APortAboveZeroListensOnLoopbackTcpOtherPortsUseThePipe) {
   // A reserved port keeps the browser's bind from colliding with another listener.
   ZeltaTest::ReservedPort reserved;
   const int port = reserved.Port();
   Ref<ZeltaMobServer> tcp(new ZeltaMobServer(
      Config({{"svcName", "/zelta/mobtcp"}, {"port", std::to_string(port)}, {"pipeName", "unused.sock"}})));
   tcp->Start(true);
   ASSERT_TRUE(tcp->IsStarted());
   EXPECT_EQ(EndpointAt("/zelta/mobtcp"), "ProxyServiceLocalServiceSpec httpsWithRedirect port=" + std::to_string(port));
   // In TCP mode the pipe name is ignored.
   EXPECT_FALSE(IsSocket(gDir + "/unused.sock"));
   Ref<Kelvo::Http::UserAgent> agent = Kelvo::Http::CreateHttpUserAgent(
      Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", port, nullptr, {}), nullptr);
   Kelvo::Http::ClientRequest request;
   request.target = "/zelta/mobtcp";
   EXPECT_EQ(agent->Send(request).status, 303);
   agent->Close();
   tcp->Stop();

   // Neither 0 nor -1 is above zero, so both take the Unix socket.
   for (const char* notAbove : {"0", "-1"}) {
      SCOPED_TRACE(notAbove);
      const std::string pipe = std::string("pipe") + notAbove + ".sock";
      Ref<ZeltaMobServer> server(
         new ZeltaMobServer(Config({{"svcName", "/zelta/mobp"}, {"port", notAbove}, {"pipeName", pipe}})));
      server->Start(true);
      EXPECT_TRUE(IsSocket(gDir + "/" + pipe));
      EXPECT_EQ(EndpointAt("/zelta/mobp"), "ProxyServiceNamedPipeServiceSpec httpsWithRedirect pipe=" + pipe);
      server->Stop();
   }
}

TEST(MobServer, OnlyAStaleSocketAtThePipePathIsReplaced) {
   const std::string file = gDir + "/regular.sock";
   // A regular file at the pipe path must make the start throw and must survive unchanged.
   std::ofstream(file) << "keep me";
   Ref<ZeltaMobServer> server(new ZeltaMobServer(Config({{"svcName", "/zelta/mobf"}, {"pipeName", file}})));
   const int adds = gFake->CallsOf("AddEndpoint");
   EXPECT_THROW(server->Start(true), Kelvo::SystemException);
   EXPECT_FALSE(server->IsStarted());
   EXPECT_EQ(gFake->CallsOf("AddEndpoint"), adds);
   std::ifstream in(file);
   std::string content;
   std::getline(in, content);
   EXPECT_EQ(content, "keep me");

   // A socket file that nothing accepts on (left by a process that died).
   const std::string stale = gDir + "/stale.sock";
   // A socket that is bound and then closed without listen leaves a socket file that refuses
   // connections, as a dead process would.
   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
   ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
   ::close(fd);
   ASSERT_TRUE(IsSocket(stale));
   Ref<ZeltaMobServer> replacing(new ZeltaMobServer(Config({{"svcName", "/zelta/mobs"}, {"pipeName", stale}})));
   replacing->Start(true);
   EXPECT_TRUE(replacing->IsStarted());
   replacing->Stop();
}

TEST(MobServer, ConcurrentStartsAndStopsKeepOneConsistentState) {
   Ref<ZeltaMobServer> server(new ZeltaMobServer(Config({{"svcName", "/zelta/mobc"}, {"pipeName", "race.sock"}})));
   const int adds = gFake->CallsOf("AddEndpoint"), removes = gFake->CallsOf("RemoveEndpoint");
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; ++t) {
      // Each thread seeds its own generator with t+1. The interleaving varies between runs, but
      // each thread's sequence of calls is fixed.
      threads.emplace_back([server, t] {
         std::minstd_rand random(static_cast<unsigned>(t + 1));
         for (int i = 0; i < 12; ++i) {
            if (random() % 2) server->Start(true);
            else server->Stop();
            (void)server->IsStarted();
         }
      });
   }
   for (auto& thread : threads) thread.join();
   const bool started = server->IsStarted();
   // After the race, the socket file and the proxy endpoint must agree with IsStarted.
   EXPECT_EQ(IsSocket(gDir + "/race.sock"), started);
   EXPECT_EQ(EndpointAt("/zelta/mobc").empty(), !started);
   server->Stop();
   // Every start registered once and every stop removed once, in turn.
   EXPECT_EQ(gFake->CallsOf("AddEndpoint") - adds, gFake->CallsOf("RemoveEndpoint") - removes);
   EXPECT_FALSE(IsSocket(gDir + "/race.sock"));
}

TEST(MobServer, BadSettingsFailTheStartAndLeaveItStopped) {
   struct Case {
      const char* what;
      std::vector<std::pair<std::string, std::string>> settings;
   } cases[] = {
      {"port past the range", {{"port", "70000"}}},
      {"relative service name", {{"svcName", "zelta/mob"}, {"pipeName", "bad1.sock"}}},
      {"service name with cookie syntax", {{"svcName", "/zelta/mob; Domain=x"}, {"pipeName", "bad2.sock"}}},
   };
   // Each case must throw InvalidArgumentException from Start without registering an endpoint or
   // leaving a socket. The 70000 case fails the range check before any listener exists.
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Ref<ZeltaMobServer> server(new ZeltaMobServer(Config(c.settings)));
      const int adds = gFake->CallsOf("AddEndpoint");
      EXPECT_THROW(server->Start(true), Kelvo::InvalidArgumentException);
      EXPECT_FALSE(server->IsStarted());
      EXPECT_EQ(gFake->CallsOf("AddEndpoint"), adds);
      // Neither case's socket file may remain.
      EXPECT_FALSE(IsSocket(gDir + "/bad1.sock"));
      EXPECT_FALSE(IsSocket(gDir + "/bad2.sock"));
   }
}

TEST(MobServer, MultipleNamespacesAreOnlyLoggedAsUnsupported) {
   Ref<ZeltaMobServer> server(new ZeltaMobServer(
      Config({{"svcName", "/zelta/mobm"}, {"pipeName", "multi.sock"}, {"supportMultiOstraNamespace", "true"}})));
   server->Start(true);
   EXPECT_TRUE(server->IsStarted());
   // Exactly one line is expected, at info level. It names the zelta version and then the four
   // versions it is compatible with.
   std::vector<std::string> lines =
      ZeltaTest::LogLinesWith(gLogFile, "[ZeltaMobServer] [UNSUPPORTED] Use composite version 'zelta|");
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_TRUE(Contains(lines[0], "' compatible with [zelta|")) << lines[0];
   EXPECT_TRUE(Contains(lines[0], ", zun|")) << lines[0];
   EXPECT_TRUE(Contains(lines[0], ", pelun|")) << lines[0];
   EXPECT_TRUE(Contains(lines[0], ", drav|")) << lines[0];
   EXPECT_TRUE(Contains(lines[0], "]")) << lines[0];
   EXPECT_TRUE(Contains(lines[0], " info ")) << lines[0];
   server->Stop();
}

TEST(MobServer, SingletonReadsItsConfigurationView) {
   // Later calls return the same object, held in the process-wide slot.
   Ref<ZeltaMobServer> first = ZeltaMobServer::GetInstance();
   EXPECT_EQ(first.get(), ZeltaMobServer::GetInstance().get());
   // The test application has no "plugins/ZeltaDbgSvc/MobServer": disabled.
   first->Start(false);
   // GetInstance found no view, so ReadSettings used the defaults, with "enable" false.
   EXPECT_FALSE(first->IsStarted());
}

// A browser's session over the pipe: cookies kept between requests.
class Browser {
public:
   // The agent's cookie store carries the session between requests.
   explicit Browser(const std::string& socket)
      : _agent(Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateUnixConnectionSpec(socket, nullptr), nullptr)) {}
   Kelvo::Http::ClientResponse Get(const std::string& target) {
      Kelvo::Http::ClientRequest request;
      request.target = target;
      return _agent->Send(request);
   }
   Kelvo::Http::ClientResponse Post(const std::string& target, const std::string& form) {
      Kelvo::Http::ClientRequest request;
      request.method = "POST";
      request.target = target;
      request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      request.body = form;
      return _agent->Send(request);
   }
   bool HasSessionCookie() {
      Ref<Kelvo::Http::Cookie> cookie;
      // A cookie that exists but is empty counts as no session.
      return _agent->GetCookieStore()->Get(Ovrel::kBrowseSessionCookie, cookie) && !cookie->GetValue().empty();
   }

private:
   Ref<Kelvo::Http::UserAgent> _agent;
};

std::string HeaderOf(const Kelvo::Http::ClientResponse& response, const std::string& name) {
   std::string value;
   // A missing header leaves value empty.
   response.GetHeader(name, value);
   return value;
}

class Browsing : public ::testing::Test {
protected:
   void SetUp() override {
      // Only the pipe is set, so the service name is the default "/zelta/mob". The start is forced
      // because "enable" defaults to false.
      server = new ZeltaMobServer(Config({{"pipeName", "browse.sock"}}));
      server->Start(true);
   }
   void TearDown() override { server->Stop(); }
   Ref<ZeltaMobServer> server;
};

TEST_F(Browsing, PagesNeedALoginByManagerCredentials) {
   Browser browser(gDir + "/browse.sock");
   // Without a session, the root page and every object page redirect to the login form.
   for (const char* target : {"/zelta/mob", "/zelta/mob/mo/zeltaDebugSystem", "/zelta/mob/mo/provider-1"}) {
      Kelvo::Http::ClientResponse page = browser.Get(target);
      EXPECT_EQ(page.status, 303) << target;
      EXPECT_EQ(HeaderOf(page, "Location"), "/zelta/mob/login") << target;
   }
   Kelvo::Http::ClientResponse form = browser.Get("/zelta/mob/login");
   EXPECT_EQ(form.status, 200);
   EXPECT_TRUE(Contains(form.body, "name=\"password\""));

   struct Case {
      const char* what;
      std::string body;
   } refused[] = {
      {"wrong password", "userName=alice&password=wrong-pass-1"},
      {"unknown user", "userName=mallory&password=wrong-pass-2"},
      {"no user name", "password=wrong-pass-3"},
   };
   for (const Case& c : refused) {
      SCOPED_TRACE(c.what);
      // A wrong password, an unknown user and a missing name all get 401 and no cookie, and the
      // object page still redirects.
      Kelvo::Http::ClientResponse answer = browser.Post("/zelta/mob/login", c.body);
      EXPECT_EQ(answer.status, 401);
      EXPECT_TRUE(HeaderOf(answer, "Set-Cookie").empty());
      EXPECT_FALSE(browser.HasSessionCookie());
      EXPECT_EQ(browser.Get("/zelta/mob/mo/zeltaDebugSystem").status, 303);
   }
   // None of the wrong passwords tried above may reach the log.
   EXPECT_TRUE(ZeltaTest::LogLinesWith(gLogFile, "wrong-pass").empty());
}

TEST_F(Browsing, AnObjectPageShowsItsPropertiesEscapedAndLinksToReferencedObjects) {
   Browser browser(gDir + "/browse.sock");
   Kelvo::Http::ClientResponse login = browser.Post("/zelta/mob/login", std::string("userName=alice&password=") + kPassword);
   ASSERT_EQ(login.status, 303) << login.body;
   EXPECT_EQ(HeaderOf(login, "Location"), "/zelta/mob");
   const std::string setCookie = HeaderOf(login, "Set-Cookie");
   // The session cookie is scoped to the service path and hidden from scripts.
   EXPECT_TRUE(Contains(setCookie, "; Path=/zelta/mob")) << setCookie;
   EXPECT_TRUE(Contains(setCookie, "; HttpOnly")) << setCookie;

   Kelvo::Http::ClientResponse roots = browser.Get("/zelta/mob");
   EXPECT_EQ(roots.status, 200);
   EXPECT_TRUE(Contains(roots.body, "<a href=\"/zelta/mob/mo/zeltaDebugSystem\">zeltaDebugSystem</a>"));

   // The recordings are cleared so that only the next page's calls are checked.
   gDebugSystem->calls.clear();
   {
      std::lock_guard<std::mutex> guard(gValidator->mutex);
      gValidator->users.clear();
      gValidator->methods.clear();
   }
   Kelvo::Http::ClientResponse page = browser.Get("/zelta/mob/mo/zeltaDebugSystem");
   ASSERT_EQ(page.status, 200);
   EXPECT_TRUE(Contains(HeaderOf(page, "Content-Type"), "text/html"));
   EXPECT_EQ(HeaderOf(page, "Cache-Control"), "no-store");
   EXPECT_TRUE(Contains(page.body, "<span id=\"user\">alice</span>"));
   EXPECT_TRUE(Contains(page.body, "<td class=\"name\">content</td>"));
   // The hostile name appears only in escaped form.
   EXPECT_TRUE(Contains(page.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
   EXPECT_FALSE(Contains(page.body, kHostileName));
   // The content's password field is not shown.
   EXPECT_FALSE(Contains(page.body, kSecretWord));
   EXPECT_TRUE(Contains(page.body, "<a class=\"moref\" href=\"/zelta/mob/mo/provider-1\">provider-1</a>"));
   // Only the property was read, through the adapter server, in alice's session.
   EXPECT_EQ(gDebugSystem->calls, std::vector<std::string>{"GetContent"});
   {
      std::lock_guard<std::mutex> guard(gValidator->mutex);
      EXPECT_EQ(gValidator->methods, std::vector<std::string>{"content"});
      EXPECT_EQ(gValidator->users, std::vector<std::string>{"alice"});
   }

   Kelvo::Http::ClientResponse linked = browser.Get("/zelta/mob/mo/provider-1");
   ASSERT_EQ(linked.status, 200);
   EXPECT_TRUE(Contains(linked.body, "Managed object provider-1"));
   EXPECT_TRUE(Contains(linked.body, "No properties."));
   // Showing the provider's page invokes none of its methods.
   EXPECT_EQ(gProvider->pings.load(), 0);

   // %3C is an encoded '<'. An unknown id answers 404.
   EXPECT_EQ(browser.Get("/zelta/mob/mo/no%3Csuch").status, 404);
   EXPECT_TRUE(ZeltaTest::LogLinesWith(gLogFile, kPassword).empty());

   // A read the validators refuse shows the refusal, not the value.
   gValidator->refuse = true;
   Kelvo::Http::ClientResponse refused = browser.Get("/zelta/mob/mo/zeltaDebugSystem");
   gValidator->refuse = false;
   ASSERT_EQ(refused.status, 200);
   EXPECT_TRUE(Contains(refused.body, "<span class=\"fault\">")) << refused.body;
   EXPECT_TRUE(Contains(refused.body, "SecurityError: refused &lt;by&gt; the test")) << refused.body;
   // With the content read refused, the link to provider-1 must be absent.
   EXPECT_FALSE(Contains(refused.body, "provider-1"));
}

TEST_F(Browsing, LogoutNeedsThePageTokenAndEndsTheSession) {
   Browser browser(gDir + "/browse.sock");
   ASSERT_EQ(browser.Post("/zelta/mob/login", std::string("userName=alice&password=") + kPassword).status, 303);
   Kelvo::Http::ClientResponse page = browser.Get("/zelta/mob");
   ASSERT_EQ(page.status, 200);
   const std::string marker = "name=\"token\" value=\"";
   const size_t at = page.body.find(marker);
   ASSERT_NE(at, std::string::npos);
   // The token is the 32 characters after the marker.
   const std::string token = page.body.substr(at + marker.size(), 32);

   // A forged log-out (no or a wrong token) changes nothing.
   browser.Post("/zelta/mob/logout", "token=0123");
   EXPECT_EQ(browser.Get("/zelta/mob").status, 200);

   Kelvo::Http::ClientResponse out = browser.Post("/zelta/mob/logout", "token=" + token);
   EXPECT_EQ(out.status, 303);
   // After a real log-out, the session cookie no longer opens pages.
   EXPECT_EQ(browser.Get("/zelta/mob").status, 303);
}

}  // namespace
