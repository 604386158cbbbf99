// The datastore listener against hand-built updates and an in-process
// manager: containers from URLs and host mounts, hosts resolved to their
// clusters, the remove rules, container events, the order of a datastore's
// jobs, the filter, start-up and GetClusterMoId.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ContainerEvents.h"
#include "ContainerRegistry.h"
#include "HostMounts.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Time.h"
#include "ListenerLogger.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/SoapConnection.h"
#include "RegisterHelper.h"
#include "ZeltaJolmerDsListener.h"
#include "ZeltaTest/Log.h"
#include "support/FakeZunManager.h"
#include "support/ProviderTestSupport.h"

using JolmerTest::CallModuleFunction;
using JolmerTest::Eventually;
using JolmerTest::FakeZunManager;
using JolmerTest::LogFile;
using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;

namespace ZeltaJolmer {
namespace {

using Kind = PropertyCollector::ObjectUpdate::Kind;
using Op = PropertyCollector::PropertyChange::Op;

// Container ids, and cluster uuids that match them once dashes are gone.
const std::string kC1 = "0123456789abcdef-0123456789abcdef";
// kUuid1 without its dashes is the same 32 characters as kC1 without its one dash; that is how
// cluster-1 matches kC1 without reading the datastore, as in the first IsContainerOfCluster case,
// which does no info read.
const std::string kUuid1 = "01234567-89ab-cdef-0123-456789abcdef";
const std::string kC2 = "fedcba9876543210-fedcba9876543210";
// kUuid2 matches kC2 in the same way, so host-3's cluster-2 belongs to kC2 and not to kC1.
const std::string kUuid2 = "fedcba98-7654-3210-fedc-ba9876543210";

// ZeltaUrl builds the summary.url form of a container id and ZeltaPath the matching host-mount
// path; for kC1 the path is "/volumes/zelta:" followed by kC1.
std::string ZeltaUrl(const std::string& id) { return "store:///volumes/zelta:" + id + "/"; }
std::string ZeltaPath(const std::string& id) { return "/volumes/zelta:" + id; }

// "<unknown>" means the registry does not know the container at all, which is not the same as an
// empty list: after a URL-only add the list is empty, and after the last host is removed the
// result is "<unknown>".
std::vector<std::string> HostIds(const std::string& containerId) {
   Ref<Ovrel::DataArray<MoRef>> hosts;
   GetContainerHosts(containerId, hosts);
   if (!hosts) return {"<unknown>"};
   std::vector<std::string> ids;
   for (size_t i = 0; i < hosts->GetCollectionLength(); ++i) ids.push_back(hosts->Get(i)->GetId());
   return ids;
}

// An empty string means the registry has no cluster for the container, for example one known only
// from its URL.
std::string ClusterOf(const std::string& containerId) {
   Ref<MoRef> cluster;
   GetContainerCluster(containerId, cluster);
   return cluster ? cluster->GetId() : "";
}

// Every test gets a new fake manager, a new listener and an empty event list; the container
// registry is shared by the whole process, so SetUp clears the datastores these tests use.
class ZeltaJolmerDsListenerTest : public ::testing::Test {
protected:
   void SetUp() override {
      LogFile();
      // Keeps the service logger for the listener, so the lines checked later carry
      // "[ZeltaJolmerSvc]" and land in LogFile().
      KeepListenerLogger(Kelvo::Service::CreateLogger("ZeltaJolmerSvc").get());
      InitContainerRegistryLock();
      // The registry is the process's: start without what other tests left.
      for (const char* datastore : {"datastore-1", "datastore-2", "datastore-8", "datastore-9"})
         RemoveDatastoreContainers(datastore);
      // The sink records true for each container added and false for each removal; the mutex
      // guards the list because Events() reads it from the test thread while jobs may still be
      // running.
      SetContainerEventSinkForTests([this](bool added) {
         std::lock_guard<std::mutex> g(eventsMutex);
         events.push_back(added);
      });
      // host-1 and host-2 are in cluster-1 (kUuid1) and host-3 is in cluster-2 (kUuid2); host-9
      // sits under a compute resource, not a cluster.
      manager.AddCluster("cluster-1", kUuid1);
      manager.AddCluster("cluster-2", kUuid2);
      manager.AddComputeResource("compute-1");
      manager.AddHost("host-1", "cluster-1");
      manager.AddHost("host-2", "cluster-1");
      manager.AddHost("host-3", "cluster-2");
      manager.AddHost("host-9", "compute-1");
   }
   // The sink captures this, so it is cleared before the fixture is destroyed.
   void TearDown() override { SetContainerEventSinkForTests(nullptr); }

