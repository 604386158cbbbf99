// The file service of a container's hosts (paging, batches, hand-over to
// the next host), the cluster's file-service switch of the Python
// cluster-configuration object, and the violated-policy builders.
#include <gtest/gtest.h>

#include <map>

#include "PolicyTestObjects.h"
#include "CapabilityValues.h"
#include "ContainerRegistry.h"
#include "FakeHostsTest.h"
#include "FileShares.h"
#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Array.h"
#include "Ovrel/Primitive.h"
#include "PolicyIdentity.h"
#include "PyCppOvrel/PyMoManager.h"
#include "PyCppOvrel/HostManager.h"
#include "SharedManager.h"
#include "support/FakeManagedObject.h"

namespace ZeltaJolmer {
namespace {

using JolmerTest::ClusterRef;
using JolmerTest::HostRef;

using Kelvo::Ref;
using Ovrel::MoRef;
using JolmerTest::FakeManagedObject;
using Zun::Zelta::FileShare;


// Builds a share whose runtime info lists the given backing-object uuids; its configuration is a
// default one, so ParsePolicyIdentity finds no policy text in it until a test sets one.
Ref<FileShare> Share(const std::string& uuid, const std::vector<std::string>& objects = {}) {
   Ref<Ovrel::Array<std::string>> uuids(new Ovrel::Array<std::string>());
   for (const std::string& o : objects) uuids->Append(o);
   return Ref<FileShare>(new FileShare(uuid, Ref<Zun::Zelta::FileShareConfig>(new Zun::Zelta::FileShareConfig()).get(),
                                       Ref<Zun::Zelta::FileShareRuntimeInfo>(
                                          new Zun::Zelta::FileShareRuntimeInfo(uuids.get()))
                                          .get()));
}

// An empty next leaves nextOffset unset, and the query code takes such a page as the last one:
// ThreePages ends after its "o2" page this way.
Ref<Zun::Zelta::FileShareQueryResult> Page(const std::vector<Ref<FileShare>>& shares, const std::string& next) {
   Ref<Zun::Zelta::FileShareQueryResult> result(new Zun::Zelta::FileShareQueryResult());
   for (const auto& s : shares) result->GetFileShares()->Append(s.get());
   if (!next.empty()) result->nextOffset = next;
   return result;
}

// The fake service's first argument is the query spec; at() throws std::out_of_range if the call
// carries no argument.
Zun::Zelta::FileShareQuerySpec* SpecOf(const std::vector<Ref<Ovrel::Any>>& args) {
   return static_cast<Zun::Zelta::FileShareQuerySpec*>(args.at(0).get());
}

// A null array yields an empty vector, so results can be compared even when a query handed back
// nothing.
std::vector<std::string> Uuids(Ovrel::DataArray<FileShare>* shares) {
   std::vector<std::string> out;
   for (size_t i = 0; shares && i < shares->GetCollectionLength(); ++i) out.push_back(shares->Get(i)->uuid);
   return out;
}

// One fake file service per host, served in process; every query recorded
// as "<host>:<offset or ->:<number of uuids>".
class FileSharesTest : public JolmerTest::ProviderTest {
protected:
   // The registry lock is set up before any AddContainerHost runs. The fake site serves managed
   // objects in process, so the stubs made by ServiceOf reach the handlers given to AddService.
   void SetUp() override {
      ProviderTest::SetUp();
      InitContainerRegistryLock();
      _site.reset(new JolmerTest::FakeSite(Zun::ostraNamespaceId));
   }
   // Drops the containers AddService registered on _datastore, so the next test starts with an
   // empty registry; the site is released after that.
   void TearDown() override {
      RemoveDatastoreContainers(_datastore);
      _site.reset();
   }

   // The host's service; handler answers its queries (it may throw).
   void AddService(const std::string& hostId,
                   std::function<Ref<Ovrel::Any>(Zun::Zelta::FileShareQuerySpec*)> handler) {
      // The id "fs-<host id>" must match the one ServiceOf builds, or the stub would reach no
      // handler.
      Ref<FakeManagedObject> service = _site->Add<Zun::Zelta::ZeltaFileServiceSystem>("fs-" + hostId);
      // The query is recorded before the handler runs, so queries whose handler throws also show
      // in _queries.
      service->On("queryFileShares", [this, hostId, handler](const std::vector<Ref<Ovrel::Any>>& args) {
         Zun::Zelta::FileShareQuerySpec* spec = SpecOf(args);
         // For example, a first-page query carrying 64 uuids on host-a is recorded as
         // "host-a:-:64".
         _queries.push_back(hostId + ":" + (spec->offset.IsSet() ? spec->offset.GetValue() : "-") + ":" +
                            std::to_string(spec->uuids ? spec->uuids->GetCollectionLength() : 0));
         return handler(spec);
      });
      // Each call also adds the host to the container; in these tests the hosts are asked in the
      // order they were added, host-a first.
      AddContainerHost(_container, _datastore, _cluster.get(), HostRef(hostId).get());
   }

