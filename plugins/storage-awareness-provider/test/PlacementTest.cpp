// Placement matching as the adapter server calls it: argument checks, the
// direct-storage road, the registry's verdicts, the hosts' answers, the
// fan-out in chunks of 8 and many calls at once on a small pool. Hosts and
// the cluster-configuration object are in-process fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "ContainerRegistry.h"
#include "Fendro/Types.h"
#include "FileShares.h"
#include "JolmerTestSupport.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"
#include "PlacementFakes.h"
#include "PlacementJson.h"
#include "PolicyLog.h"
#include "PolicyManager.h"
#include "ProviderTestSupport.h"
#include "ZeltaTest/Log.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Pelun::Data::Policy::Placement::MatchingContainerInfo;
using Pelun::Data::Policy::Placement::MatchingSubject;
using PlacementFakes::HostCall;
using PlacementFakes::Text;

using Infos = Ovrel::DataArray<MatchingContainerInfo>;

// Managed object references of the host and cluster types that AddContainerHost records for a
// container.
Ref<Ovrel::MoRef> Host(const std::string& id) { return Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", id)); }
Ref<Ovrel::MoRef> Cluster(const std::string& id) {
   return Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.ClusterComputeResource", id));
}

// A new-object subject: a size in MB and no object id, so hosts are asked the new-object question.
Ref<MatchingSubject> NewDisk(int64_t sizeInMB) {
   return Ref<MatchingSubject>(new MatchingSubject("VirtualDisk", sizeInMB, nullptr, nullptr));
}

// Wraps each id as a PelunContainerId, the container id class the manager accepts.
Ref<Ovrel::DataArray<Pelun::Data::Policy::ContainerId>> Containers(const std::vector<std::string>& ids) {
   Ref<Ovrel::DataArray<Pelun::Data::Policy::ContainerId>> out(
      new Ovrel::DataArray<Pelun::Data::Policy::ContainerId>());
   for (const std::string& id : ids)
      out->Append(Ref<Pelun::Data::Policy::PelunContainerId>(new Pelun::Data::Policy::PelunContainerId(id)).get());
   return out;
}

// "<fault type> <message texts, '|' between>" or "match", plus " info:<...>".
std::string Outcome(MatchingContainerInfo* info) {
   // Produces the fault type name, then each message text, the first after a space and the rest
   // after '|'. A message with no text shows as "-".
   auto describe = [](Ovrel::MethodFault* fault) {
      std::string text = fault->_GetType()->GetName();
      for (size_t i = 0; fault->faultMessage && i < fault->faultMessage->GetCollectionLength(); ++i) {
         Ovrel::LocalizableMessage* m = fault->faultMessage->Get(i);
         text += std::string(i ? "|" : " ") + (m->message.IsSet() ? m->message.GetValue() : "-");
      }
      return text;
   };
   // Infos are appended one by one after the error or "match", so a verdict with a reason reads
   // "match info:pelun.fault.StorageFault tight fit".
   std::string text = info->error ? describe(info->error.get()) : "match";
   for (size_t i = 0; info->info && i < info->info->GetCollectionLength(); ++i)
      text += " info:" + describe(info->info->Get(i));
   return text;
}

// Container id -> outcome (the result's order is not specified).
std::map<std::string, std::string> Outcomes(Infos* infos) {
   // Keyed by container id, which makes the comparison independent of result order. The emplace
   // check fails the test if any container has two entries. A non-Pelun id is counted under "?".
   std::map<std::string, std::string> out;
   for (size_t i = 0; infos && i < infos->GetCollectionLength(); ++i) {
      auto* id = dynamic_cast<Pelun::Data::Policy::PelunContainerId*>(infos->Get(i)->containerId.get());
      EXPECT_TRUE(id);
      EXPECT_TRUE(out.emplace(id ? id->id : "?", Outcome(infos->Get(i))).second) << "one entry per container";
   }
   return out;
}

// Runs the manager in process: containers are added straight to the registry, and host calls go to
// the FakeHostState, which records them and answers from per-host scripts.
class PlacementTest : public JolmerTest::ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      // Gives PolicyLogger the plugin logger, whose lines the tests count with CountLines.
      PolicyLogger().KeepFirst(JolmerTest::PluginLogger().get());
      InitContainerRegistryLock();
      // Installs the fake host systems, so every satisfiability call in the test lands in _hosts
      // and is recorded there.
      SetInternalSystemOfHostForTests(PlacementFakes::SystemsOf(_hosts));
      _manager = new PolicyManager();
   }
   void TearDown() override {
      // Removes the containers of every datastore AddContainer made, clears the host systems and
      // unregisters the cluster-configuration object that some tests register.
      for (const std::string& datastore : _datastores) RemoveDatastoreContainers(datastore);
      SetInternalSystemOfHostForTests({});
      Kelvo::Service::GetApp()->UnregisterObject(kClusterConfigSystemId);
   }

   // A container on cluster "c-<cluster>" mounted by the hosts named.
   void AddContainer(const std::string& id, const std::vector<std::string>& hosts, const std::string& cluster = "c1") {
      // The datastore is "ds-<id>" and is remembered for TearDown. Each named host gets its own
      // registry entry on the same datastore and cluster.
      _datastores.push_back("ds-" + id);
      for (const std::string& host : hosts) AddContainerHost(id, "ds-" + id, Cluster(cluster).get(), Host(host).get());
   }

   Ref<Infos> Query(Pelun::Data::Policy::StorageProfile* profile, MatchingSubject* subject,
                    const std::vector<std::string>& ids) {
      Ref<Infos> result;
      _manager->QueryMatchingContainer(profile, subject, Containers(ids).get(), result);
      return result;
   }

   // A profile with no display keys and no data-service keys, so only the hosts decide. It reaches
   // them as {"stripeWidth":2,"yendalProfileId":"p1"}.
   Ref<Pelun::Data::Policy::StorageProfile> _profile =
      PlacementFakes::Profile({{"stripeWidth", PlacementFakes::Int(2)}});
   std::shared_ptr<PlacementFakes::FakeHostState> _hosts = std::make_shared<PlacementFakes::FakeHostState>();
   Ref<PolicyManager> _manager;
   std::vector<std::string> _datastores;
};