   std::vector<bool> Events() {
      std::lock_guard<std::mutex> g(eventsMutex);
      return events;
   }

   Ref<PropertyCollector::PropertyChange> Change(const std::string& path, Op op, Ovrel::Any* value) {
      return Ref<PropertyCollector::PropertyChange>(new PropertyCollector::PropertyChange(path, op, value));
   }
   Ref<Ovrel::Any> Text(const std::string& text) { return Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(text)); }
   // The host key comes from the fake manager when it knows the host; otherwise a new HostSystem
   // reference is made, so an unknown host such as host-404 can still be mounted.
   Ref<Zun::Datastore::HostMount> Mount(const std::string& host, const std::string& path) {
      Ref<Zun::Host::MountInfo> info(new Zun::Host::MountInfo());
      info->path = path;
      info->accessMode = "readWrite";
      Ref<MoRef> key = manager.RefOf(host);
      if (!key) key = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::HostSystem>(), host);
      return Ref<Zun::Datastore::HostMount>(new Zun::Datastore::HostMount(key.get(), info.get()));
   }
   Ref<Ovrel::DataArray<Zun::Datastore::HostMount>> Mounts(std::vector<std::pair<std::string, std::string>> mounts) {
      Ref<Ovrel::DataArray<Zun::Datastore::HostMount>> list(new Ovrel::DataArray<Zun::Datastore::HostMount>());
      for (auto& [host, path] : mounts) list->Append(Mount(host, path).get());
      return list;
   }
   // Builds an update for one datastore and passes it to OnObjectUpdate on the calling thread; the
   // registry changes happen in queued jobs, so callers wait with Drained before they check
   // anything.
   void Deliver(Kind kind, const std::string& datastore,
                std::vector<Ref<PropertyCollector::PropertyChange>> changes = {}) {
      Ref<PropertyCollector::ObjectUpdate> update(new PropertyCollector::ObjectUpdate());
      update->kind = kind;
      update->obj = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Datastore>(), datastore);
      for (auto& change : changes) update->GetChangeSet()->Append(change.get());
      listener->OnObjectUpdate(*update);
   }
   // Polls until the listener has no pending jobs and returns false if Eventually gives up first.
   bool Drained() { return Eventually([&] { return listener->GetPendingJobCount() == 0; }); }

   Kelvo::System::TestClock clock;  // registration attempts never come due
   FakeZunManager manager;
   // The listener is built directly rather than through Init, so ZeltaJolmerDsListener::Get()
   // stays null until the Init test.
   Ref<ZeltaJolmerDsListener> listener{new ZeltaJolmerDsListener()};
   std::mutex eventsMutex;
   std::vector<bool> events;
};

struct UrlCase {
   const char* name;
   Kind kind;
   std::string url;
   bool added;
};