   // Passed to the query functions in place of their default host lookup: for each host it makes a
   // stub of the service "fs-<host id>" bound to the fake site's adapter.
   FileServiceOfHost ServiceOf() {
      return [this](MoRef* host) {
         Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>();
         Ref<MoRef> ref = Ovrel::MakeMoRef(type, "fs-" + host->GetId());
         Ref<Ovrel::Stub> stub;
         type->CreateStub(ref.get(), _site->GetAdapter().get(), nullptr, stub);
         return Kelvo::DynamicCast<Zun::Zelta::ZeltaFileServiceSystem>(stub);
      };
   }

   // Pages "" -> o1 -> o2 -> end of the named shares.
   static Ref<Ovrel::Any> ThreePages(Zun::Zelta::FileShareQuerySpec* spec) {
      // An absent offset marks the first page.
      const std::string offset = spec->offset.IsSet() ? spec->offset.GetValue() : "";
      if (offset.empty()) return Page({Share("s1"), Share("s2")}, "o1");
      if (offset == "o1") return Page({Share("s3")}, "o2");
      if (offset == "o2") return Page({Share("s4")}, "");
      // An offset this service never handed out throws, which the query code meets like any
      // failing host.
      throw Kelvo::InvalidArgumentException("offset " + offset);
   }

   std::unique_ptr<JolmerTest::FakeSite> _site;
   std::string _container = "fs00000000000001-0000000000000001";
   std::string _datastore = "datastore-fs";
   Ref<MoRef> _cluster;  // unknown: the file-service switch is not asked
   // Appended by the handlers in call order and compared as a whole by the tests.
   std::vector<std::string> _queries;
};

// host-a answers all three pages, so host-b is never asked; the caller's spec stays untouched
// because the paging works on its own offset.
TEST_F(FileSharesTest, ContainerSharesFollowEveryPageOfTheFirstHost) {
   AddService("host-a", ThreePages);
   AddService("host-b", ThreePages);
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   EXPECT_EQ(Uuids(shares.get()), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:0", "host-a:o1:0", "host-a:o2:0"}));
   EXPECT_FALSE(spec->offset.IsSet()) << "the caller's query is left as it was";
}

// host-a fails on its second page after giving s1 and s2. host-b is then asked from its first
// page, and its full list replaces host-a's partial one, so s1 and s2 appear once each.
TEST_F(FileSharesTest, AHostFailingAfterItsFirstPageHandsOverWithoutDuplicates) {
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      if (!spec->offset.IsSet()) return Page({Share("s1"), Share("s2")}, "o1");
      throw Kelvo::Exception("host-a went away");
   });
   AddService("host-b", ThreePages);
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   EXPECT_EQ(Uuids(shares.get()), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:0", "host-a:o1:0", "host-b:-:0", "host-b:o1:0",
                                                 "host-b:o2:0"}));
}

// host-a names "o1" again after being asked at "o1"; the repeated offset counts as a failure of
// host-a, and the result is host-b's list alone, with no entry duplicated.
TEST_F(FileSharesTest, AHostRepeatingAnOffsetFailsInsteadOfPagingForever) {
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      if (!spec->offset.IsSet()) return Page({Share("s1")}, "o1");
      return Page({Share("s2")}, "o1");
   });
   AddService("host-b", ThreePages);
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   EXPECT_EQ(Uuids(shares.get()), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:0", "host-a:o1:0", "host-b:-:0", "host-b:o1:0",
                                                 "host-b:o2:0"}));
}

