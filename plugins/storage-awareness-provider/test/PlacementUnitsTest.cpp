// The parts of placement matching: the policy JSON, the cluster's data
// services, the per-container checks, the satisfiability batches, asking a
// container's hosts in turn and the verdicts as match entries.
#include <gtest/gtest.h>

#include <set>

#include "ContainerRegistry.h"
#include "Fendro/Types.h"
#include "FileShares.h"
#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "PlacementChecks.h"
#include "PlacementFakes.h"
#include "PlacementFaults.h"
#include "PlacementJson.h"
#include "PlacementSatisfiability.h"
#include "PolicyLog.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using PlacementFakes::Bool;
using PlacementFakes::Int;
using PlacementFakes::Long;
using PlacementFakes::Text;

// Base for the unit tests. Its SetUp sends PolicyLogger's lines to the plugin logger, so
// CountLines can see them.
class PlacementUnitsTest : public JolmerTest::ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      PolicyLogger().KeepFirst(JolmerTest::PluginLogger().get());
   }
};

// ---- policy JSON ----------------------------------------------------------

using PlacementJsonTest = PlacementUnitsTest;

// Only replicaPreference and locality texts are shortened, e.g. "RAID-1 (Mirroring) - Performance"
// becomes "Performance". 5000000000 is above the int32 range and must stay exact. The quote,
// backslash and newline in the id are escaped, and an empty map gives "{}".
TEST_F(PlacementJsonTest, WritesEveryCarriedKindCompactlyAndReplacesDisplayTexts) {
   const struct {
      CapabilityMap map;
      std::string json;
   } rows[] = {
      {{{"replicaPreference", Text("RAID-5/6 (Erasure Coding) - Capacity")}}, R"({"replicaPreference":"Capacity"})"},
      {{{"replicaPreference", Text("RAID-1 (Mirroring) - Performance")}}, R"({"replicaPreference":"Performance"})"},
      {{{"locality", Text("Preferred Fault Domain")}}, R"({"locality":"Preferred"})"},
      {{{"locality", Text("Secondary Fault Domain")}}, R"({"locality":"NonPreferred"})"},
      {{{"locality", Text("None")}}, R"({"locality":"None"})"},
      {{{"locality", Text("HostLocal")}}, R"({"locality":"HostLocal"})"},
      // Only the two display keys carry display texts.
      {{{"storageType", Text("Preferred Fault Domain")}}, R"({"storageType":"Preferred Fault Domain"})"},
      {{{"forceProvisioning", Bool(true)},
        {"hostFailuresToTolerate", Int(-1)},
        {"yendalProfileGenerationNumber", Long(5000000000)},
        {"yendalProfileId", Text("p\"1\\\n")}},
       R"({"forceProvisioning":true,"hostFailuresToTolerate":-1,"yendalProfileGenerationNumber":5000000000,"yendalProfileId":"p\"1\\\n"})"},
      {{}, "{}"},
   };
   for (const auto& row : rows) EXPECT_EQ(CapabilitiesToJson(row.map), row.json);
}

TEST_F(PlacementJsonTest, LeavesOutAndLogsKindsItCannotCarry) {
   Ref<Ovrel::Array<std::string>> list(new Ovrel::Array<std::string>());
   list->Append("a");
   // Neither a string array nor a null value can be carried, so both are dropped from the JSON.
   // Only stripeWidth remains.
   CapabilityMap map = {{"stripeWidth", Int(2)}, {"zList", Ref<Ovrel::Any>(list.get())}, {"zNull", nullptr}};
   // Matched as the logged text stands. The logged line ends with the type kind number of the
   // dropped value.
   const size_t before = JolmerTest::CountLines("CAPABILITY_LIST doesn't supportdata type zList: ");
   EXPECT_EQ(CapabilitiesToJson(map), R"({"stripeWidth":2})");
   EXPECT_EQ(JolmerTest::CountLines(
                "CAPABILITY_LIST doesn't supportdata type zList: " + std::to_string(list->_GetType()->GetKind()) + "."),
             before + 1);
   // The null value is logged under its key as well; only the prefix is matched here.
   EXPECT_GE(JolmerTest::CountLines("CAPABILITY_LIST doesn't supportdata type zNull: "), 1u);
}