// Every invalid input fails the whole call with a fault, and the final check proves no host was
// asked for any of them.
TEST_F(PlacementTest, ArgumentsAreCheckedBeforeAnyHostIsAsked) {
   AddContainer("ct-1", {"h1"});
   auto twice =
      PlacementFakes::Profile({{"stripeWidth", PlacementFakes::Int(2)}, {"stripeWidth", PlacementFakes::Int(3)}});
   try {
      Query(twice.get(), NewDisk(1).get(), {"ct-1"});
      ADD_FAILURE() << "no fault";
   } catch (Fendro::Fault::InvalidProfile::Exception& e) {
      EXPECT_EQ(JolmerTest::ReadFaultMessage(e.GetFault()).text, "Invalid storage profile");
   }
   Ref<MatchingSubject> nothing(new MatchingSubject("VirtualDisk", Kelvo::Optional<int64_t>(), nullptr, nullptr));
   // A new object's size must be a number of bytes the hosts can be given.
   Ref<MatchingSubject> negative = NewDisk(-1), huge = NewDisk((int64_t(1) << 43));
   for (MatchingSubject* subject :
        {nothing.get(), static_cast<MatchingSubject*>(nullptr), negative.get(), huge.get()}) {
      try {
         Query(_profile.get(), subject, {"ct-1"});
         ADD_FAILURE() << "no fault";
      } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
         EXPECT_EQ(static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault())->invalidProperty.GetValue(), "subject");
      }
   }
   EXPECT_THROW(Query(nullptr, NewDisk(1).get(), {"ct-1"}), Ovrel::Fault::InvalidArgument::Exception);
   Ref<Ovrel::DataArray<Pelun::Data::Policy::ContainerId>> wrongClass(
      new Ovrel::DataArray<Pelun::Data::Policy::ContainerId>());
   // A DatastoreId is a ContainerId but not a PelunContainerId. It fails with a type mismatch
   // rather than a per-container error.
   wrongClass->Append(Ref<Pelun::Data::Policy::ContainerId>(new Pelun::Data::Policy::DatastoreId()).get());
   Ref<Infos> result;
   EXPECT_THROW(_manager->QueryMatchingContainer(_profile.get(), NewDisk(1).get(), wrongClass.get(), result),
                Kelvo::TypeMismatchException);
   EXPECT_TRUE(_hosts->Calls().empty());
}