// Both cases hand back a non-null empty array. The unknown container has no hosts, so only
// host-a's one failed query is recorded.
TEST_F(FileSharesTest, NoAnsweringHostOrAnUnknownContainerAnswersAnEmptyArray) {
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec*) -> Ref<Ovrel::Any> { throw Kelvo::Exception("down"); });
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> failed = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   ASSERT_TRUE(failed);
   EXPECT_EQ(failed->GetCollectionLength(), 0u);
   Ref<Ovrel::DataArray<FileShare>> unknown = QueryContainerFileShares(spec.get(), "no-such-container", ServiceOf());
   ASSERT_TRUE(unknown);
   EXPECT_EQ(unknown->GetCollectionLength(), 0u);
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:0"}));
}

// A host that filters after paging: pages 0 and 2 name a next offset but
// hold no share of the query.
Ref<Ovrel::Any> FilteredPages(Zun::Zelta::FileShareQuerySpec* spec) {
   // An absent offset is read as "0", the first page.
   const std::string offset = spec->offset.IsSet() ? spec->offset.GetValue() : "0";
   if (offset == "0") return Page({}, "1");
   if (offset == "1") return Page({Share("s1"), Share("s2")}, "2");
   if (offset == "2") return Page({}, "3");
   if (offset == "3") return Page({Share("s3")}, "");
   throw Kelvo::InvalidArgumentException("offset " + offset);
}

// Empty pages that name a next offset are followed rather than ending the query: offsets "-", "1",
// "2", "3" give s1, s2 and s3, and host-b is never needed.
TEST_F(FileSharesTest, PagesWithoutSharesAreFollowedToTheirNextOffset) {
   AddService("host-a", FilteredPages);
   AddService("host-b", ThreePages);
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   EXPECT_EQ(Uuids(shares.get()), (std::vector<std::string>{"s1", "s2", "s3"}));
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:0", "host-a:1:0", "host-a:2:0", "host-a:3:0"}));
}

// Every page names a new offset; with a share on every page, or on none:
// the query stops at the cap either way, and the next host is not asked.
class FileSharePageCapTest : public FileSharesTest, public ::testing::WithParamInterface<bool> {};

// The parameter selects one share on every page or none at all; either way the only thing ending
// the query is kMaxFileSharePages.
TEST_P(FileSharePageCapTest, TheQueryStopsAtThePageCapWithALogLine) {
   const bool withShares = GetParam();
   // The log line must match this text exactly, including the container, the host and the cap.
   const std::string logged = "File shares of container " + _container + " from host host-a: stopped after " +
                              std::to_string(kMaxFileSharePages) + " pages";
   // Counted beforehand, so lines left by earlier tests in the same log are not mistaken for this
   // one.
   const size_t before = JolmerTest::CountLines(logged);
   AddService("host-a", [withShares](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      const std::string offset = spec->offset.IsSet() ? spec->offset.GetValue() : "0";
      // Each page names the offset after its own, "0" giving "1", so no offset repeats and only
      // the page cap stops the host.
      const std::string next = std::to_string(std::stoul(offset) + 1);
      if (!withShares) return Page({}, next);
      return Page({Share("s" + offset)}, next);
   });
   AddService("host-b", ThreePages);
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container, ServiceOf());
   // With shares, one per page gives exactly kMaxFileSharePages shares; the query count equal to
   // the cap shows host-b was not asked after host-a reached it.
   EXPECT_EQ(shares->GetCollectionLength(), withShares ? kMaxFileSharePages : 0u);
   EXPECT_EQ(_queries.size(), kMaxFileSharePages);
   EXPECT_EQ(JolmerTest::CountLines(logged), before + 1);
}

// ::testing::Bool() runs the suite once with true and once with false.
INSTANTIATE_TEST_SUITE_P(SharesOnEveryPageOrNone, FileSharePageCapTest, ::testing::Bool());

// Answers every asked share with one backing object "<share>-obj".
Ref<Ovrel::Any> EchoShares(Zun::Zelta::FileShareQuerySpec* spec) {
   // Only fit for batch queries: it dereferences spec->uuids, which a query without uuids leaves
   // null.
   std::vector<Ref<FileShare>> shares;
   for (const std::string& id : spec->uuids->GetValues()) shares.push_back(Share(id, {id + "-obj"}));
   return Page(shares, "");
}

// Ids "share-0" up to "share-<count-1>".
std::vector<std::string> ShareIds(size_t count) {
   std::vector<std::string> ids;
   for (size_t i = 0; i < count; ++i) ids.push_back("share-" + std::to_string(i));
   return ids;
}