// Unlike other keys, a display key whose value is not text is not dropped: the whole call throws a
// type mismatch, a null value included.
TEST_F(PlacementJsonTest, ADisplayKeyThatIsNoTextFailsTheCall) {
   EXPECT_THROW(CapabilitiesToJson({{"locality", Int(1)}}), Kelvo::TypeMismatchException);
   EXPECT_THROW(CapabilitiesToJson({{"replicaPreference", nullptr}}), Kelvo::TypeMismatchException);
}

// ---- cluster data services -----------------------------------------------

Ref<Zun::Cluster::ZeltaClusterConfig> Config(const Kelvo::Optional<bool>& dedup,
                                             const Kelvo::Optional<bool>& compression, bool withEfficiency,
                                             const Kelvo::Optional<bool>& encryption) {
   // The efficiency part exists only when withEfficiency is true, and its two flags may be unset.
   // The encryption part exists only when encryption is set.
   Ref<Zun::Cluster::ZeltaClusterConfig> config(new Zun::Cluster::ZeltaClusterConfig());
   if (withEfficiency)
      config->dataEfficiency = new Zun::Cluster::ZeltaClusterConfig::DataEfficiency(dedup, compression);
   if (encryption.IsSet())
      config->dataEncryption = new Zun::Cluster::ZeltaClusterConfig::DataEncryption(encryption.GetValue());
   return config;
}

Ref<Ovrel::MoRef> Cluster(const std::string& id) {
   return Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.ClusterComputeResource", id));
}

// A fresh fake configuration object is made for every test but registered only by Register. This
// lets a test first see what happens while it is unregistered. TearDown always unregisters it.
class ClusterDataServicesTest : public PlacementUnitsTest {
protected:
   void SetUp() override {
      PlacementUnitsTest::SetUp();
      _system = new PlacementFakes::FakeClusterConfigSystem();
   }
   void TearDown() override { Kelvo::Service::GetApp()->UnregisterObject(kClusterConfigSystemId); }
   void Register() {
      Kelvo::Service::GetApp()->RegisterObject(kClusterConfigSystemId, Ref<Kelvo::Object>(_system.get()));
   }

   Ref<PlacementFakes::FakeClusterConfigSystem> _system;
};