// The storage-monitoring binding declares the storage-awareness profile
// fault for this method; the provider's own profile fault must still reach
// a SOAP caller as itself.
TEST_F(PlacementTest, TheProfileFaultCrossesTheWireIntact) {
   // The same key twice is enough to make the profile invalid; the empty container list is never
   // reached.
   auto twice = PlacementFakes::Profile({{"a", PlacementFakes::Int(1)}, {"a", PlacementFakes::Int(1)}});
   Ref<Ovrel::MethodFault> fault;
   try {
      Query(twice.get(), NewDisk(1).get(), {});
   } catch (Ovrel::MethodFault::Exception& e) {
      fault = e.GetFault();
   }
   ASSERT_TRUE(fault);
   // The decoder needs the method because it reads the fault against the faults that
   // queryMatchingContainer declares.
   Ovrel::ManagedMethod* method = Ovrel::GetMoType<Pelun::PolicyManager>()->GetMethod("queryMatchingContainer");
   ASSERT_TRUE(method);
   Ovrel::Version* version = Ovrel::VersionMap::Get().Find("pelun.version.version1");
   ASSERT_TRUE(version);
   std::string answer;
   // The fault is written as a SOAP server fault under version1 and decoded again. It must come
   // back as Fendro's InvalidProfile with the same message, not as another declared profile fault.
   Ovrel::Soap::WriteFaultEnvelope(answer, version, fault.get(), "soapenv:Server", nullptr);
   Ovrel::Soap::DecodedAnswer decoded = Ovrel::Soap::DecodeAnswerParts(answer, method);
   ASSERT_TRUE(decoded.fault) << answer;
   EXPECT_EQ(typeid(*decoded.fault), typeid(Fendro::Fault::InvalidProfile)) << answer;
   EXPECT_EQ(JolmerTest::ReadFaultMessage(decoded.fault.get()).text, "Invalid storage profile");
}

// Either direct-storage key alone takes the direct road: every named container matches, even
// unregistered ones, and the direct entry line is logged once per call.
TEST_F(PlacementTest, DirectStorageProfilesMatchEveryNamedContainerWithoutAsking) {
   for (const char* key : {"ZELTADirectType", "ZELTADirectProvisionMeta"}) {
      const size_t before = JolmerTest::CountLines("Enter GetZeltaDirectMatchingContainerId");
      auto profile = PlacementFakes::Profile({{key, Text("ZELTADirect")}});
      Ref<Infos> result = Query(profile.get(), NewDisk(1).get(), {"unregistered-1", "unregistered-2"});
      EXPECT_EQ(Outcomes(result.get()),
                (std::map<std::string, std::string>{{"unregistered-1", "match"}, {"unregistered-2", "match"}}));
      EXPECT_EQ(JolmerTest::CountLines("Enter GetZeltaDirectMatchingContainerId"), before + 1);
   }
   // No host is asked on the direct road.
   EXPECT_TRUE(_hosts->Calls().empty());
   // An empty container list leaves result unset instead of giving an empty array.
   Ref<Infos> none = Query(PlacementFakes::Profile({{"ZELTADirectType", Text("x")}}).get(), NewDisk(1).get(), {});
   EXPECT_FALSE(none) << "no entries: no result";
}