// 130 ids make batches of 64, 64 and 2. host-a fails on the first batch; host-b answers all three,
// so host-c is never asked, and the stale entry of share-7 is replaced.
TEST_F(FileSharesTest, ObjectUuidsAreAskedInBatchesOf64OfTheFirstAnsweringHost) {
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec*) -> Ref<Ovrel::Any> { throw Kelvo::Exception("down"); });
   AddService("host-b", EchoShares);
   AddService("host-c", EchoShares);
   FileShareObjectUuids map;
   map["share-7"] = {"stale"};
   QueryFileShareObjectUuids(_container, ShareIds(130), map, ServiceOf());
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:64", "host-b:-:64", "host-b:-:64", "host-b:-:2"}));
   EXPECT_EQ(map.size(), 130u);
   EXPECT_EQ(map["share-7"], (std::vector<std::string>{"share-7-obj"}));
   EXPECT_EQ(map["share-129"], (std::vector<std::string>{"share-129-obj"}));
}

// host-a answers the first batch with no share and no next offset; no further batch or host is
// asked, and the map stays empty.
TEST_F(FileSharesTest, AnEmptyBatchAnswerStopsEverything) {
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec*) -> Ref<Ovrel::Any> { return Page({}, ""); });
   AddService("host-b", EchoShares);
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, ShareIds(130), map, ServiceOf());
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:64"}));
   EXPECT_TRUE(map.empty());
}

// The second call of host-a, its batch of 6, throws; host-b restarts with the batch of 64 and then
// the 6, so 64 + 6 = 70 entries are filled.
TEST_F(FileSharesTest, AFailingBatchRestartsWithTheFirstBatchOnTheNextHost) {
   int calls = 0;
   AddService("host-a", [&calls](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      if (++calls == 2) throw Kelvo::Exception("host-a went away");
      return EchoShares(spec);
   });
   AddService("host-b", EchoShares);
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, ShareIds(70), map, ServiceOf());
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:64", "host-a:-:6", "host-b:-:64", "host-b:-:6"}));
   EXPECT_EQ(map.size(), 70u);
}

// 66 ids: the batch of 64 takes 64 one-share pages ("-" then "1" to "63"), the batch of 2 takes
// two more, 66 queries in all.
TEST_F(FileSharesTest, EveryPageOfEachBatchIsFollowed) {
   // one share a page; the offset is the index of the page's share in the batch
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      const std::vector<std::string> asked = spec->uuids->GetValues();
      const size_t index = spec->offset.IsSet() ? std::stoul(spec->offset.GetValue()) : 0;
      // The last share of a batch gets an empty next, which ends that batch.
      const std::string next = index + 1 < asked.size() ? std::to_string(index + 1) : "";
      return Page({Share(asked.at(index), {asked.at(index) + "-obj"})}, next);
   });
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, ShareIds(66), map, ServiceOf());
   EXPECT_EQ(map.size(), 66u);
   EXPECT_EQ(map["share-65"], (std::vector<std::string>{"share-65-obj"}));
   ASSERT_EQ(_queries.size(), 66u);
   EXPECT_EQ(_queries[0], "host-a:-:64");
   EXPECT_EQ(_queries[63], "host-a:63:64");
   EXPECT_EQ(_queries[64], "host-a:-:2") << "the next batch starts from its first page";
   EXPECT_EQ(_queries[65], "host-a:1:2");
}

// Each batch's empty first page names "rest", where EchoShares answers all of its shares: four
// queries for 64 + 6 ids.
TEST_F(FileSharesTest, ABatchWhoseFirstPageHoldsNoShareGoesOnToItsNextPage) {
   // each batch answers an empty first page that names the page holding its shares
   AddService("host-a", [](Zun::Zelta::FileShareQuerySpec* spec) -> Ref<Ovrel::Any> {
      if (!spec->offset.IsSet()) return Page({}, "rest");
      return EchoShares(spec);
   });
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, ShareIds(70), map, ServiceOf());
   EXPECT_EQ(_queries, (std::vector<std::string>{"host-a:-:64", "host-a:rest:64", "host-a:-:6", "host-a:rest:6"}));
   EXPECT_EQ(map.size(), 70u);
   EXPECT_EQ(map["share-69"], (std::vector<std::string>{"share-69-obj"}));
}

