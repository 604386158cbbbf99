// Policy association through the policy manager: the argument checks, the
// file shares that carry a policy over one or every container, the policy
// of named shares, and failing containers. The hosts' file services are
// in-process fakes; the cluster configuration is a native fake registered
// under its Python object's name.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AssociationSearch.h"
#include "ContainerRegistry.h"
#include "Fendro/Types.h"
#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Array.h"
#include "Ovrel/Faults.h"
#include "PolicyLog.h"
#include "PolicyManager.h"
#include "support/FakeManagedObject.h"

namespace ZeltaJolmer {
namespace {

using JolmerTest::FakeManagedObject;
using Kelvo::Ref;
using Ovrel::MoRef;
using Pelun::Data::Policy::Association::AssociatedObjectResult;
using Pelun::Data::Policy::Association::AssociatedObjectSpec;
using Pelun::Data::Policy::Association::AssociatedPolicyResult;
using Pelun::Data::Policy::Association::AssociatedPolicySpec;
using Zun::Zelta::FileShare;
using ObjectResults = Ref<Ovrel::DataArray<AssociatedObjectResult>>;
using PolicyResults = Ref<Ovrel::DataArray<AssociatedPolicyResult>>;
using Set = std::multiset<std::string>;

// References are built from type names as text; clusters are named "cl-<id>" by AddContainer.
Ref<MoRef> Host(const std::string& id) { return Ref<MoRef>(new MoRef("zun.HostSystem", id)); }
Ref<MoRef> Cluster(const std::string& id) { return Ref<MoRef>(new MoRef("zun.ClusterComputeResource", id)); }

// Builds a storage-policy text that embeds policyId between escaped quotes and the generation
// after l+, e.g. PolicyText("0a1", 3) carries "0a1" and 3.
std::string PolicyText(const std::string& policyId, int64_t generation) {
   return "((\"rule\" i1) (\"yendalProfileId\" \\'" + policyId + "\\') (\"yendalProfileGenerationNumber\" l+" +
          std::to_string(generation) + "))";
}

Ref<FileShare> Share(const std::string& uuid, const std::string& policyText) {
   Ref<Zun::Zelta::FileShareConfig> config(new Zun::Zelta::FileShareConfig());
   // An empty policy text leaves storagePolicy unset, giving a share without a policy.
   if (!policyText.empty()) config->storagePolicy = policyText;
   Ref<FileShare> share(new FileShare());
   share->uuid = uuid;
   share->config = config;
   return share;
}

// The cluster configuration: clusters in enabled have their file service
// on, those in failing throw, others have it off.
class FakeClusterConfig : public Zun::Cluster::ZeltaTlrClusterConfigSystem, public Ovrel::ManagedObjectImpl {
public:
   FakeClusterConfig() : Ovrel::ManagedObjectImpl(kClusterConfigSystemId) {}

   // Every cluster asked is recorded under the mutex, since association workers may call side by
   // side. A failing cluster throws, and its message appears in the failure log lines the tests
   // look for.
   void QueryClusterConfig(MoRef* cluster, Ref<Zun::Cluster::ZeltaClusterConfig>& result) override {
      std::lock_guard<std::mutex> lock(mutex);
      asked.push_back(cluster->GetId());
      if (failing.count(cluster->GetId())) throw Kelvo::Exception("configuration of " + cluster->GetId() + " lost");
      result = new Zun::Cluster::ZeltaClusterConfig();
      // File service is on only for clusters in enabled.
      result->fileService = new Zun::Cluster::ZeltaClusterConfig::FileService(enabled.count(cluster->GetId()) > 0);
   }