// Three updates in turn on datastore-1: another store's URL, then a zelta URL on a modify, then a
// zelta URL on enter. Only the last adds its container, with no cluster, an empty host list and
// one add event.
TEST_F(ZeltaJolmerDsListenerTest, AnEnteringZeltaUrlAddsItsContainerWithoutClusterAndAsksForARegistration) {
   const UrlCase cases[] = {
      {"other URL", Kind::enter, "ds:///vmfs/volumes/5f0c-aa/", false},
      {"zelta URL of a datastore already in scope", Kind::modify, ZeltaUrl(kC2), false},
      {"zelta URL entering", Kind::enter, ZeltaUrl(kC1), true},
   };
   for (const UrlCase& c : cases) {
      SCOPED_TRACE(c.name);
      Deliver(c.kind, "datastore-1", {Change("summary.url", Op::assign, Text(c.url).get())});
      ASSERT_TRUE(Drained());
   }
   std::vector<std::string> ids;
   ListContainerIds(ids);
   // The count must be exactly one, so a second entry for the same container would fail here.
   EXPECT_EQ(std::count(ids.begin(), ids.end(), kC1), 1);
   EXPECT_EQ(std::count(ids.begin(), ids.end(), kC2), 0);
   EXPECT_EQ(ClusterOf(kC1), "");
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{});
   EXPECT_EQ(Events(), std::vector<bool>{true});
   // Adding the container requested a registration; with the test clock the attempt never comes
   // due, so it stays in progress.
   EXPECT_TRUE(RegisterHelper::GetInstance()->IsInProgress());
   EXPECT_EQ(manager.Log().All().size(), 0u);  // the URL alone asks the manager nothing
}

// A summary.url value that is not a string makes OnObjectUpdate throw TypeMismatchException, so
// the exception comes out of Deliver itself.
TEST_F(ZeltaJolmerDsListenerTest, AUrlThatIsNotTextIsRefused) {
   Ref<Ovrel::Any> number(new Ovrel::Primitive<int32_t>(5));
   EXPECT_THROW(Deliver(Kind::enter, "datastore-1", {Change("summary.url", Op::assign, number.get())}),
                Kelvo::TypeMismatchException);
}

// One replaced host list: hosts of the matching cluster enter, the others
// are skipped as their failures say, one cluster read per cluster.
TEST_F(ZeltaJolmerDsListenerTest, HostMountsResolveTheirClusters) {
   // datastore-1 exists but names no container id, so a host in a cluster whose uuid does not
   // match (host-3) is not kept. cluster-3 has no uuid, and reading its configurationEx throws
   // NotFound.
   manager.AddDatastore("datastore-1", Kelvo::Optional<std::string>());
   manager.AddCluster("cluster-3", Kelvo::Optional<std::string>())->On(
      "configurationEx", [](const std::vector<Ref<Ovrel::Any>>&) -> Ref<Ovrel::Any> {
         Ref<Zun::Fault::NotFound>(new Zun::Fault::NotFound())->Throw();
      });
   manager.AddHost("host-5", "cluster-3");
   const std::string path = ZeltaPath(kC1);
   Deliver(Kind::enter, "datastore-1",
           {Change("summary.url", Op::assign, Text(ZeltaUrl(kC1)).get()),
            Change("host", Op::assign,
                   Mounts({{"host-2", path},      // cluster-1: its uuid matches without dashes
                           {"host-1", path},      // cluster-1 again: from the cache
                           {"host-3", path},      // cluster-2: another uuid, the datastore names no container
                           {"host-9", path},      // a stand-alone host
                           {"host-404", path},    // unknown to the manager
                           {"host-5", path},      // its cluster's configuration fails
                           {"host-1", "/volumes/other"}})  // not a storage-cluster path
                      .get())});
   ASSERT_TRUE(Drained());

   // Of the seven mounts only host-1 and host-2 remain; host-2 was mounted first yet is listed
   // second.
   EXPECT_EQ(HostIds(kC1), (std::vector<std::string>{"host-1", "host-2"}));
   EXPECT_EQ(ClusterOf(kC1), "cluster-1");
   // The URL and the matching mounts together give a single add event for kC1.
   EXPECT_EQ(Events(), std::vector<bool>{true});
   size_t clusterReads = 0;
   for (const JolmerTest::FakeCall& call : manager.Log().All())
      if (call.object == "cluster-1" && call.name == "configurationEx") ++clusterReads;
   // Only configurationEx reads on cluster-1 are counted: two of its hosts were mounted but it was
   // read once.
   EXPECT_EQ(clusterReads, 1u);

   struct Line {
      std::string text, level;
   };
   // Each skipped host logs exactly one line at its own level: host-9's compute resource at info,
   // host-404's failed parent lookup at warning, and host-5's failed cluster configuration at
   // warning.
   const Line lines[] = {
      {"Ignore Compute Mode cluster compute-1.", " info "},
      {"Failed to get Host host-404 parent with error ", " warning "},
      {"Failed to get cluster config with error ", " warning "},
   };
   for (const Line& line : lines) {
      SCOPED_TRACE(line.text);
      std::vector<std::string> found = ZeltaTest::LogLinesWith(LogFile(), line.text);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_NE(found[0].find(line.level), std::string::npos) << found[0];
      EXPECT_NE(found[0].find("[ZeltaJolmerSvc]"), std::string::npos) << found[0];
   }
}