// The Python cluster-configuration object: clusters "c-on" and "c-off"
// have a file-service part, "c-none" answers a configuration without it,
// others no configuration.
class ClusterFileServiceTest : public JolmerTest::ProviderTest {
protected:
   // The Python guard keeps a second object from being made if the statements run again in the
   // same interpreter; the test takes an empty result as success.
   void SetUp() override {
      ProviderTest::SetUp();
      ASSERT_EQ(JolmerTest::RunPythonStatements(R"PY(
import PyCppOvrel
class _FsClusterConfig(PyCppOvrel.ManagedObject):
    def __init__(self):
        PyCppOvrel.ManagedObject.__init__(self, "zun.cluster.ZeltaTlrClusterConfigSystem", "zelta-cluster-config-system")
    def queryClusterConfig(self, cluster):
        config = "zun.cluster.ZeltaClusterConfig"
        if cluster.id in ("c-on", "c-off"):
            part = PyCppOvrel.DataObject(config + ".FileService", enabled=(cluster.id == "c-on"))
            return PyCppOvrel.DataObject(config, fileService=part)
        if cluster.id == "c-none":
            return PyCppOvrel.DataObject(config)
        return None
if "fs_cluster_config" not in globals():
    fs_cluster_config = _FsClusterConfig()
)PY"),
                "");
   }
   // Unregisters the object so the next test starts with no cluster-configuration system
   // registered.
   void TearDown() override { Kelvo::Service::GetApp()->UnregisterObject(kClusterConfigSystemId); }

   // Finds the Python object among PyMoManager's objects by kClusterConfigSystemId and registers
   // it with the app under that id; until then, asking the switch throws NotFoundException.
   static void Register() {
      std::vector<Ref<Ovrel::ManagedObject>> objects;
      PyCppOvrel::PyMoManager::Instance()->GetObjects(objects);
      for (const auto& object : objects)
         if (object->_GetRef()->GetId() == kClusterConfigSystemId)
            Kelvo::Service::GetApp()->RegisterObject(kClusterConfigSystemId, Ref<Kelvo::Object>(object.get()));
   }
};

TEST_F(ClusterFileServiceTest, AnswersTheEnabledFlagOfTheFileServicePart) {
   // Before Register the cluster-configuration system is not registered, so the lookup throws.
   EXPECT_THROW(IsClusterFileServiceEnabled(ClusterRef("c-on").get()), Kelvo::NotFoundException);
   Register();
   EXPECT_TRUE(IsClusterFileServiceEnabled(ClusterRef("c-on").get()));
   EXPECT_FALSE(IsClusterFileServiceEnabled(ClusterRef("c-off").get()));
   // "c-none" answers a configuration without a file-service part and "c-unknown" answers None;
   // both read as disabled.
   EXPECT_FALSE(IsClusterFileServiceEnabled(ClusterRef("c-none").get()));
   EXPECT_FALSE(IsClusterFileServiceEnabled(ClusterRef("c-unknown").get()));
}

// With the switch off for "c-off", the query returns before any host's service is looked up, so
// the throwing lookup never runs.
TEST_F(ClusterFileServiceTest, AClusterWithoutFileServiceAsksNoHost) {
   Register();
   InitContainerRegistryLock();
   const std::string container = "fs00000000000002-0000000000000002";
   AddContainerHost(container, "datastore-fs-off", ClusterRef("c-off").get(), HostRef("host-a").get());
   int asked = 0;
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(container, {"share-1"}, map, [&asked](MoRef*) -> Ref<Zun::Zelta::ZeltaFileServiceSystem> {
      ++asked;
      throw Kelvo::Exception("not to be asked");
   });
   // Removed here because this fixture's TearDown only unregisters the configuration object.
   RemoveDatastoreContainers("datastore-fs-off");
   EXPECT_EQ(asked, 0);
   EXPECT_TRUE(map.empty());
}

