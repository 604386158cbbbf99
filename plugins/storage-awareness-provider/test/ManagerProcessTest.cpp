// The registration and the datastore listener against the fake manager
// process (tests/fakes/fakemgr) over the local SOAP connection: a stale
// provider replaced, the current one found; datastores entering with their
// hosts resolved to clusters, and leaving. Like the provider's other tests
// these expect a process of their own (ctest runs each test alone): the
// provider's objects are the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "ContainerEvents.h"
#include "ContainerRegistry.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Lock.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"
#include "RegisterHelper.h"
#include "ZeltaJolmerDsListener.h"
#include "ZeltaTest/FakeManager.h"
#include "support/ProviderTestSupport.h"
#include "Zun/Types.h"

using JolmerTest::Eventually;
using Kelvo::Ref;

namespace ZeltaJolmer {
namespace {

// The URL the provider registers under; the test checks that the registration spec carries it.
const std::string kUrl = "http://localhost:1080/zeltaHealth/zeltajolmer/version.xml";
// Sixteen characters, a dash and sixteen more, the form datastore-1's URL must hold after its
// "zelta:" prefix to name a container.
const std::string kC1 = "0123456789abcdef-0123456789abcdef";
const std::string kUuid1 = "01234567-89ab-cdef-0123-456789abcdef";

// Answers {"<unknown>"} when the registry knows no hosts for the container, which the listener
// test uses to see the container gone.
std::vector<std::string> HostIds(const std::string& containerId) {
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
   GetContainerHosts(containerId, hosts);
   if (!hosts) return {"<unknown>"};
   std::vector<std::string> ids;
   for (size_t i = 0; i < hosts->GetCollectionLength(); ++i) ids.push_back(hosts->Get(i)->GetId());
   return ids;
}

// The local connections go to the fake manager for the test's duration.
class ManagerProcessTest : public ::testing::Test {
protected:
   // Static types are initialised before the fake manager starts; the previous port is kept so
   // TearDown can restore it.
   void Start(const std::string& scenario) {
      Ovrel::InitializeStaticTypes();
      manager = std::make_unique<ZeltaTest::FakeManager>(scenario);
      previousPort = PyCppOvrel::SoapConnection::GetLocalHttpPort();
      PyCppOvrel::SoapConnection::SetLocalHttpPort(manager->GetPort());
      // The daemon's session exists before the provider's work starts, as
      // after the server's start.
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId)->GetServiceInstanceContent();
   }
   // The connection is disconnected only if Start ran; the port is restored in either case.
   void TearDown() override {
      if (manager) PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId)->Disconnect();
      PyCppOvrel::SoapConnection::SetLocalHttpPort(previousPort);
   }

   std::unique_ptr<ZeltaTest::FakeManager> manager;
   int previousPort = 0;
};

class RegistrationProcessTest : public ManagerProcessTest {
protected:
   // Gives the helper's background work a moment to run between clock steps.
   static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
   // Steps the test clock by the poll interval until the helper is idle.
   bool DriveUntilIdle() {
      // At most 20 steps, each advancing the test clock by 2'000'000.
      for (int i = 0; i < 20 && helper->IsInProgress(); ++i) {
         Settle();
         clock.Advance(2'000'000);
      }
      return Eventually([&] { return !helper->IsInProgress(); });
   }

   Kelvo::System::TestClock clock;
   // The same instance the listener asks for a registration.
   Ref<RegisterHelper> helper = RegisterHelper::GetInstance();
};

// The offline provider with the same name and URL is unregistered by its uid and the provider
// registered once; the provider at another URL is left alone.
TEST_F(RegistrationProcessTest, AStaleProviderIsReplacedAndTheNewOneIsThenCurrent) {
   Start(R"({"fendro": {"taskStates": ["running", "success"],
                        "providers": [{"name": "Halvex ZELTA", "url": ")" + kUrl + R"(", "status": "offline",
                                       "uid": "uid-old"},
                                      {"name": "Another provider", "url": "http://elsewhere/", "status": "online"}]}})");
   helper->RegisterProvider();
   Settle();
   // Advancing the test clock lets the helper's scheduled work come due.
   clock.Advance(5'000'000);
   ASSERT_TRUE(Eventually([&] { return manager->CallsOf("UnregisterProvider_Task") == 1; }));
   ASSERT_TRUE(DriveUntilIdle());

   rapidjson::Document fendro = ZeltaTest::FakeManager::Parse(manager->Send("GET", "fendro"));
   ASSERT_EQ(fendro["unregistrations"].Size(), 1u);
   EXPECT_STREQ(fendro["unregistrations"][0]["providerId"].GetString(), "uid-old");
   ASSERT_EQ(fendro["registrations"].Size(), 1u);
   const rapidjson::Value& spec = fendro["registrations"][0]["spec"];
   EXPECT_STREQ(spec["name"].GetString(), "Halvex ZELTA");
   EXPECT_STREQ(spec["description"].GetString(), "ZELTA PELUN 3.0 provider");
   EXPECT_STREQ(spec["url"].GetString(), kUrl.c_str());
   EXPECT_STREQ(spec["authenticationType"].GetString(), "UseSessionId");
   EXPECT_EQ(manager->CallsOf("RegisterProvider_Task"), 1);

   // The next request finds the registration current and changes nothing.
   helper->RegisterProvider();
   Settle();
   clock.Advance(5'000'000);
   ASSERT_TRUE(DriveUntilIdle());
   // The second request only queries the storage manager again, two queries in all, and neither
   // registers nor unregisters.
   EXPECT_EQ(manager->CallsOf("QueryStorageManager"), 2);
   EXPECT_EQ(manager->CallsOf("RegisterProvider_Task"), 1);
   EXPECT_EQ(manager->CallsOf("UnregisterProvider_Task"), 1);
}