TEST_F(PlacementTest, RegistryErrorsStandBesideTheAnswersOfTheAskedContainers) {
   AddContainer("ct-good", {"h1"});
   AddContainer("ct-twice", {"h2"});
   AddContainer("ct-full", {"h3"});
   AddContainer("ct-gone", {"h4", "h5"});
   // h3 answers unsatisfiable and h1 answers satisfiable with a reason. h4 and h5 both throw, and
   // h2 has no script.
   _hosts->Script("h3", [](const HostCall&) { return PlacementFakes::Verdicts({{false, "no space"}}); });
   _hosts->Script("h4", [](const HostCall&) -> Ref<PolicyVerdicts> { throw Kelvo::Exception("h4 refused"); });
   _hosts->Script("h5", [](const HostCall&) -> Ref<PolicyVerdicts> { throw Kelvo::Exception("h5 refused"); });
   _hosts->Script("h1", [](const HostCall&) { return PlacementFakes::Verdicts({{true, "tight fit"}}); });

   Ref<Infos> result =
      Query(_profile.get(), NewDisk(10).get(), {"ct-good", "ct-twice", "ct-unknown", "ct-twice", "ct-full", "ct-gone"});
   // ct-twice keeps its DuplicateEntry error although h2 was asked once for it, because an earlier
   // entry of a container is not replaced. ct-gone carries the error of h5, its last host asked.
   EXPECT_EQ(Outcomes(result.get()), (std::map<std::string, std::string>{
                                        {"ct-good", "match info:pelun.fault.StorageFault tight fit"},
                                        {"ct-twice", "fendro.fault.DuplicateEntry Container id is duplicate."},
                                        {"ct-unknown", "zun.fault.NotFound Container id is not present."},
                                        {"ct-full", "pelun.fault.StorageFault no space"},
                                        {"ct-gone", "pelun.fault.StorageFault h5 refused"},
                                     }));
   // For each StorageFault error, msg must equal the single message text that Outcome printed
   // after the type name.
   for (size_t i = 0; i < result->GetCollectionLength(); ++i) {
      MatchingContainerInfo* info = result->Get(i);
      if (info->error && info->error->_GetType()->GetName() == "pelun.fault.StorageFault") {
         EXPECT_EQ(info->error->msg, Outcome(info).substr(std::string("pelun.fault.StorageFault ").size()))
            << "the fault's own text is the reason's";
      }
   }

   // Every asked host got the same new-object batch: 10 MB in bytes, the
   // profile as JSON, the optional flag false.
   const std::string policy =
      CapabilitiesToJson({{"stripeWidth", PlacementFakes::Int(2)}, {"yendalProfileId", Text("p1")}});
   // A multiset, so a host asked twice would show up twice.
   std::multiset<std::string> asked;
   for (const HostCall& call : _hosts->Calls()) {
      asked.insert(call.host);
      EXPECT_EQ(call.method, "new");
      EXPECT_EQ(call.sizes, (std::vector<int64_t>{10485760}));
      EXPECT_EQ(call.policy, policy);
      // Every batch sends the optional flag as false.
      EXPECT_TRUE(call.detailedFalse);
   }
   EXPECT_EQ(asked, (std::multiset<std::string>{"h1", "h2", "h3", "h4", "h5"}))
      << "a container named twice is asked once; the unknown one not at all";
   // The policy is logged once for the whole call, not once per container.
   EXPECT_EQ(JolmerTest::CountLines("GetMatchingContainerId with policy " + policy), 1u);
}

// Although the subject also carries a size of 10 MB, an existing object is asked only by its id in
// a change batch.
TEST_F(PlacementTest, AnExistingObjectIsAskedByItsIdOnly) {
   AddContainer("ct-1", {"h1"});
   Ref<Pelun::Data::Policy::StorageObjectId> object(new Pelun::Data::Policy::StorageObjectId("vm-disk-7"));
   Ref<MatchingSubject> subject(new MatchingSubject("VirtualDisk", int64_t(10), object.get(), nullptr));
   EXPECT_EQ(Outcomes(Query(_profile.get(), subject.get(), {"ct-1"}).get()),
             (std::map<std::string, std::string>{{"ct-1", "match"}}));
   ASSERT_EQ(_hosts->Calls().size(), 1u);
   EXPECT_EQ(_hosts->Calls()[0].method, "change");
   EXPECT_EQ(_hosts->Calls()[0].uuids, (std::vector<std::string>{"vm-disk-7"}));
   EXPECT_TRUE(_hosts->Calls()[0].sizes.empty());
}

