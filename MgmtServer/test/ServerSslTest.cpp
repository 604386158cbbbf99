// The server's SSL context in one process: the first build at Init is
// registered but not published, later builds are published, and a failing
// build changes nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/Log.h"
#include "HttpTestSupport.h"

using Kelvo::Ref;
using ZeltaTest::LogLinesWith;

namespace {

// Log file of the one application, searched by the test.
std::string gLogFile;
// Temporary directory for the certificates; removed in TearDown.
std::string gDir;

// name.crt and name.key in gDir, subject CN=name.
void MakeCertificate(const std::string& name) { KelvoHttpTest::MakeCertificate(gDir, name, name); }

// Overwrites the destination byte for byte, so server.crt and server.key keep their configured
// paths while their content changes.
void Copy(const std::string& from, const std::string& to) {
   std::ifstream in(from, std::ios::binary);
   std::ofstream out(to, std::ios::binary | std::ios::trunc);
   out << in.rdbuf();
}

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gDir = KelvoHttpTest::MakeTempDir();
      MakeCertificate("a");
      MakeCertificate("b");
      // The server starts with pair "a"; the test later swaps in "b" and then a mismatched key.
      Copy(gDir + "/a.crt", gDir + "/server.crt");
      Copy(gDir + "/a.key", gDir + "/server.key");
      gLogFile = ZeltaTest::CreateTestApp("server-ssl-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         root.SetString("ZeltaMgmtServer/ssl/certificate", gDir + "/server.crt");
         root.SetString("ZeltaMgmtServer/ssl/privateKey", gDir + "/server.key");
         root.SetString("ZeltaMgmtServer/ssl/keyStoreFile", gDir + "/a.crt");
      });
   }
   void TearDown() override { KelvoHttpTest::RemoveDir(gDir); }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The context the app holds under "internal-ssl-ctx", or null when none is held or it is not an
// SSLContext.
Ref<Kelvo::Ssl::SSLContext> Registered() {
   Ref<Kelvo::Object> found;
   if (!Kelvo::Service::GetApp()->LookupObject("internal-ssl-ctx", found)) return nullptr;
   return Kelvo::DynamicCast<Kelvo::Ssl::SSLContext>(found);
}

TEST(ServerSsl, BuildsRegistersPublishesAndKeepsTheOldContextOnFailure) {
   std::atomic<int> published{0};
   // Counts SSL contexts published on the reset channel. The counter is atomic because the
   // callback may run on another thread than the test.
   Ref<Kelvo::Service::ChannelReader> reader = Kelvo::Service::SubscribeChannel(
      "/server/sslReset", [&](Kelvo::Service::ChannelReader*, Kelvo::Object* m) {
         if (dynamic_cast<Kelvo::Ssl::SSLContext*>(m)) ++published;
      }, nullptr);
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   server->Init("zelta", 0);

   // Init must have installed a handler for SIGHUP (signal 1), neither default nor ignore, and
   // logged it once.
   struct sigaction current {};
   ::sigaction(SIGHUP, nullptr, &current);
   EXPECT_NE(current.sa_handler, SIG_DFL);
   EXPECT_NE(current.sa_handler, SIG_IGN);
   EXPECT_EQ(LogLinesWith(gLogFile, "Installed signal handler for 1").size(), 1u);
   Ref<Kelvo::Ssl::SSLContext> first = Registered();
   ASSERT_TRUE(first);
   ASSERT_TRUE(server->GetCertificate());
   std::string thumbA = server->GetCertificate()->GetThumbprint();
   EXPECT_EQ(first->GetCertificate()->GetThumbprint(), thumbA);

   // A later build is published and replaces the registered context.
   Copy(gDir + "/b.crt", gDir + "/server.crt");
   Copy(gDir + "/b.key", gDir + "/server.key");
   ::raise(SIGHUP);
   // Waits up to 400 × 5 ms = 2 s for the rebuild triggered by SIGHUP to be published.
   for (int i = 0; i < 400 && published.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
   EXPECT_EQ(published.load(), 1);  // the first build at Init was not published
   EXPECT_NE(server->GetCertificate()->GetThumbprint(), thumbA);
   // The rebuilt context replaced the registered one.
   EXPECT_NE(Registered(), first);

   // A key that does not match its certificate: logged, nothing changes.
   Copy(gDir + "/a.key", gDir + "/server.key");
   Ref<Kelvo::Ssl::SSLContext> current2 = Registered();
   // The "a" key with the "b" certificate must throw. The registered context stays, one failure
   // line names both paths, and no key text reaches the log.
   EXPECT_THROW(server->InitSslContext(), Kelvo::InvalidArgumentException);
   EXPECT_EQ(Registered(), current2);
   auto failures = LogLinesWith(gLogFile, "Failed to create key store, cert: '" + gDir + "/server.crt', privateKey: '" +
                                             gDir + "/server.key', Ex: ");
   EXPECT_EQ(failures.size(), 1u);
   EXPECT_TRUE(LogLinesWith(gLogFile, "PRIVATE KEY").empty());

   // Stop removes the registered context and clears the certificate.
   server->Stop();
   EXPECT_FALSE(Registered());
   EXPECT_FALSE(server->GetCertificate());
   Copy(gDir + "/b.key", gDir + "/server.key");
   server->ResetSslContext();  // stopped: nothing is built
   EXPECT_FALSE(Registered());
   reader->Close();
}

}  // namespace
