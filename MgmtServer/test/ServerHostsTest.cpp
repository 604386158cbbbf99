// The server and the host manager against the fake manager process: Init
// gives the host manager the configured hosts' CA file, and Start forgets
// every host adapter made before it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/HostManager.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/Log.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using PyCppOvrel::HostManager;

namespace {

// Temporary directory holding the agent key and certificate. The fake manager's config, the CA
// file setting and TearDown all use it.
std::string gDir;
ZeltaTest::FakeManager* gFake = nullptr;

class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      // mkdtemp fills in the XXXXXX in place, so pattern becomes the new directory's name.
      char pattern[] = "/tmp/server-hosts-XXXXXX";
      if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
      gDir = pattern;
      std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=agent -addext "
                         "subjectAltName=IP:127.0.0.1 -keyout '" + gDir + "/agent.key' -out '" + gDir +
                         "/agent.crt' >/dev/null 2>&1";
      if (std::system(make.c_str()) != 0) throw std::runtime_error("failed: " + make);
      // Of the two hosts only host-tls carries a certificate and key.
      gFake = new ZeltaTest::FakeManager(R"({"hosts": [{"id": "host-1"}, {"id": "host-tls", "tls": {"cert": ")" +
                                         gDir + R"(/agent.crt", "key": ")" + gDir + R"(/agent.key"}}]})");
      // The configured CA file does not exist, so reaching host-tls must fail and the error must
      // name this path.
      ZeltaTest::CreateTestApp("server-hosts-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         root.AddChild("ZeltaMgmtServer")->SetString("ssl/hostsCaFile", gDir + "/no-such-ca.crt");
      });
   }
   void TearDown() override {
      delete gFake;
      std::string remove = "rm -rf '" + gDir + "'";
      if (std::system(remove.c_str()) != 0) ADD_FAILURE() << "failed: " << remove;
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// A HostSystem managed-object reference with the given id, as the host manager looks hosts up by.
Ref<Ovrel::MoRef> Host(const std::string& id) { return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::HostSystem>(), id); }

TEST(ServerHosts, InitSetsTheHostsCaFileAndStartForgetsEveryHostAdapter) {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   server->Init("zelta", gFake->GetPort());
   try {
      HostManager::GetHostStubAdapter(Host("host-tls").get());
      ADD_FAILURE() << "a TLS host was reached without its CA file";
   } catch (const Kelvo::IOException& e) {
      EXPECT_NE(std::string(e.what()).find("Host host-tls: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(gDir + "/no-such-ca.crt"), std::string::npos) << e.what();
   }

   Ref<PyCppOvrel::HostStubAdapter> before = HostManager::GetHostStubAdapter(Host("host-1").get());
   ASSERT_TRUE(before);
   // Before Start a second lookup returns the same adapter, so adapters are cached per host.
   EXPECT_EQ(HostManager::GetHostStubAdapter(Host("host-1").get()).get(), before.get());
   server->Start();
   Ref<PyCppOvrel::HostStubAdapter> after = HostManager::GetHostStubAdapter(Host("host-1").get());
   ASSERT_TRUE(after);
   EXPECT_NE(after.get(), before.get()) << "Start keeps an adapter made before it";
   // The new adapter still points at the same agent.
   EXPECT_EQ(after->GetAgentUrl(), before->GetAgentUrl());
   server->Stop();
}

}  // namespace