// Cluster entries missing any of id, expected or current value are dropped, leaving two of five;
// host entries are all kept, even one with empty strings.
TEST(ViolatedPolicies, KeepTheCompleteEntriesOfAClusterResultAndEveryHostEntry) {
   using ClusterPolicy = Zun::Cluster::StorageComplianceResult::ViolatedPolicy;
   const Kelvo::Optional<std::string> unset;
   Ref<Zun::Cluster::StorageComplianceResult> result(new Zun::Cluster::StorageComplianceResult());
   Ref<PolicyStatusArray> out;
   // A result with no list still yields a non-null empty array.
   ViolatedPoliciesFromClusterResult(result.get(), out);
   ASSERT_TRUE(out);
   EXPECT_EQ(out->GetCollectionLength(), 0u) << "an absent list";
   const struct {
      Kelvo::Optional<std::string> id, expected, current;
   } entries[] = {{std::string("stripeWidth"), std::string("2"), std::string("1")},
                  {unset, std::string("2"), std::string("1")},
                  {std::string("a"), unset, std::string("1")},
                  {std::string("a"), std::string("2"), unset},
                  {std::string("hostFailuresToTolerate"), std::string("1"), std::string("0")}};
   for (const auto& e : entries)
      result->GetViolatedPolicies()->Append(Ref<ClusterPolicy>(new ClusterPolicy(e.id, e.expected, e.current)).get());
   ViolatedPoliciesFromClusterResult(result.get(), out);
   ASSERT_EQ(out->GetCollectionLength(), 2u);
   // Renders the first property of a capability's first constraint as "<capability id>=<value>".
   auto propertyOf = [](Ovrel::Any* value) {
      auto* capability = static_cast<Qor::Capability::CapabilityInstance*>(value);
      Qor::Capability::PropertyInstance* property = capability->constraint->Get(0)->propertyInstance->Get(0);
      return capability->id->id + "=" + static_cast<Ovrel::Primitive<std::string>*>(property->value.get())->GetValue();
   };
   EXPECT_EQ(propertyOf(out->Get(0)->expectedValue.get()), "stripeWidth=2");
   EXPECT_EQ(propertyOf(out->Get(0)->currentValue.get()), "stripeWidth=1");
   EXPECT_EQ(propertyOf(out->Get(1)->currentValue.get()), "hostFailuresToTolerate=0");

   Ref<Zun::Zelta::Host::ComplianceDetail> detail(new Zun::Zelta::Host::ComplianceDetail());
   Ref<PolicyStatusArray> hostOut;
   ViolatedPoliciesFromHostDetail(detail.get(), hostOut);
   ASSERT_TRUE(hostOut);
   EXPECT_EQ(hostOut->GetCollectionLength(), 0u);
   // An entry of empty strings is kept, which is why the cacheReservation entry ends up second.
   detail->GetViolatedPolicies()->Append(
      Ref<Zun::Zelta::Host::ViolatedPolicy>(new Zun::Zelta::Host::ViolatedPolicy("", "", "")).get());
   detail->GetViolatedPolicies()->Append(
      Ref<Zun::Zelta::Host::ViolatedPolicy>(new Zun::Zelta::Host::ViolatedPolicy("cacheReservation", "5", "0")).get());
   ViolatedPoliciesFromHostDetail(detail.get(), hostOut);
   ASSERT_EQ(hostOut->GetCollectionLength(), 2u);
   EXPECT_EQ(propertyOf(hostOut->Get(1)->expectedValue.get()), "cacheReservation=5");
}

// The same through the hosts' agents of the fake manager process.
class HostFileSharesTest : public JolmerTest::FakeHostsTest {
protected:
   // No cluster id is given, so the hosts join the container without a cluster.
   HostFileSharesTest() : FakeHostsTest("fs00000000000003-0000000000000003", "datastore-fs-hosts") {}

   // Posts count shares "file:<i>", each with policy "p" and one object "obj-<i>", with the given
   // page size; the tests pass 0 where each batch is answered in one page.
   static void SetShares(const std::string& host, size_t count, int pageSize) {
      std::string shares;
      for (size_t i = 0; i < count; ++i)
         shares += std::string(i ? "," : "") + R"({"uuid": "file:)" + std::to_string(i) + R"(", "policy": "p", "objects": ["obj-)" +
                   std::to_string(i) + R"("]})";
      JolmerTest::SharedManager().Send("POST", "hosts/" + host,
                                       R"({"fileShares": [)" + shares + R"(], "fileSharePageSize": )" +
                                          std::to_string(pageSize) + "}");
   }

   // "<host>:<offset or ->:<number of uuids>" of every file-share query since the last clear.
   static std::vector<std::string> Queries() {
      // The calls the fake manager recorded since the last ClearCalls; only ZeltaQueryFileShares
      // calls are kept.
      rapidjson::Document calls = JolmerTest::SharedManager().Calls();
      std::vector<std::string> out;
      for (const auto& call : calls.GetArray()) {
         if (!call.HasMember("method") || !call["method"].IsString() ||
             std::string(call["method"].GetString()) != "ZeltaQueryFileShares")
            continue;
         const auto& spec = call["arguments"]["querySpec"];
         // An absent offset is written as "-", the same format as FileSharesTest's records.
         std::string offset = spec.HasMember("offset") && spec["offset"].IsString() ? spec["offset"].GetString() : "-";
         size_t uuids = spec.HasMember("uuids") && spec["uuids"].IsArray() ? spec["uuids"].Size() : 0;
         out.push_back(std::string(call["host"].GetString()) + ":" + offset + ":" + std::to_string(uuids));
      }
      return out;
   }

};