struct ClusterCase {
   const char* name;
   std::string containerId, uuid;
   // For example, the "aa-aab-bbb" case still matches uuid "aaaa-bbbb", because both read
   // "aaaabbbb" once their dashes are gone.
   Kelvo::Optional<std::string> datastoreContainerId;  // unset: the datastore names none
   bool datastoreKnown;
   bool expected;
   // How many "info" calls the check makes on the fake manager: none when the ids already match,
   // one when the datastore's container id has to be read.
   size_t infoReads;
};

TEST_F(ZeltaJolmerDsListenerTest, IsContainerOfCluster) {
   const ClusterCase cases[] = {
      {"ids equal without dashes", kC1, kUuid1, std::string("x"), true, true, 0},
      {"the datastore's container id matches", kC1, "aaaa-bbbb", std::string("aa-aab-bbb"), true, true, 1},
      {"the datastore's container id differs", kC1, "aaaa-bbbb", std::string("aaaa-cccc"), true, false, 1},
      {"the datastore names no container", kC1, "aaaa-bbbb", Kelvo::Optional<std::string>(), true, false, 1},
      {"the datastore cannot be read", kC1, "aaaa-bbbb", Kelvo::Optional<std::string>(), false, false, 0},
   };
   int n = 0;
   for (const ClusterCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case uses a new datastore name, so an entry added in an earlier case never answers
      // for a later one.
      const std::string datastore = "datastore-c" + std::to_string(n++);
      if (c.datastoreKnown) manager.AddDatastore(datastore, c.datastoreContainerId);
      const size_t before = manager.Log().Count("info");
      EXPECT_EQ(IsContainerOfCluster(c.containerId, datastore, c.uuid), c.expected);
      // The manager's log keeps growing across cases, so only the change since this case began is
      // compared.
      EXPECT_EQ(manager.Log().Count("info") - before, c.infoReads);
      if (!c.datastoreKnown) {
         EXPECT_EQ(ZeltaTest::LogLinesWith(LogFile(), "Failed to get datastore " + datastore + " info with error ").size(),
                   1u);
      }
   }
}

