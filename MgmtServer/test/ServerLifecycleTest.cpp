// The server singleton through Init, Start and Stop in one process: which
// states register objects, what Start and Stop do to them and to the
// plug-ins, and the lines they log.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Kelvo/Service/App.h"
#include "Ovrel/AdapterServer.h"
#include "PyCppOvrel/SessionStubAdapter.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTest/Echo.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;
using ZeltaTest::Echo;
using ZeltaTest::LogLinesWith;

namespace {

// Log file path returned by CreateTestApp; Lines counts in it.
std::string gLogFile;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("lifecycle-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         // The log must later show 12. Of the three host types, zelta.sample.Echo is supported and
         // ostra.fault.SystemError is logged as unrecognized, while no.such.Type is never logged.
         root.SetInt("adapterServer/maxPendingActivations", 12);
         root.SetString("plugins/ZeltaTestSvc/library", ZELTA_TEST_PLUGIN_PATH);
         Ref<Kelvo::Service::ConfigSection> hostTypes = root.AddChild("ZeltaMgmtServer")->AddChild("hostMoTypes");
         for (const char* type : {"zelta.sample.Echo", "ostra.fault.SystemError", "no.such.Type"})
            hostTypes->AddChild("type")->SetText(type);
      });
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool IsRegistered(const std::string& id) {
   Ref<Ovrel::ManagedObject> found;
   return ZeltaOvrel::LookupManagedObject(id, found);
}

// Counts cover the whole log so far, so each expected count is cumulative over the test.
size_t Lines(const std::string& text) { return LogLinesWith(gLogFile, text).size(); }

TEST(ServerLifecycle, StatesGateRegistrationAndStopUnregistersEverything) {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   // GetInstance returns the same server on every call.
   EXPECT_EQ(server.get(), ZeltaMgmtServer::GetInstance().get());
   Ref<Echo> before(new Echo("before-init"));
   // Registered in state kNone; the lookups after Init show it was not kept.
   server->RegisterObject(before.get());
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kNone);

   server->Init("zelta", 8085);
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kInitialized);
   EXPECT_EQ(server->GetHttpPort(), 8085);
   ASSERT_NE(Ovrel::GetAdapterServer(), nullptr);
   Ref<Echo> initialized(new Echo("after-init"));
   // Still not registered while only initialized; registration takes effect from Start on.
   server->RegisterObject(initialized.get());
   EXPECT_FALSE(IsRegistered("before-init"));
   EXPECT_FALSE(IsRegistered("after-init"));
   EXPECT_EQ(Lines("Initialized adapter server. maxPendingActivations: 12"), 1u);
   EXPECT_EQ(Lines("ZeltaTestSvc (Version 4.5.6"), 1u);
   EXPECT_EQ(Lines("[ZeltaMgmtServer] Initialized ZELTA management server."), 1u);

   server->Start();
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kStarted);
   EXPECT_EQ(Lines("ZeltaTestSvc was started."), 1u);
   EXPECT_TRUE(server->IsHostMoType("zelta.sample.Echo"));
   EXPECT_FALSE(server->IsHostMoType("ostra.fault.SystemError"));
   EXPECT_FALSE(server->IsHostMoType("no.such.Type"));
   EXPECT_EQ(Lines("Support host managed object type: zelta.sample.Echo"), 1u);
   EXPECT_EQ(Lines("Unrecognized host managed object type: ostra.fault.SystemError"), 1u);
   EXPECT_EQ(Lines("no.such.Type"), 0u);
   EXPECT_EQ(Lines("[ZeltaMgmtServer] All services were started."), 1u);

   Ref<Echo> started(new Echo("started-1"));
   server->RegisterObject(started.get());
   EXPECT_TRUE(IsRegistered("started-1"));
   EXPECT_EQ(Lines("Registered managed object: 'zelta.sample.Echo:started-1'"), 1u);
   // The same id again: nothing changes and nothing is logged.
   Ref<Echo> twin(new Echo("started-1"));
   // A second object with a registered id is ignored: it is neither logged again nor reported as a
   // failure.
   server->RegisterObject(twin.get());
   EXPECT_EQ(Lines("Registered managed object: 'zelta.sample.Echo:started-1'"), 1u);
   EXPECT_EQ(Lines("Failed to register"), 0u);
   Ref<Echo> second(new Echo("started-2"));
   server->RegisterObject(second.get());
   // The twin added no entry, so exactly two ids remain.
   EXPECT_EQ(server->GetRegisteredIds(), (std::set<std::string>{"started-1", "started-2"}));

   server->UnregisterObject("started-2");
   EXPECT_FALSE(IsRegistered("started-2"));
   // Echo counts how often the server unregistered it; here once.
   EXPECT_EQ(second->unregistered, 1);
   EXPECT_EQ(Lines("Unregistered managed object: 'zelta.sample.Echo:started-2'"), 1u);
   // An id that was never registered must not throw.
   server->UnregisterObject("never-registered");

   EXPECT_TRUE(PyCppOvrel::SessionStubAdapter::IsFailureRecoveryEnabled());
   ASSERT_TRUE(server->GetPropertyCollector());
   EXPECT_TRUE(IsRegistered("zelta-property-collector"));
   Ref<Kelvo::Object> connection;
   EXPECT_TRUE(Kelvo::Service::GetApp()->LookupObject("internal-local-zun-connection", connection));
   // Stop unregisters every registered object. The twin was never registered, so its count stays
   // 0.
   server->Stop();
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kStopped);
   // The manager session is not recovered once the server stops.
   EXPECT_FALSE(PyCppOvrel::SessionStubAdapter::IsFailureRecoveryEnabled());
   // The collector and the local connection are gone; a second Stop finds nothing to undo.
   EXPECT_FALSE(IsRegistered("zelta-property-collector"));
   EXPECT_FALSE(server->GetPropertyCollector());
   EXPECT_FALSE(Kelvo::Service::GetApp()->LookupObject("internal-local-zun-connection", connection));
   EXPECT_FALSE(IsRegistered("started-1"));
   EXPECT_EQ(started->unregistered, 1);
   EXPECT_EQ(twin->unregistered, 0);
   EXPECT_TRUE(server->GetRegisteredIds().empty());
   EXPECT_EQ(Lines("ZeltaTestSvc was stopped."), 1u);
   EXPECT_EQ(Lines("[ZeltaMgmtServer] All services were stopped."), 1u);
   // A second Stop does not throw and logs the stopped line again.
   EXPECT_NO_THROW(server->Stop());
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kStopped);
   EXPECT_EQ(Lines("[ZeltaMgmtServer] All services were stopped."), 2u);

   Ref<Echo> stopped(new Echo("after-stop"));
   // Once stopped, registration is ignored again.
   server->RegisterObject(stopped.get());
   EXPECT_FALSE(IsRegistered("after-stop"));
}

}  // namespace