TEST_F(ManagerProcessTest, TheListenerFollowsTheManagersDatastores) {
   Kelvo::System::TestClock clock;  // the registration it asks for never comes due
   std::mutex eventsMutex;
   std::vector<bool> events;
   // The sink is called from the listener's thread, so events is guarded by the mutex.
   SetContainerEventSinkForTests([&](bool added) {
      std::lock_guard<std::mutex> g(eventsMutex);
      events.push_back(added);
   });
   // Resets the sink at scope exit so it does not outlive the locals it captures.
   Kelvo::System::ScopeGuard sink([] { SetContainerEventSinkForTests(nullptr); });
   auto Events = [&] {
      std::lock_guard<std::mutex> g(eventsMutex);
      return events;
   };
   // datastore-1 is a zelta datastore on host-9 and host-10 of cluster-8 and on host-11 in no
   // cluster; datastore-2 is a VMFS datastore.
   Start(R"({"clusters": [{"id": "cluster-8", "uuid": ")" + kUuid1 + R"("}],
             "hosts": [{"id": "host-9", "cluster": "cluster-8"}, {"id": "host-10", "cluster": "cluster-8"},
                       {"id": "host-11"}],
             "datastores": [{"id": "datastore-1", "name": "zeltaDatastore",
                             "url": "ds:///vmfs/volumes/zelta:)" + kC1 + R"(/", "type": "zelta",
                             "cluster": "cluster-8", "hosts": ["host-9", "host-10", "host-11"]},
                            {"id": "datastore-2", "name": "local", "url": "ds:///vmfs/volumes/5f0c-aa/",
                             "type": "VMFS", "hosts": ["host-11"]}]})");
   JolmerTest::LogFile();
   JolmerTest::EnsurePython();
   ZeltaJolmerDsListener::Init(Kelvo::Service::CreateLogger("ZeltaJolmerSvc").get());

   // host-11, in no cluster, is left out; the vectors are compared in order, so the expected order
   // is part of the check.
   ASSERT_TRUE(Eventually([&] { return HostIds(kC1) == std::vector<std::string>{"host-10", "host-9"}; },
                          std::chrono::seconds(20)))
      << testing::PrintToString(HostIds(kC1));
   Ref<Ovrel::MoRef> cluster;
   GetContainerCluster(kC1, cluster);
   ASSERT_NE(cluster, nullptr);
   EXPECT_EQ(cluster->GetId(), "cluster-8");
   // The Python module resolves the container to the same cluster.
   EXPECT_EQ(JolmerTest::CallModuleFunction("GetClusterMoId", "s", kC1.c_str()), "cluster-8");
   EXPECT_EQ(Events(), std::vector<bool>{true});
   // The registration asked for stays in progress because the test clock is never advanced.
   EXPECT_TRUE(RegisterHelper::GetInstance()->IsInProgress());
   // host-11, which has no cluster, is logged as ignored exactly once.
   EXPECT_EQ(ZeltaTest::WaitForLogLines(JolmerTest::LogFile(), "Ignore Compute Mode cluster domain-s-host-11.", 1).size(),
             1u);
   std::vector<std::string> ids;
   ListContainerIds(ids);
   EXPECT_EQ(std::count(ids.begin(), ids.end(), kC1), 1);
   // datastore-2's URL has no "zelta:" prefix, so it yields no container.
   EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.find("5f0c") != std::string::npos; }), 0);

   manager->Send("POST", "datastores", R"({"remove": ["datastore-1"]})");
   ASSERT_TRUE(Eventually([&] { return HostIds(kC1) == std::vector<std::string>{"<unknown>"}; },
                          std::chrono::seconds(20)));
   ASSERT_TRUE(Eventually([&] { return Events().size() == 2; }));
   // One event for the added container, then one for its removal.
   EXPECT_EQ(Events(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace ZeltaJolmer