// Steps: a replaced list, removal by quoted key, a removal with no key, removal of the last host,
// an add, an empty replacement, then an element assign and an unknown op. The last three steps
// each leave the container unknown.
TEST_F(ZeltaJolmerDsListenerTest, RemovedHostsAndReplacedHostLists) {
   const std::string path = ZeltaPath(kC1);
   Deliver(Kind::enter, "datastore-1",
           {Change("summary.url", Op::assign, Text(ZeltaUrl(kC1)).get()),
            Change("host", Op::assign, Mounts({{"host-1", path}, {"host-2", path}}).get())});
   ASSERT_TRUE(Drained());
   ASSERT_EQ(HostIds(kC1), (std::vector<std::string>{"host-1", "host-2"}));

   Deliver(Kind::modify, "datastore-1", {Change("host[\"host-1\"]", Op::remove, nullptr)});
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"host-2"});
   // A path without a quoted key removes nothing.
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::remove, nullptr)});
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"host-2"});
   Deliver(Kind::modify, "datastore-1", {Change("host[\"host-2\"]", Op::remove, nullptr)});
   ASSERT_TRUE(Drained());
   // Removing the last host removes the container itself: HostIds now reports "<unknown>", not an
   // empty list.
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"<unknown>"});

   // Adding one mount brings the container back, yet Events still holds a single true at the end,
   // so this add raised no event.
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::add, Mount("host-1", path).get())});
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"host-1"});
   // An empty list replaces the hosts: the container goes, nothing comes back.
   Deliver(Kind::modify, "datastore-1",
           {Change("host", Op::assign, Mounts({}).get())});
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"<unknown>"});
   // Assigning one element of the list, or an unknown operation, changes nothing.
   Deliver(Kind::modify, "datastore-1",
           {Change("host[\"host-1\"]", Op::assign, Mount("host-1", path).get()),
            Change("host", Op::indirectRemove, nullptr)});
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"<unknown>"});
   EXPECT_EQ(Events(), std::vector<bool>{true});  // removals raise no event
}

// datastore-1 holds kC1 from its URL and host-1, and kC2 only through host-3's mount; datastore-2
// holds a third container from its URL alone.
TEST_F(ZeltaJolmerDsListenerTest, ALeavingDatastoreRemovesAllItsContainersWithOneEvent) {
   Deliver(Kind::enter, "datastore-1",
           {Change("summary.url", Op::assign, Text(ZeltaUrl(kC1)).get()),
            Change("host", Op::assign, Mounts({{"host-1", ZeltaPath(kC1)}, {"host-3", ZeltaPath(kC2)}}).get())});
   Deliver(Kind::enter, "datastore-2", {Change("summary.url", Op::assign, Text(ZeltaUrl("aaaaaaaaaaaaaaaa-aaaaaaaaaaaaaaaa")).get())});
   ASSERT_TRUE(Drained());
   ASSERT_EQ(HostIds(kC1), std::vector<std::string>{"host-1"});
   ASSERT_EQ(HostIds(kC2), std::vector<std::string>{"host-3"});

   Deliver(Kind::leave, "datastore-1");
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"<unknown>"});
   EXPECT_EQ(HostIds(kC2), std::vector<std::string>{"<unknown>"});
   // datastore-2's container survives the leave of datastore-1; it is known with no hosts, so its
   // list is empty rather than "<unknown>".
   EXPECT_EQ(HostIds("aaaaaaaaaaaaaaaa-aaaaaaaaaaaaaaaa"), std::vector<std::string>{});
   // Two add events, then one false for the leave, although the leave removed two containers.
   EXPECT_EQ(Events(), (std::vector<bool>{true, true, false}));
   Deliver(Kind::leave, "datastore-1");  // nothing left: no event
   ASSERT_TRUE(Drained());
   EXPECT_EQ(Events(), (std::vector<bool>{true, true, false}));
}