// Unset flags print as 0. DedupAndCompression needs dedup on. CompressionOnly needs dedup off and
// compression on. NoSpaceEfficiency needs both off. An empty or unknown request, or no efficiency
// part, is not checked. Encryption must equal the request, and a missing part only fails a request
// of true.
TEST_F(ClusterDataServicesTest, MismatchesOfSpaceEfficiencyAndEncryption) {
   Register();
   const Kelvo::Optional<bool> unset, yes(true), no(false);
   // Matched exactly as the check writes it.
   const std::string efficiency = "Data efficiency is requried as ";
   const std::string encryption = "Data at rest encryption is required as ";
   const struct {
      const char* name;
      CapabilityMap map;
      Ref<Zun::Cluster::ZeltaClusterConfig> config;  // null: the cluster has none
      std::vector<std::string> texts;
   } rows[] = {
      {"dedup unset",
       {{"datastoreSpaceEfficiency", Text("DedupAndCompression")}},
       Config(unset, yes, true, unset),
       {efficiency + "DedupAndCompression on cluster c1 however dedup is 0 and compression is 1."}},
      {"dedup on", {{"datastoreSpaceEfficiency", Text("DedupAndCompression")}}, Config(yes, unset, true, unset), {}},
      {"compression only", {{"datastoreSpaceEfficiency", Text("CompressionOnly")}}, Config(no, yes, true, unset), {}},
      {"compression with dedup",
       {{"datastoreSpaceEfficiency", Text("CompressionOnly")}},
       Config(yes, yes, true, unset),
       {efficiency + "CompressionOnly on cluster c1 however dedup is 1 and compression is 1."}},
      {"compression unset",
       {{"datastoreSpaceEfficiency", Text("CompressionOnly")}},
       Config(no, unset, true, unset),
       {efficiency + "CompressionOnly on cluster c1 however dedup is 0 and compression is 0."}},
      {"none asked, compression on",
       {{"datastoreSpaceEfficiency", Text("NoSpaceEfficiency")}},
       Config(no, yes, true, unset),
       {efficiency + "NoSpaceEfficiency on cluster c1 however dedup is 0 and compression is 1."}},
      {"none asked, all off",
       {{"datastoreSpaceEfficiency", Text("NoSpaceEfficiency")}},
       Config(no, unset, true, unset),
       {}},
      {"no efficiency part",
       {{"datastoreSpaceEfficiency", Text("DedupAndCompression")}},
       Config(unset, unset, false, unset),
       {}},
      {"empty request", {{"datastoreSpaceEfficiency", Text("")}}, Config(unset, unset, true, unset), {}},
      {"unknown request", {{"datastoreSpaceEfficiency", Text("Other")}}, Config(yes, yes, true, unset), {}},
      // The state text "not set." comes before the sentence's own full stop.
      {"encryption without part",
       {{"dataAtRestEncryption", Bool(true)}},
       Config(unset, unset, false, unset),
       {encryption + "true on cluster c1 however its state is not set.."}},
      {"encryption, no configuration",
       {{"dataAtRestEncryption", Bool(true)}},
       nullptr,
       {encryption + "true on cluster c1 however its state is not set.."}},
      {"encryption off",
       {{"dataAtRestEncryption", Bool(true)}},
       Config(unset, unset, false, no),
       {encryption + "true on cluster c1 however its state is 0."}},
      {"encryption on", {{"dataAtRestEncryption", Bool(true)}}, Config(unset, unset, false, yes), {}},
      {"no encryption wanted, on",
       {{"dataAtRestEncryption", Bool(false)}},
       Config(unset, unset, false, yes),
       {encryption + "false on cluster c1 however its state is 1."}},
      {"no encryption wanted, no part",
       {{"dataAtRestEncryption", Bool(false)}},
       Config(unset, unset, false, unset),
       {}},
      {"both, in order",
       {{"dataAtRestEncryption", Bool(true)}, {"datastoreSpaceEfficiency", Text("DedupAndCompression")}},
       Config(no, no, true, no),
       {efficiency + "DedupAndCompression on cluster c1 however dedup is 0 and compression is 0.",
        encryption + "true on cluster c1 however its state is 0."}},
   };
   // texts starts with "kept" to show that mismatch texts are appended, not written over what is
   // already there.
   for (const auto& row : rows) {
      _system->Set("c1", row.config);
      std::vector<std::string> texts = {"kept"};
      CheckClusterDataServices(Cluster("c1").get(), row.map, texts);
      std::vector<std::string> expected = {"kept"};
      expected.insert(expected.end(), row.texts.begin(), row.texts.end());
      EXPECT_EQ(texts, expected) << row.name;
   }
}

// Without the two capabilities, no object is needed and none is asked. With encryption requested
// and nothing registered, the call throws NotFoundException. After Register, a value of the wrong
// kind for either key throws a type mismatch.
TEST_F(ClusterDataServicesTest, NothingIsAskedWithoutTheTwoCapabilitiesAndTheObjectIsNeededWithThem) {
   std::vector<std::string> texts;
   CheckClusterDataServices(Cluster("c1").get(), {{"stripeWidth", Int(2)}}, texts);
   EXPECT_TRUE(texts.empty()) << "the object is not registered and not asked";
   EXPECT_THROW(CheckClusterDataServices(Cluster("c1").get(), {{"dataAtRestEncryption", Bool(true)}}, texts),
                Kelvo::NotFoundException);
   Register();
   CheckClusterDataServices(Cluster("c1").get(), {{"stripeWidth", Int(2)}}, texts);
   EXPECT_TRUE(_system->Asked().empty());
   EXPECT_THROW(CheckClusterDataServices(Cluster("c1").get(), {{"datastoreSpaceEfficiency", Bool(true)}}, texts),
                Kelvo::TypeMismatchException);
   EXPECT_THROW(CheckClusterDataServices(Cluster("c1").get(), {{"dataAtRestEncryption", Text("yes")}}, texts),
                Kelvo::TypeMismatchException);
}

// ---- per-container checks -------------------------------------------------