   std::mutex mutex;
   std::set<std::string> enabled, failing;
   std::vector<std::string> asked;
};

class AssociationTest : public JolmerTest::ProviderTest {
protected:
   // The registry lock is created before any container is added. The configuration fake is
   // registered under kClusterConfigSystemId, and the file-service lookup builds stubs on the fake
   // site named "fs-<host id>", which are the objects AddContainer answers on. Each test gets a
   // new PolicyManager.
   void SetUp() override {
      ProviderTest::SetUp();
      InitContainerRegistryLock();
      PolicyLogger().KeepFirst(JolmerTest::PluginLogger().get());
      _site.reset(new JolmerTest::FakeSite(Zun::ostraNamespaceId));
      _config = new FakeClusterConfig();
      Kelvo::Service::GetApp()->RegisterObject(kClusterConfigSystemId, Ref<Kelvo::Object>(_config.get()));
      SetAssociationFileServiceForTests([this](MoRef* host) {
         Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>();
         Ref<MoRef> ref = Ovrel::MakeMoRef(type, "fs-" + host->GetId());
         Ref<Ovrel::Stub> stub;
         type->CreateStub(ref.get(), _site->GetAdapter().get(), nullptr, stub);
         return Kelvo::DynamicCast<Zun::Zelta::ZeltaFileServiceSystem>(stub);
      });
      _manager = new PolicyManager();
   }
   void TearDown() override {
      // The hooks are undone and every container removed through its "ds-" datastore, so the
      // registry is empty for the next test.
      SetAssociationFileServiceForTests(nullptr);
      Kelvo::Service::GetApp()->UnregisterObject(kClusterConfigSystemId);
      for (const std::string& container : _containers) RemoveDatastoreContainers("ds-" + container);
      _site.reset();
   }

   // A container on cluster "cl-<id>" whose one host answers the shares
   // given (all of them, or those asked for by uuid).
   void AddContainer(const std::string& id, std::vector<Ref<FileShare>> shares, bool fileService = true) {
      _containers.push_back(id);
      // Without file service the cluster stays out of enabled, so the configuration reports it
      // off.
      if (fileService) _config->enabled.insert("cl-" + id);
      const std::string host = "host-" + id;
      Ref<FakeManagedObject> service = _site->Add<Zun::Zelta::ZeltaFileServiceSystem>("fs-" + host);
      // The host answers the shares named in the spec's uuids, or all shares when none are named:
      // for shares s1 and s2 and uuids {s2, x} only s2.
      service->On("queryFileShares", [shares](const std::vector<Ref<Ovrel::Any>>& args) -> Ref<Ovrel::Any> {
         auto* spec = static_cast<Zun::Zelta::FileShareQuerySpec*>(args.at(0).get());
         std::set<std::string> asked;
         if (spec->uuids) asked = std::set<std::string>(spec->uuids->GetValues().begin(), spec->uuids->GetValues().end());
         Ref<Zun::Zelta::FileShareQueryResult> result(new Zun::Zelta::FileShareQueryResult());
         for (const auto& share : shares)
            if (asked.empty() || asked.count(share->uuid)) result->GetFileShares()->Append(share.get());
         return result;
      });
      // Registers the container under datastore "ds-<id>" with cluster "cl-<id>" and host
      // "host-<id>".
      AddContainerHost(id, "ds-" + id, Cluster("cl-" + id).get(), Host(host).get());
   }

   // File-share queries of the container's host.
   size_t QueriesOf(const std::string& container) const {
      size_t n = 0;
      // Counts the queryFileShares calls logged for that container's host service.
      for (const std::string& name : _site->Log().Names()) n += name == "fs-host-" + container + ".queryFileShares";
      return n;
   }
   size_t AllQueries() const { return _site->Log().All().size(); }