// A datastore's registry changes apply in the order their updates came,
// even when an earlier job waits on the manager.
TEST_F(ZeltaJolmerDsListenerTest, ADatastoresJobsApplyInArrivalOrder) {
   // host-slow's parent lookup sleeps 100 ms, so its job finishes after the quick job queued
   // behind it unless the datastore's jobs run one after another.
   const std::string path = ZeltaPath(kC1);
   manager.AddHost("host-slow", "cluster-1")->On("parent", [this](const std::vector<Ref<Ovrel::Any>>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return Ref<Ovrel::Any>(manager.RefOf("cluster-1"));
   });
   // Replaced, then one host added: both hosts stay.
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::assign, Mounts({{"host-slow", path}}).get())});
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::add, Mount("host-2", path).get())});
   ASSERT_TRUE(Drained());
   // Both hosts are present: the add was applied after the slow replacement and was not
   // overwritten by it.
   EXPECT_EQ(HostIds(kC1), (std::vector<std::string>{"host-2", "host-slow"}));

   // Replaced, then a host removed: the removal applies to the new list.
   Deliver(Kind::modify, "datastore-1",
           {Change("host", Op::assign, Mounts({{"host-slow", path}, {"host-1", path}}).get())});
   Deliver(Kind::modify, "datastore-1", {Change("host[\"host-slow\"]", Op::remove, nullptr)});
   ASSERT_TRUE(Drained());
   // The removal hit the new list: host-slow went, and host-1 from the same replacement stayed.
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"host-1"});

   // Mounts, then the datastore leaves: nothing is left behind.
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::add, Mount("host-slow", path).get())});
   Deliver(Kind::leave, "datastore-1");
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"<unknown>"});
   // The only event is the leave's removal; the adds through host mounts alone raised none.
   EXPECT_EQ(Events(), std::vector<bool>{false});
}

// The job owns its copy of the update's value.
TEST_F(ZeltaJolmerDsListenerTest, AJobKeepsItsOwnCopyOfTheMounts) {
   // A 50 ms parent lookup keeps the job pending while the test changes the mounts it has just
   // delivered.
   manager.AddHost("host-slow", "cluster-1")->On("parent", [this](const std::vector<Ref<Ovrel::Any>>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return Ref<Ovrel::Any>(manager.RefOf("cluster-1"));
   });
   Ref<Ovrel::DataArray<Zun::Datastore::HostMount>> mounts = Mounts({{"host-slow", ZeltaPath(kC1)}});
   Deliver(Kind::modify, "datastore-1", {Change("host", Op::assign, mounts.get())});
   // After delivery the test changes the mount's path and clears its key; host-slow still ends up
   // under kC1, so the job used the values as they were at delivery.
   mounts->Get(0)->mountInfo->path = std::string("/volumes/changed");
   mounts->Get(0)->key = nullptr;
   ASSERT_TRUE(Drained());
   EXPECT_EQ(HostIds(kC1), std::vector<std::string>{"host-slow"});
}