// fs-host-1 fails once ("times": 1), so fs-host-2 answers: three shares in pages of two, the
// second page at offset "2".
TEST_F(HostFileSharesTest, PagesOfTheAgentAndAFailingHostHandedOver) {
   SetShares("fs-host-1", 3, 2);
   SetShares("fs-host-2", 3, 2);
   JolmerTest::SharedManager().AddFailure(
      R"({"method": "ZeltaQueryFileShares", "mode": "fault", "fault": "SystemError", "message": "down", "host": "fs-host-1", "times": 1})");
   JolmerTest::SharedManager().ClearCalls();
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   Ref<Ovrel::DataArray<FileShare>> shares = QueryContainerFileShares(spec.get(), _container);
   EXPECT_EQ(Uuids(shares.get()), (std::vector<std::string>{"file:0", "file:1", "file:2"}));
   EXPECT_EQ(Queries(), (std::vector<std::string>{"fs-host-1:-:0", "fs-host-2:-:0", "fs-host-2:2:0"}));
}

// 130 ids are asked in batches of 64, 64 and 2, all on fs-host-1 since it does not fail.
TEST_F(HostFileSharesTest, ObjectUuidsIn64And64And2OnTheAgent) {
   SetShares("fs-host-1", 130, 0);
   JolmerTest::SharedManager().ClearCalls();
   std::vector<std::string> ids;
   for (size_t i = 0; i < 130; ++i) ids.push_back("file:" + std::to_string(i));
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, ids, map);
   EXPECT_EQ(Queries(), (std::vector<std::string>{"fs-host-1:-:64", "fs-host-1:-:64", "fs-host-1:-:2"}));
   ASSERT_EQ(map.size(), 130u);
   EXPECT_EQ(map["file:129"], (std::vector<std::string>{"obj-129"}));
}

// With a page size of 1 the batch of two ids takes a second page at offset "1".
TEST_F(HostFileSharesTest, ObjectUuidsOfEveryPageOfTheAgent) {
   SetShares("fs-host-1", 2, 1);
   JolmerTest::SharedManager().ClearCalls();
   FileShareObjectUuids map;
   QueryFileShareObjectUuids(_container, {"file:0", "file:1"}, map);
   EXPECT_EQ(Queries(), (std::vector<std::string>{"fs-host-1:-:2", "fs-host-1:1:2"}));
   EXPECT_EQ(map, (FileShareObjectUuids{{"file:0", {"obj-0"}}, {"file:1", {"obj-1"}}}));
}

TEST(FileSharePolicyIdentity, ReadsThePolicyTextOfTheShareConfiguration) {
   Ref<FileShare> share = Share("s1");
   std::string id = "preset";
   // Preset values show whether parsing wrote anything.
   int64_t generation = -2;
   // The share has no policy text, so id and generation keep their preset values.
   ParsePolicyIdentity(share.get(), id, generation);
   EXPECT_EQ(id, "preset");
   EXPECT_EQ(generation, -2);
   share->config->storagePolicy = std::string("(\"yendalProfileId\" \\'aa-01\\') (\"yendalProfileGenerationNumber\" l+7)");
   // The policy text yields the profile id "aa-01" and the generation 7.
   ParsePolicyIdentity(share.get(), id, generation);
   EXPECT_EQ(id, "aa-01");
   EXPECT_EQ(generation, 7);
   // A null configuration also leaves the last values untouched.
   share->config = Ref<Zun::Zelta::FileShareConfig>();
   ParsePolicyIdentity(share.get(), id, generation);
   EXPECT_EQ(id, "aa-01");
}

}  // namespace
}  // namespace ZeltaJolmer