std::string Describe(Ovrel::MethodFault* fault) {
   // "none" for no fault. Otherwise the type name, one "[key|text]" per message with "-" for an
   // unset text, and msg when it is not empty.
   if (!fault) return "none";
   std::string text = fault->_GetType()->GetName();
   for (size_t i = 0; fault->faultMessage && i < fault->faultMessage->GetCollectionLength(); ++i) {
      Ovrel::LocalizableMessage* message = fault->faultMessage->Get(i);
      text += " [" + message->key + "|" + (message->message.IsSet() ? message->message.GetValue() : "-") + "]";
   }
   if (!fault->msg.empty()) text += " msg=" + fault->msg;
   return text;
}

// The rows run in order against the same seen set. The second "bare" is a duplicate, so a
// container enters seen even when its own check failed. A null host list counts as no hosts, like
// an empty one.
TEST_F(PlacementUnitsTest, ContainerChecksInTheirOrder) {
   Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts(new Ovrel::DataArray<Ovrel::MoRef>());
   hosts->Append(Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", "h1")).get());
   Ref<Ovrel::DataArray<Ovrel::MoRef>> none(new Ovrel::DataArray<Ovrel::MoRef>());
   const CapabilityMap map = {{"stripeWidth", Int(1)}};
   // Starts with "seen", so that id is a duplicate on its first row.
   std::set<std::string> seen = {"seen"};
   const struct {
      std::string id;
      Ref<Ovrel::MoRef> cluster;
      Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
      std::string error;
   } rows[] = {
      {"unknown", nullptr, nullptr, "zun.fault.NotFound [|Container id is not present.]"},
      {"seen", Cluster("c1"), hosts, "fendro.fault.DuplicateEntry [|Container id is duplicate.]"},
      {"bare", Cluster("c1"), none, "pelun.fault.StorageFault [|DataStore has no hosts.]"},
      {"bare", Cluster("c1"), hosts, "fendro.fault.DuplicateEntry [|Container id is duplicate.]"},
      {"absent", Cluster("c1"), nullptr, "pelun.fault.StorageFault [|DataStore has no hosts.]"},
      {"good", Cluster("c1"), hosts, "none"},
   };
   for (const auto& row : rows)
      EXPECT_EQ(Describe(ContainerPlacementError(row.id, row.cluster.get(), row.hosts.get(), map, seen).get()),
                row.error)
         << row.id;
}

// ---- batches --------------------------------------------------------------

using Subject = Pelun::Data::Policy::Placement::MatchingSubject;

Ref<Subject> MakeSubject(const Kelvo::Optional<int64_t>& sizeInMB, Fendro::Storage::Replication::DeviceId* device) {
   return Ref<Subject>(new Subject("VirtualDisk", sizeInMB, device, nullptr));
}

// 10 MB becomes 10 × 1048576 = 10485760 bytes in one new-object batch. An object id instead gives
// one change batch with only that id. A device id of another class throws a type mismatch.
TEST_F(PlacementUnitsTest, ANewObjectAsksByItsSizeInBytesAnExistingOneByItsIdOnly) {
   PolicyChangeBatches change;
   NewPolicyBatches fresh;
   BuildSatisfiabilityBatches(MakeSubject(int64_t(10), nullptr).get(), "{}", change, fresh);
   ASSERT_EQ(fresh.GetCollectionLength(), 1u);
   EXPECT_EQ(change.GetCollectionLength(), 0u);
   EXPECT_EQ(fresh.Get(0)->sizes->GetValues(), (std::vector<int64_t>{10485760}));
   EXPECT_EQ(fresh.Get(0)->policy.GetValue(), "{}");

   PolicyChangeBatches change2;
   NewPolicyBatches fresh2;
   Ref<Pelun::Data::Policy::StorageObjectId> object(new Pelun::Data::Policy::StorageObjectId("obj-1"));
   BuildSatisfiabilityBatches(MakeSubject(int64_t(10), object.get()).get(), R"({"a":1})", change2, fresh2);
   ASSERT_EQ(change2.GetCollectionLength(), 1u);
   EXPECT_EQ(fresh2.GetCollectionLength(), 0u);
   EXPECT_EQ(change2.Get(0)->uuids->GetValues(), (std::vector<std::string>{"obj-1"}));
   EXPECT_EQ(change2.Get(0)->policy.GetValue(), R"({"a":1})");

   Ref<Fendro::Storage::Replication::DeviceId> other(new Fendro::Storage::Replication::DeviceId());
   EXPECT_THROW(BuildSatisfiabilityBatches(MakeSubject(int64_t(10), other.get()).get(), "{}", change2, fresh2),
                Kelvo::TypeMismatchException);
}

// ---- asking a container's hosts ------------------------------------------

class HostSatisfiabilityTest : public PlacementUnitsTest {
protected:
   // HostSet keeps hosts in id order, whatever order the ids are given in.
   HostSet Hosts(const std::vector<std::string>& ids) {
      HostSet hosts;
      for (const std::string& id : ids) hosts.insert(Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", id)));
      return hosts;
   }
   // The container id "c-1" is what the returned verdicts are expected to name. The change flag
   // chooses between a change batch for obj-1 and a new-object batch of 1 MB.
   Ref<PolicyVerdicts> Ask(const HostSet& hosts, bool change) {
      Ref<PolicyChangeBatches> changeBatches(new PolicyChangeBatches());
      Ref<NewPolicyBatches> newBatches(new NewPolicyBatches());
      Ref<Pelun::Data::Policy::StorageObjectId> object(new Pelun::Data::Policy::StorageObjectId("obj-1"));
      BuildSatisfiabilityBatches(MakeSubject(int64_t(1), change ? object.get() : nullptr).get(), "{}", *changeBatches,
                                 *newBatches);
      return GetPolicySatisfiability("c-1", hosts, changeBatches, newBatches, PlacementFakes::SystemsOf(_hosts));
   }
   std::vector<std::string> Asked() {
      std::vector<std::string> out;
      for (const auto& call : _hosts->Calls())
         out.push_back(call.host + ":" + call.method + (call.detailedFalse ? "" : ":flag?"));
      return out;
   }
   static std::string Verdict(InternalSystem::PolicySatisfiability* v) {
      // Produces uuid or "-", then yes or no, then the reason text. The reason is "-" when its
      // text is unset and "none" when there is no reason.
      return (v->uuid.IsSet() ? v->uuid.GetValue() : "-") + ":" + (v->satisfiable ? "yes" : "no") + ":" +
             (v->reason ? (v->reason->message.IsSet() ? v->reason->message.GetValue() : "-") : "none");
   }
   static std::vector<std::string> Verdicts(PolicyVerdicts* verdicts) {
      std::vector<std::string> out;
      for (size_t i = 0; i < verdicts->GetCollectionLength(); ++i) out.push_back(Verdict(verdicts->Get(i)));
      return out;
   }
   static Ref<PolicyVerdicts> Down(const PlacementFakes::HostCall& call) {
      // Script for a host that is down: every call to it throws with the host's name.
      throw Kelvo::Exception(call.host + " is down");
   }

   std::shared_ptr<PlacementFakes::FakeHostState> _hosts = std::make_shared<PlacementFakes::FakeHostState>();
};

TEST_F(HostSatisfiabilityTest, AFailingHostHandsOverToTheNextAndTheAnswerNamesTheContainer) {
   _hosts->Script("h1", Down);
   _hosts->Script("h2", [](const PlacementFakes::HostCall&) {
      return PlacementFakes::Verdicts({{true, ""}, {false, "full"}});
   });
   const size_t before =
      JolmerTest::CountLines("Failed to get policy satisfiability from system h1 with error h1 is down.");
   // h1, h2 and h3 are asked in id order. h1 throws and is logged, h2 answers, and h3 is never
   // asked. Both verdicts of h2 are returned with uuid c-1.
   Ref<PolicyVerdicts> verdicts = Ask(Hosts({"h3", "h2", "h1"}), false);
   EXPECT_EQ(Verdicts(verdicts.get()), (std::vector<std::string>{"c-1:yes:none", "c-1:no:full"}));
   EXPECT_EQ(Asked(), (std::vector<std::string>{"h1:new", "h2:new"})) << "hosts in id order; the first answer ends it";
   EXPECT_EQ(JolmerTest::CountLines("Failed to get policy satisfiability from system h1 with error h1 is down."),
             before + 1);
}

TEST_F(HostSatisfiabilityTest, NoAnsweringHostGivesOneUnsatisfiableVerdictWithTheLastError) {
   _hosts->Script("h1", Down);
   _hosts->Script("h2", Down);
   // When every host fails, the result is a single unsatisfiable verdict whose reason is the error
   // of the last host tried.
   EXPECT_EQ(Verdicts(Ask(Hosts({"h1", "h2"}), true).get()), (std::vector<std::string>{"c-1:no:h2 is down"}));
   EXPECT_EQ(Asked(), (std::vector<std::string>{"h1:change", "h2:change"}));

   // A set whose only host is null makes no call. It still gives one unsatisfiable verdict, with
   // an empty reason text.
   HostSet withNull = Hosts({});
   withNull.insert(Ref<Ovrel::MoRef>());
   EXPECT_EQ(Verdicts(Ask(withNull, true).get()), (std::vector<std::string>{"c-1:no:"})) << "no usable host";
   EXPECT_EQ(Asked().size(), 2u);
}

TEST_F(HostSatisfiabilityTest, AnEmptyAnswerEndsTheAskingAndCountsAsNotSatisfiable) {
   // An empty answer counts as an answer, so h2 is never asked. The result is a single
   // unsatisfiable verdict with an empty reason.
   _hosts->Script("h1", [](const PlacementFakes::HostCall&) { return PlacementFakes::Verdicts({}); });
   EXPECT_EQ(Verdicts(Ask(Hosts({"h1", "h2"}), false).get()), (std::vector<std::string>{"c-1:no:"}));
   EXPECT_EQ(Asked(), (std::vector<std::string>{"h1:new"}));
}

// ---- verdicts as matches --------------------------------------------------

TEST_F(PlacementUnitsTest, VerdictsBecomeErrorsOrInfosAndTheFirstEntryOfAContainerStays) {
   // Builds a verdict with an optional uuid. A reason becomes a message with key "k" and that
   // text.
   auto verdict = [](const char* uuid, bool satisfiable, const char* reason) {
      Ref<Ovrel::LocalizableMessage> message;
      if (reason) {
         message = new Ovrel::LocalizableMessage();
         message->key = "k";
         message->message = std::string(reason);
      }
      return Ref<InternalSystem::PolicySatisfiability>(new InternalSystem::PolicySatisfiability(
         uuid ? Kelvo::Optional<std::string>(uuid) : Kelvo::Optional<std::string>(), satisfiable, message.get()));
   };
   Ref<PolicyVerdicts> verdicts(new PolicyVerdicts());
   // "yes" appears twice and its later unsatisfiable verdict is dropped, because the first entry
   // of a container stays. A verdict without a uuid is stored under "".
   for (const auto& v : {verdict("no", false, "full"), verdict("bare", false, nullptr), verdict("info", true, "tight"),
                         verdict("yes", true, nullptr), verdict("yes", false, "later"), verdict("kept", true, nullptr),
                         verdict(nullptr, true, nullptr)})
      verdicts->Append(v.get());
   MatchTable matches;
   // An error already in the table for "kept" must stay, even after a satisfiable verdict for
   // "kept".
   matches["kept"].error = BuildFaultWithMessages<Zun::Fault::NotFound>({"x"});
   SatisfiabilityToMatches(matches, verdicts.get());
   std::map<std::string, std::string> seen;
   for (const auto& [id, match] : matches) seen[id] = Describe(match.error.get()) + " / " + Describe(match.info.get());
   // An unsatisfiable verdict becomes a StorageFault error whose msg repeats the reason. Without a
   // reason it becomes a bare fault. A satisfiable verdict with a reason becomes an info; without
   // one, it leaves both empty.
   EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"no", "pelun.fault.StorageFault [k|full] msg=full / none"},
                      {"bare", "pelun.fault.StorageFault / none"},
                      {"info", "none / pelun.fault.StorageFault [k|tight] msg=tight"},
                      {"yes", "none / none"},
                      {"kept", "zun.fault.NotFound [|x] / none"},
                      {"", "none / none"},
                   }));
}

}  // namespace
}  // namespace ZeltaJolmer