TEST_F(PlacementTest, AClusterWithoutTheAskedDataServicesIsNotAsked) {
   // Only c-secure has configuration. It has encryption on, so c-plain's state reads as "not
   // set.".
   Ref<PlacementFakes::FakeClusterConfigSystem> config(new PlacementFakes::FakeClusterConfigSystem());
   Ref<Zun::Cluster::ZeltaClusterConfig> encrypted(new Zun::Cluster::ZeltaClusterConfig());
   encrypted->dataEncryption = new Zun::Cluster::ZeltaClusterConfig::DataEncryption(true);
   config->Set("c-secure", encrypted);
   Kelvo::Service::GetApp()->RegisterObject(kClusterConfigSystemId, Ref<Kelvo::Object>(config.get()));
   AddContainer("ct-plain", {"h1"}, "c-plain");
   AddContainer("ct-secure", {"h2"}, "c-secure");
   auto profile = PlacementFakes::Profile({{"dataAtRestEncryption", PlacementFakes::Bool(true)}});
   // ct-plain fails on its cluster's data services before any host is asked, so only h2 is asked,
   // with the encryption capability in the JSON it is sent.
   EXPECT_EQ(Outcomes(Query(profile.get(), NewDisk(1).get(), {"ct-plain", "ct-secure"}).get()),
             (std::map<std::string, std::string>{
                {"ct-plain",
                 "pelun.fault.StorageFault Data at rest encryption is required as true on cluster c-plain "
                 "however its state is not set.."},
                {"ct-secure", "match"}}));
   ASSERT_EQ(_hosts->Calls().size(), 1u);
   EXPECT_EQ(_hosts->Calls()[0].host, "h2");
   EXPECT_EQ(_hosts->Calls()[0].policy, R"({"dataAtRestEncryption":true,"yendalProfileId":"p1"})");
}

TEST_F(PlacementTest, AnUnregisteredConfigurationObjectFailsTheCallBeforeAnyHostIsAsked) {
   AddContainer("ct-1", {"h1"});
   // datastoreSpaceEfficiency requires the cluster-configuration object. No such object is
   // registered here, so the whole call throws NotFoundException and no host is asked.
   auto profile = PlacementFakes::Profile({{"datastoreSpaceEfficiency", Text("CompressionOnly")}});
   EXPECT_THROW(Query(profile.get(), NewDisk(1).get(), {"ct-1"}), Kelvo::NotFoundException);
   EXPECT_TRUE(_hosts->Calls().empty());
}

// Lets the fake hosts' calls end a given number at a time.
class Gate {
public:
   // Adds permits and wakes all waiters, so several blocked Pass calls can go on at once.
   void Allow(int calls) {
      std::lock_guard<std::mutex> guard(_mutex);
      _permits += calls;
      _changed.notify_all();
   }
   // Blocks until a permit is free, then takes it. Each fake host call passes here once.
   void Pass() {
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait(lock, [this] { return _permits > 0; });
      --_permits;
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   // Permits given by Allow and not yet taken by Pass.
   int _permits = 0;
};

// Each of the 20 containers has its own host, and each host call waits at the gate. The calls must
// start 8 at a time, with the next chunk starting only once a chunk has ended.
TEST_F(PlacementTest, TwentyContainersAreAskedEightAtATime) {
   auto gate = std::make_shared<Gate>();
   std::vector<std::string> ids;
   for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      ids.push_back("ct-" + n);
      AddContainer("ct-" + n, {"h" + n});
      _hosts->Script("h" + n, [gate](const HostCall&) {
         gate->Pass();
         return PlacementFakes::Verdicts({{true, ""}});
      });
   }
   Ref<Infos> result;
   // Runs on its own thread because the query blocks until the gate has let all 20 host calls
   // pass.
   std::thread caller([&] { result = Query(_profile.get(), NewDisk(1).get(), ids); });
   auto calls = [this] { return _hosts->Calls().size(); };
   for (size_t started : {8u, 16u, 20u}) {
      ASSERT_TRUE(JolmerTest::Eventually([&] { return calls() >= started; }, std::chrono::seconds(10)))
         << "waiting for " << started << " calls, " << calls() << " made";
      // Waits a little so that an early call of the next chunk would have time to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(calls(), started) << "no call of the next chunk starts before this chunk ended";
      // Allows 8, then 8, then 4: the 20 − 16 = 4 calls of the last chunk.
      gate->Allow(started == 20u ? 4 : 8);
   }
   caller.join();
   // At most 8 host calls were ever running at the same moment.
   EXPECT_EQ(_hosts->MaxRunning(), 8);
   std::map<std::string, std::string> expected;
   for (const std::string& id : ids) expected[id] = "match";
   EXPECT_EQ(Outcomes(result.get()), expected);
}