   std::unique_ptr<JolmerTest::FakeSite> _site;
   Ref<FakeClusterConfig> _config;
   Ref<PolicyManager> _manager;
   std::vector<std::string> _containers;
};

Ref<AssociatedObjectSpec> ObjectSpec(const std::string& containerId, int32_t offset, int32_t limit,
                                     const std::string& type = "ZELTA_FILESHARE") {
   Ref<AssociatedObjectSpec> spec(new AssociatedObjectSpec());
   // An empty id leaves the container unset, which the manager reads as every container.
   if (!containerId.empty()) spec->containerId = new Pelun::Data::Policy::PelunContainerId(containerId);
   spec->objectType = type;
   spec->offset = offset;
   spec->limit = limit;
   return spec;
}

Ref<Ovrel::DataArray<AssociatedObjectSpec>> ObjectSpecs(const std::vector<Ref<AssociatedObjectSpec>>& specs) {
   Ref<Ovrel::DataArray<AssociatedObjectSpec>> array(new Ovrel::DataArray<AssociatedObjectSpec>());
   for (const auto& spec : specs) array->Append(spec.get());
   return array;
}

Ref<AssociatedPolicySpec> PolicySpec(const std::vector<std::string>& uuids, const std::string& containerId = "",
                                     const std::string& type = "ZELTA_FILESHARE") {
   Ref<AssociatedPolicySpec> spec(new AssociatedPolicySpec());
   for (const std::string& uuid : uuids) spec->GetObjectUuids()->Append(uuid);
   spec->objectType = type;
   if (!containerId.empty()) spec->containerId = containerId;
   return spec;
}

Ref<Ovrel::DataArray<AssociatedPolicySpec>> PolicySpecs(const std::vector<Ref<AssociatedPolicySpec>>& specs) {
   Ref<Ovrel::DataArray<AssociatedPolicySpec>> array(new Ovrel::DataArray<AssociatedPolicySpec>());
   for (const auto& spec : specs) array->Append(spec.get());
   return array;
}

// Comma-joined; a null array gives "".
std::string Joined(Ovrel::Array<std::string>* texts) {
   std::string out;
   for (size_t i = 0; texts && i < texts->GetCollectionLength(); ++i) out += (i ? "," : "") + texts->Get(i);
   return out;
}

// The result's objectType may be a plain string or an optional one; an unset optional shows as
// "<unset>".
std::string TypeOf(const std::string& type) { return type; }
std::string TypeOf(const Kelvo::Optional<std::string>& type) { return type.IsSet() ? type.GetValue() : "<unset>"; }

// "<container>|<policy>|<generation>|<type>|<uuids>" of every result.
template <class Results>
Set Described(const Results& results) {
   // A multiset makes the order of results irrelevant while duplicates still count; any result
   // carrying an error fails the test.
   Set out;
   for (size_t i = 0; results && i < results->GetCollectionLength(); ++i) {
      auto* r = results->Get(i);
      EXPECT_FALSE(r->error);
      out.insert(r->containerId.GetValue() + "|" + r->yendalPolicyId.GetValue() + "|" +
                 std::to_string(r->yendalGenerationNumber.GetValue()) + "|" + TypeOf(r->objectType) + "|" +
                 Joined(r->objectUuids.get()));
   }
   return out;
}

std::vector<Ref<FileShare>> Shares(const std::string& prefix, int count, const std::string& policyId,
                                   int64_t generation) {
   std::vector<Ref<FileShare>> shares;
   for (int i = 1; i <= count; ++i) shares.push_back(Share(prefix + std::to_string(i), PolicyText(policyId, generation)));
   return shares;
}

// Joins share lists of different policies or generations for one container.
std::vector<Ref<FileShare>> operator+(std::vector<Ref<FileShare>> a, const std::vector<Ref<FileShare>>& b) {
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

// The name of the argument the fault points at, or "<unset>".
std::string InvalidProperty(const Ovrel::Fault::InvalidArgument::Exception& e) {
   auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
   return fault->invalidProperty.IsSet() ? fault->invalidProperty.GetValue() : "<unset>";
}

// A null and an empty spec array both answer a non-null empty array and ask no host or cluster.
TEST_F(AssociationTest, WithoutSpecsBothAnswerAnEmptyArrayAndAskNothing) {
   AddContainer("c1", Shares("s", 2, "0a1", 1));
   for (bool given : {false, true}) {
      ObjectResults objects;
      _manager->GetAssociatedObjectsV2("0a1", {}, given ? ObjectSpecs({}).get() : nullptr, objects);
      ASSERT_TRUE(objects);
      EXPECT_EQ(objects->GetCollectionLength(), 0u);
      PolicyResults policies;
      _manager->GetAssociatedPolicyV2(given ? PolicySpecs({}).get() : nullptr, policies);
      ASSERT_TRUE(policies);
      EXPECT_EQ(policies->GetCollectionLength(), 0u);
   }
   EXPECT_EQ(AllQueries(), 0u);
   EXPECT_TRUE(_config->asked.empty());
}

// Each bad spec follows a valid one, so all specs must be checked before any work starts; an empty
// type is reported as objectType too, and results stay null.
TEST_F(AssociationTest, ArgumentsAreCheckedBeforeAnyContainerIsAsked) {
   AddContainer("c1", Shares("s", 2, "0a1", 1));
   const struct {
      std::vector<Ref<AssociatedObjectSpec>> specs;
      std::string invalid;
   } objectCases[] = {
      {{ObjectSpec("c1", 0, 1), ObjectSpec("c1", 0, 1, "ZELTA_OBJECT")}, "objectType"},
      {{ObjectSpec("c1", 0, 1), ObjectSpec("", 0, 1, "")}, "objectType"},
      {{ObjectSpec("c1", -1, 1)}, "offset"},
      {{ObjectSpec("c1", 0, -1)}, "limit"},
   };
   for (const auto& c : objectCases) {
      ObjectResults results;
      try {
         _manager->GetAssociatedObjectsV2("0a1", {}, ObjectSpecs(c.specs).get(), results);
         ADD_FAILURE() << "answered; expected " << c.invalid;
      } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
         EXPECT_EQ(InvalidProperty(e), c.invalid);
      }
      EXPECT_FALSE(results);
   }
   PolicyResults policies;
   try {
      _manager->GetAssociatedPolicyV2(PolicySpecs({PolicySpec({"s1"}, "c1"), PolicySpec({"s2"}, "", "ZELTA_OBJECT")}).get(),
                                      policies);
      ADD_FAILURE() << "answered";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(InvalidProperty(e), "objectType");
   }
   EXPECT_EQ(AllQueries(), 0u);
   EXPECT_TRUE(_config->asked.empty());
}

// 512 uuids in one call are answered, 513 (over three specs) are too many.
TEST_F(AssociationTest, AtMost512UuidsInOneCall) {
   // 500 + 1 + 11 = 512 uuids are accepted; only s1 exists, so there is one result, and all three
   // specs name c1, so there is one query.
   AddContainer("c1", Shares("s", 3, "0a1", 1));
   std::vector<std::string> many;
   for (int i = 0; i < 500; ++i) many.push_back("x" + std::to_string(i));
   std::vector<std::string> eleven(many.begin(), many.begin() + 11);
   PolicyResults policies;
   _manager->GetAssociatedPolicyV2(
      PolicySpecs({PolicySpec(many, "c1"), PolicySpec({"s1"}, "c1"), PolicySpec(eleven, "c1")}).get(), policies);
   EXPECT_EQ(Described(policies), (Set{"c1|0a1|1|ZELTA_FILESHARE|s1"}));
   const size_t askedFor512 = AllQueries();
   EXPECT_EQ(askedFor512, 1u);

   // Twelve uuids bring the total to 513, which fails with TooMany carrying 512 and asks nothing
   // more.
   eleven.push_back("x11");
   try {
      _manager->GetAssociatedPolicyV2(
         PolicySpecs({PolicySpec(many, "c1"), PolicySpec({"s1"}), PolicySpec(eleven, "c2")}).get(), policies);
      ADD_FAILURE() << "answered";
   } catch (const Fendro::Fault::TooMany::Exception& e) {
      auto* fault = static_cast<Fendro::Fault::TooMany*>(e.GetFault());
      ASSERT_TRUE(fault->maxBatchSize.IsSet());
      EXPECT_EQ(fault->maxBatchSize.GetValue(), 512);
   }
   EXPECT_EQ(AllQueries(), askedFor512);
}

TEST_F(AssociationTest, APageCountsItsOffsetAcrossTheGenerationsOfAContainer) {
   // Five shares of 0a1 generation 1, three of generation 2 and two of another policy, so 0a1 has
   // 8 matches.
   AddContainer("c1", Shares("g1-", 5, "0a1", 1) + Shares("g2-", 3, "0a1", 2) + Shares("o", 2, "0a2", 1));
   const struct {
      Kelvo::Optional<int64_t> generation;
      std::vector<Ref<AssociatedObjectSpec>> specs;
      Set expected;
   } cases[] = {
      {{}, {ObjectSpec("c1", 3, 4)}, {"c1|0a1|1|ZELTA_FILESHARE|g1-4,g1-5", "c1|0a1|2|ZELTA_FILESHARE|g2-1,g2-2"}},
      {{}, {ObjectSpec("c1", 0, 100)},
       {"c1|0a1|1|ZELTA_FILESHARE|g1-1,g1-2,g1-3,g1-4,g1-5", "c1|0a1|2|ZELTA_FILESHARE|g2-1,g2-2,g2-3"}},
      {int64_t(2), {ObjectSpec("c1", 1, 100)}, {"c1|0a1|2|ZELTA_FILESHARE|g2-2,g2-3"}},
      // Two pages of one container, overlapping: each share once, sorted.
      {int64_t(1), {ObjectSpec("c1", 1, 2), ObjectSpec("c1", 0, 2)}, {"c1|0a1|1|ZELTA_FILESHARE|g1-1,g1-2,g1-3"}},
      {{}, {ObjectSpec("c1", 0, 0)}, {}},
      {{}, {ObjectSpec("c1", 8, 5)}, {}},
   };
   for (const auto& c : cases) {
      ObjectResults results;
      _manager->GetAssociatedObjectsV2("0a1", c.generation, ObjectSpecs(c.specs).get(), results);
      EXPECT_EQ(Described(results), c.expected);
   }
}

TEST_F(AssociationTest, ASpecWithoutContainerPagesAcrossEveryContainerInIdOrder) {
   const std::string allContainers =
      "ContainerId is not specified in the spec, will query fileshare objects in all containers.";
   const std::string noFileService = "Container c3 doesn't exist or file service is not enabled on the cluster.";
   // c2 is added before c1, yet pages follow id order: c1 gives a1, a2 (z1 has another policy),
   // then c2 gives b1, b2, so offset 1 limit 3 is a2, b1, b2 and offset 0 limit 1 is a1.
   AddContainer("c2", Shares("b", 2, "0a1", 7));
   AddContainer("c1", Shares("a", 2, "0a1", 7) + Shares("z", 1, "0a9", 7));
   // c3's cluster has file service off: it is warned about and never queried.
   AddContainer("c3", Shares("c", 2, "0a1", 7), false);
   const size_t allBefore = JolmerTest::CountLines(allContainers);
   const size_t offBefore = JolmerTest::CountLines(noFileService);
   ObjectResults results;
   _manager->GetAssociatedObjectsV2("0a1", int64_t(7), ObjectSpecs({ObjectSpec("", 1, 3), ObjectSpec("", 0, 1)}).get(),
                                    results);
   EXPECT_EQ(Described(results), (Set{"c1|0a1|7|ZELTA_FILESHARE|a1,a2", "c2|0a1|7|ZELTA_FILESHARE|b1,b2"}));
   EXPECT_EQ(JolmerTest::CountLines(allContainers), allBefore + 1);
   const auto off = ZeltaTest::LogLinesWith(JolmerTest::gLogFile, noFileService);
   ASSERT_EQ(off.size(), offBefore + 1);
   EXPECT_NE(off.back().find(" warning "), std::string::npos) << off.back();
   EXPECT_EQ(QueriesOf("c3"), 0u);
   EXPECT_EQ(QueriesOf("c1"), 1u) << "one query for both pages";
}

// c1 holds a1, a2 (0a1 generation 3), b1 (0a1 generation 4), c1 (0a2 generation 3), n1 with a
// policy lacking a generation, and n2 with none; results group by container, policy and
// generation.
TEST_F(AssociationTest, ThePolicyOfNamedSharesByGroupAndTheSharesWithoutOne) {
   AddContainer("c1", Shares("a", 2, "0a1", 3) + Shares("b", 1, "0a1", 4) + Shares("c", 1, "0a2", 3) +
                         std::vector<Ref<FileShare>>{Share("n1", "(\"yendalProfileId\" \\'0a1\\')"), Share("n2", "")});
   AddContainer("c2", Shares("d", 1, "0a1", 3));
   const struct {
      std::string container;
      Set expected;
   } cases[] = {{"c1", {"c1|0a1|3|ZELTA_FILESHARE|a1,a2", "c1|0a1|4|ZELTA_FILESHARE|b1", "c1|0a2|3|ZELTA_FILESHARE|c1"}},
                {"", {"c1|0a1|3|ZELTA_FILESHARE|a1,a2", "c1|0a1|4|ZELTA_FILESHARE|b1", "c1|0a2|3|ZELTA_FILESHARE|c1",
                      "c2|0a1|3|ZELTA_FILESHARE|d1"}}};
   for (const auto& c : cases) {
      // n1, n2 and gone make the three missing shares in one warning line.
      const std::string missing = "3 fileShares associated policy could not be found: ";
      const size_t before = JolmerTest::CountLines(missing);
      PolicyResults results;
      _manager->GetAssociatedPolicyV2(
         PolicySpecs({PolicySpec({"a1", "b1", "n1"}, c.container), PolicySpec({"c1", "a2", "n2", "gone"}, c.container),
                      PolicySpec({"d1"}, c.container == "" ? "" : "c9")})
            .get(),
         results);
      EXPECT_EQ(Described(results), c.expected) << "container " << c.container;
      const auto lines = ZeltaTest::LogLinesWith(JolmerTest::gLogFile, missing);
      ASSERT_EQ(lines.size(), before + 1) << "container " << c.container;
      for (const char* uuid : {"n1 ", "n2 ", "gone "}) EXPECT_NE(lines.back().find(uuid), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find(" warning "), std::string::npos) << lines.back();
   }
   // Seven is the three uuids of the first c1 spec plus the four of the second.
   EXPECT_GE(JolmerTest::CountLines("Start GetAsssociatedPolicyV2: containerId=c1, number of fileshares=7."), 1u);
   EXPECT_GE(JolmerTest::CountLines("1 fileShares associated policy could not be found: d1 "), 1u) << "c9 is unknown";
}

// A spec that names no share asks for nothing: its container's hosts would
// answer every share for an empty uuid list.
TEST_F(AssociationTest, ASpecWithoutUuidsAsksNothing) {
   AddContainer("c1", Shares("a", 2, "0a1", 1));
   AddContainer("c2", Shares("b", 2, "0a1", 1));
   // A spec whose uuid list was never set, unlike PolicySpec({}), which leaves an empty one.
   Ref<AssociatedPolicySpec> unset(new AssociatedPolicySpec());
   unset->objectType = "ZELTA_FILESHARE";
   unset->containerId = std::string("c2");
   PolicyResults results;
   _manager->GetAssociatedPolicyV2(PolicySpecs({PolicySpec({}, "c1"), unset, PolicySpec({})}).get(), results);
   ASSERT_TRUE(results);
   EXPECT_EQ(Described(results), Set{});
   EXPECT_EQ(AllQueries(), 0u);
   EXPECT_FALSE(unset->objectUuids) << "the caller's spec is left as it was";
   _manager->GetAssociatedPolicyV2(PolicySpecs({PolicySpec({}, "c1"), PolicySpec({"b2"}, "c2")}).get(), results);
   EXPECT_EQ(Described(results), (Set{"c2|0a1|1|ZELTA_FILESHARE|b2"}));
   EXPECT_EQ(QueriesOf("c1"), 0u);
}

TEST_F(AssociationTest, AFailingContainerIsLoggedAndTheOthersAnswer) {
   AddContainer("c1", Shares("a", 2, "0a1", 1));
   AddContainer("c2", Shares("b", 2, "0a1", 1));
   AddContainer("c3", Shares("c", 2, "0a1", 1));
   // c2's cluster configuration throws; that container is logged at error level and the others
   // still answer.
   _config->failing.insert("cl-c2");
   const std::string objectsFailed = "Failed to get associated fileshare objects in container c2 with error "
                                     "configuration of cl-c2 lost.";
   const std::string policyFailed = "Failed to get associated policy for objects in container c2 with error "
                                    "configuration of cl-c2 lost.";
   const size_t objectsBefore = JolmerTest::CountLines(objectsFailed);
   const size_t policyBefore = JolmerTest::CountLines(policyFailed);

   ObjectResults objects;
   _manager->GetAssociatedObjectsV2(
      "0a1", {}, ObjectSpecs({ObjectSpec("c1", 0, 9), ObjectSpec("c2", 0, 9), ObjectSpec("c3", 0, 1)}).get(), objects);
   EXPECT_EQ(Described(objects), (Set{"c1|0a1|1|ZELTA_FILESHARE|a1,a2", "c3|0a1|1|ZELTA_FILESHARE|c1"}));
   const auto lines = ZeltaTest::LogLinesWith(JolmerTest::gLogFile, objectsFailed);
   ASSERT_EQ(lines.size(), objectsBefore + 1);
   EXPECT_NE(lines.back().find(" error "), std::string::npos) << lines.back();

   PolicyResults policies;
   _manager->GetAssociatedPolicyV2(
      PolicySpecs({PolicySpec({"a1"}, "c1"), PolicySpec({"b1"}, "c2"), PolicySpec({"c2"}, "c3")}).get(), policies);
   EXPECT_EQ(Described(policies), (Set{"c1|0a1|1|ZELTA_FILESHARE|a1", "c3|0a1|1|ZELTA_FILESHARE|c2"}));
   EXPECT_EQ(JolmerTest::CountLines(policyFailed), policyBefore + 1);

   // Without container the failing cluster fails the one worker.
   const std::string allFailed = "Failed to get associated fileshare objects in container  with error "
                                 "configuration of cl-c2 lost.";
   const size_t allBefore = JolmerTest::CountLines(allFailed);
   // Without a container one worker walks every container, so c2's failure drops the whole answer,
   // and the log line names an empty container.
   _manager->GetAssociatedObjectsV2("0a1", {}, ObjectSpecs({ObjectSpec("", 0, 9)}).get(), objects);
   EXPECT_EQ(Described(objects), Set{});
   EXPECT_EQ(JolmerTest::CountLines(allFailed), allBefore + 1);
}

// Anything but a framework exception leaves its worker and fails the call;
// a container named by another kind of id fails it before anything is asked.
TEST_F(AssociationTest, AnExceptionOutsideTheFrameworkFailsTheCall) {
   AddContainer("c1", Shares("a", 2, "0a1", 1));
   AddContainer("c2", Shares("b", 2, "0a1", 1));
   // Replaces c2's host service with one that throws a std::logic_error, which the call lets
   // through, leaving objects null.
   _site->Add<Zun::Zelta::ZeltaFileServiceSystem>("fs-host-c2")
      ->On("queryFileShares", [](const std::vector<Ref<Ovrel::Any>>&) -> Ref<Ovrel::Any> {
         throw std::logic_error("broken host answer");
      });
   ObjectResults objects;
   EXPECT_THROW(_manager->GetAssociatedObjectsV2("0a1", {},
                                                 ObjectSpecs({ObjectSpec("c1", 0, 9), ObjectSpec("c2", 0, 9)}).get(),
                                                 objects),
                std::logic_error);
   EXPECT_FALSE(objects);

   Ref<AssociatedObjectSpec> byDatastore = ObjectSpec("", 0, 1);
   // A datastore id as container fails with a type mismatch before any host is asked.
   byDatastore->containerId = new Pelun::Data::Policy::DatastoreId();
   const size_t asked = AllQueries();
   EXPECT_THROW(_manager->GetAssociatedObjectsV2("0a1", {}, ObjectSpecs({ObjectSpec("c1", 0, 1), byDatastore}).get(),
                                                 objects),
                Kelvo::TypeMismatchException);
   EXPECT_EQ(AllQueries(), asked);
}

// More calls at once than the pool has threads: each finishes with its answer.
TEST_F(AssociationTest, ManyConcurrentCallsFinish) {
   // 24 callers each ask five containers and must each get five results, one per container.
   for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) AddContainer(id, Shares(std::string(id) + "-", 3, "0a1", 1));
   std::atomic<int> right{0};
   std::vector<std::thread> callers;
   for (int t = 0; t < 24; ++t)
      callers.emplace_back([&] {
         ObjectResults results;
         _manager->GetAssociatedObjectsV2(
            "0a1", {},
            ObjectSpecs({ObjectSpec("c1", 0, 9), ObjectSpec("c2", 0, 9), ObjectSpec("c3", 0, 9), ObjectSpec("c4", 0, 9),
                         ObjectSpec("c5", 0, 9)})
               .get(),
            results);
         if (results && results->GetCollectionLength() == 5) ++right;
      });
   for (auto& caller : callers) caller.join();
   EXPECT_EQ(right.load(), 24);
}

}  // namespace
}  // namespace ZeltaJolmer