// Init publishes and registers the listener, whose filter watches every
// datastore's URL and hosts through a container view; after a failed wait
// the view is made anew. GetClusterMoId answers from the registry.
TEST_F(ZeltaJolmerDsListenerTest, InitRegistersTheFilterAndAddsGetClusterMoId) {
   JolmerTest::EnsurePython();
   PyCppOvrel::PropertyCollectorService::Options options;
   // A 1 ms retry delay makes the loop restart quickly after the failed wait forced below.
   options.retryDelayUs = 1'000;
   PyCppOvrel::SoapConnection::SetPropertyCollectorOptions(options);
   // Nothing is published before Init; the fixture's own listener is never published.
   ASSERT_EQ(ZeltaJolmerDsListener::Get(), nullptr);

   ZeltaJolmerDsListener::Init(Kelvo::Service::CreateLogger("ZeltaJolmerSvc").get());
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   // Disconnecting at scope exit ends the connection that Init's listener uses.
   Kelvo::System::ScopeGuard stop([&] { connection->Disconnect(); });
   Ref<ZeltaJolmerDsListener> published = ZeltaJolmerDsListener::Get();
   ASSERT_NE(published, nullptr);

   // Init created exactly one filter: Datastore objects, only summary.url and host, starting from
   // a view object that is itself skipped and followed through its "view" property to the
   // datastores.
   auto filters = manager.Filters();
   ASSERT_EQ(filters.size(), 1u);
   PropertyCollector::FilterSpec& spec = *filters[0];
   ASSERT_EQ(spec.propSet->GetCollectionLength(), 1u);
   PropertyCollector::PropertySpec& properties = *spec.propSet->Get(0);
   EXPECT_EQ(properties.type, Ovrel::GetMoType<Zun::Datastore>()->GetName());
   EXPECT_FALSE(properties.all.GetValue());
   EXPECT_EQ(properties.pathSet->GetValues(), (std::vector<std::string>{"summary.url", "host"}));
   ASSERT_EQ(spec.objectSet->GetCollectionLength(), 1u);
   PropertyCollector::ObjectSpec& object = *spec.objectSet->Get(0);
   EXPECT_EQ(object.obj->GetId(), "view-1");
   EXPECT_TRUE(object.skip.GetValue());
   ASSERT_EQ(object.selectSet->GetCollectionLength(), 1u);
   auto* traversal = dynamic_cast<PropertyCollector::TraversalSpec*>(object.selectSet->Get(0));
   ASSERT_NE(traversal, nullptr);
   EXPECT_EQ(traversal->name.GetValue(), "zeltajolmer.datastores");
   EXPECT_EQ(traversal->type, Ovrel::GetMoType<Zun::View::ContainerView>()->GetName());
   EXPECT_EQ(traversal->path, "view");
   EXPECT_FALSE(traversal->skip.GetValue());
   // Each createContainerView call is rendered as "container first-type recursive|flat" from its
   // three arguments; "?" marks a type argument that is not a string array.
   auto views = [&] {
      std::vector<std::string> made;
      for (const JolmerTest::FakeCall& call : manager.Log().All())
         if (call.name == "createContainerView") {
            auto* types = dynamic_cast<Ovrel::Array<std::string>*>(call.args.at(1).get());
            auto* recursive = dynamic_cast<Ovrel::Primitive<bool>*>(call.args.at(2).get());
            made.push_back(Ovrel::NarrowToMoRef(call.args.at(0).get())->GetId() + " " +
                           (types ? types->GetValues().at(0) : "?") + " " +
                           (recursive && recursive->GetValue() ? "recursive" : "flat"));
         }
      return made;
   };
   EXPECT_EQ(views(), std::vector<std::string>{"group-d1 Datastore recursive"});

   // The loop starts over after a failed wait: a new view, the old one destroyed.
   manager.FailNextWait();
   ASSERT_TRUE(Eventually([&] { return manager.Filters().size() == 2; }));
   EXPECT_EQ(manager.Filters()[1]->objectSet->Get(0)->obj->GetId(), "view-2");
   EXPECT_EQ(views().size(), 2u);
   ASSERT_TRUE(Eventually([&] { return manager.Log().Count("destroyView") == 1; }));
   for (const JolmerTest::FakeCall& call : manager.Log().All()) {
      if (call.name == "destroyView") {
         EXPECT_EQ(call.object, "view-1");
      }
   }

   // GetClusterMoId.
   EXPECT_EQ(JolmerTest::ModuleFunctionDoc("GetClusterMoId"), "Get cluster MO Id from container Id.");
   // kC2 is known from its datastore alone and kC1 with a cluster and a host; only a container
   // with a cluster gives a non-empty id.
   AddContainer(kC2, "datastore-9");
   AddContainerHost(kC1, "datastore-8", manager.RefOf("cluster-1").get(), manager.RefOf("host-1").get());
   EXPECT_EQ(CallModuleFunction("GetClusterMoId", "s", kC1.c_str()), "cluster-1");
   EXPECT_EQ(CallModuleFunction("GetClusterMoId", "s", kC2.c_str()), "");  // known from its URL only
   EXPECT_EQ(CallModuleFunction("GetClusterMoId", "s", "no-such-container"), "");
   // A call with the wrong argument format comes back as the TypeError error string, not as an id.
   EXPECT_EQ(CallModuleFunction("GetClusterMoId", "(i)", nullptr), "<error: TypeError>");
}

}  // namespace
}  // namespace ZeltaJolmer