// Sixteen calls at once, each fanning out over twenty containers, on a
// framework pool of 8 threads: the calls run on pool threads themselves
// (as the adapter server's work queue runs them) and all of them end.
TEST(PlacementPoolTest, SixteenCallsOnAnEightThreadPoolAllFinish) {
   // Skipped when an app already exists, because the pool size must be set when the app is
   // created.
   if (Kelvo::Service::GetApp()) GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
   // Creates the app with a pool fixed at 8 threads (minimum and maximum both 8).
   JolmerTest::gLogFile =
      ZeltaTest::CreateTestApp("jolmer-placement-pool", "trivia", [](Kelvo::Service::ConfigSection& root) {
         root.SetInt("kelvo/threadPool/minThreads", 8);
         root.SetInt("kelvo/threadPool/maxThreads", 8);
      });
   JolmerTest::SetUpTestProcess();
   ASSERT_EQ(Kelvo::System::GetThreadPool().GetConfig().maxThreads, 8) << "the pool was made before the test set it";

   InitContainerRegistryLock();
   auto hosts = std::make_shared<PlacementFakes::FakeHostState>();
   // Each host call takes 2 ms, so calls overlap and keep the pool busy.
   hosts->SetLatency(std::chrono::milliseconds(2));
   SetInternalSystemOfHostForTests(PlacementFakes::SystemsOf(hosts));
   std::vector<std::string> ids;
   for (int i = 0; i < 20; ++i) {
      ids.push_back("pool-ct-" + std::to_string(i));
      // All 20 containers share the datastore "pool-ds", each with its own host, so one
      // RemoveDatastoreContainers cleans them up.
      AddContainerHost(ids.back(), "pool-ds", Cluster("c1").get(), Host("h" + std::to_string(i)).get());
   }
   Ref<PolicyManager> manager(new PolicyManager());
   auto profile = PlacementFakes::Profile({{"stripeWidth", PlacementFakes::Int(2)}});
   // The 16 calls go through a work queue of the framework pool. Each one then fans out while
   // itself holding one of the 8 pool threads.
   Ref<Kelvo::System::WorkQueue> queue = Kelvo::System::GetThreadPool().CreateWorkQueue(
      Kelvo::System::WorkQueueSpec{"placement-callers", 16, "", 1, nullptr});
   // Owned by the calls too: a call still running after a failed wait finds them.
   struct Counts {
      // Held by the fixture and by every task, so a task that ends after a failed wait still
      // writes into a live object.
      std::atomic<int> finished{0}, matched{0};
   };
   auto counts = std::make_shared<Counts>();
   for (int call = 0; call < 16; ++call) {
      // The captures are copies of the Refs and ids, so a task still running after the test
      // returns keeps them alive.
      queue->Enqueue([manager, profile, ids, counts] {
         Ref<Infos> result;
         manager->QueryMatchingContainer(profile.get(), NewDisk(1).get(), Containers(ids).get(), result);
         // Counted only when the result has an entry for each of the 20 containers.
         if (Outcomes(result.get()).size() == 20) ++counts->matched;
         ++counts->finished;
      });
   }
   ASSERT_TRUE(JolmerTest::Eventually([&] { return counts->finished == 16; }, std::chrono::seconds(60)))
      << counts->finished << " of 16 calls finished";
   EXPECT_EQ(counts->matched, 16);
   // 16 calls × 20 containers = 320 host calls: each container's one host is asked once per call.
   EXPECT_EQ(hosts->Calls().size(), 16u * 20u);
   // The pool did not grow beyond its 8 threads to finish the 16 calls.
   EXPECT_LE(Kelvo::System::GetThreadPool().GetThreadCount(), 8);
   SetInternalSystemOfHostForTests({});
   RemoveDatastoreContainers("pool-ds");
}

}  // namespace
}  // namespace ZeltaJolmer
