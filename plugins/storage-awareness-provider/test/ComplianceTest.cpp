// Compliance queries against in-process fake hosts ("zeltaSystemEx" and the
// file service per host) and a native fake of the cluster's object system:
// argument rules, hand-over between hosts, statuses and health texts, the
// cluster road and the merge of file shares. Results are compared as sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PolicyTestObjects.h"
#include "ComplianceQuery.h"
#include "ContainerRegistry.h"
#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Array.h"
#include "Ovrel/Faults.h"
#include "PolicyLog.h"
#include "PolicyManager.h"
#include "PolicyTypes.h"
#include "support/FakeManagedObject.h"

namespace ZeltaJolmer {
namespace {

using JolmerTest::ClusterRef;
using JolmerTest::HostRef;

using Kelvo::Optional;
using Kelvo::Ref;
using Ovrel::MoRef;
using Pelun::Data::Policy::Compliance::ComplianceSubject;
using Pelun::Data::Policy::Compliance::ZeltaComplianceResult;
using HostGroup = Zun::Zelta::Host::ComplianceResult;

// Every host group and every cluster entry built below carries this check time.
const Kelvo::System::DateTime kCheckTime(2026, 1, 2, 3, 4, 5);


constexpr auto Subject = JolmerTest::ComplianceSubjectOf;

// Subjects keep the order given.
Ref<ComplianceSubjectArray> Subjects(const std::vector<Ref<ComplianceSubject>>& subjects) {
   Ref<ComplianceSubjectArray> array(new ComplianceSubjectArray());
   for (const auto& s : subjects) array->Append(s.get());
   return array;
}

// One object as a host reports it: uuid, compliance status text and the numeric health state.
struct Detail {
   std::string uuid;
   std::string status;
   int32_t state;
};

// Profile and generation are optional, so a test can give an answer group with either one unset.
// That unset value is what decides out-of-date cases.
Ref<HostGroup> Group(Optional<std::string> profile, Optional<int32_t> generation, const std::vector<Detail>& details) {
   Ref<HostGroup> group(new HostGroup());
   group->checkTime = kCheckTime;
   group->profileId = profile;
   group->generation = generation;
   for (const Detail& d : details)
      group->GetObjComplianceDetail()->Append(
         Ref<Zun::Zelta::Host::ComplianceDetail>(
            new Zun::Zelta::Host::ComplianceDetail(d.uuid, d.status, d.state, nullptr))
            .get());
   return group;
}

// Text and Number print "-" for an unset value, in every recorded row below.
std::string Text(const Optional<std::string>& v) { return v.IsSet() ? v.GetValue() : "-"; }
template <class N>
std::string Number(const Optional<N>& v) {
   return v.IsSet() ? std::to_string(v.GetValue()) : "-";
}

// "entity status health healthy profile generation container" of each
// result, sorted; checks what every result must carry.
std::vector<std::string> Describe(ComplianceResultArray* results) {
   std::vector<std::string> out;
   for (size_t i = 0; results && i < results->GetCollectionLength(); ++i) {
      auto* r = dynamic_cast<ZeltaComplianceResult*>(results->Get(i));
      if (!r) {
         ADD_FAILURE() << "result " << i << " is not a ZeltaComplianceResult";
         continue;
      }
      EXPECT_EQ(r->zeltaKeshHealthStatus, Zun::Host::ZELTAOBJECTDATAPROTECTIONHEALTHSTATE_UNKNOWN);
      EXPECT_TRUE(r->profile) << "profile always set";
      EXPECT_TRUE(r->operationalStatus) << "operational status always set";
      EXPECT_FALSE(r->info);
      EXPECT_FALSE(r->errorCause);
      // A result missing either part has already been flagged above. Skipping it avoids
      // dereferencing null.
      if (!r->profile || !r->operationalStatus) continue;
      auto* entity = dynamic_cast<Pelun::Data::Policy::StorageObjectId*>(r->entity.get());
      auto* container = dynamic_cast<Pelun::Data::Policy::PelunContainerId*>(r->containerId.get());
      out.push_back(
         (entity ? entity->id : "?") + " " + r->complianceStatus + " " + r->zeltaHealthStatus + " " +
         (r->operationalStatus->healthy.IsSet() ? (r->operationalStatus->healthy.GetValue() ? "true" : "false") : "-") +
         " " + (r->profile->uniqueId.empty() ? "''" : r->profile->uniqueId) + " " + Number(r->generationId) + " " +
         (container ? container->id : "?"));
   }
   std::sort(out.begin(), out.end());
   return out;
}

// Format: "property: message", with "-" when no property is named.
std::string InvalidProperty(const Ovrel::Fault::InvalidArgument::Exception& e) {
   auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
   return Text(fault->invalidProperty) + ": " + fault->msg;
}

// A native object system of the cluster: answers from the entries given
// and records what it was asked.
class FakeObjectSystem : public Zun::Cluster::ZeltaObjectSystem, public Ovrel::ManagedObjectImpl {
public:
   FakeObjectSystem() : Ovrel::ManagedObjectImpl(kClusterObjectSystemId) {}
   void QueryZeltaObjectInformation(MoRef* cluster, ObjectQuerySpecs* specs, Ref<ObjectInformation>& result) override {
      std::vector<std::string> asked;
      for (size_t i = 0; specs && i < specs->GetCollectionLength(); ++i)
         asked.push_back(specs->Get(i)->uuid + "/" + Text(specs->Get(i)->generation));
      std::sort(asked.begin(), asked.end());
      // "-" stands for a null cluster reference.
      calls.push_back((cluster ? cluster->GetId() : "-") + ":" + [&] {
         std::string joined;
         for (const auto& a : asked) joined += (joined.empty() ? "" : ",") + a;
         return joined;
      }());
      result = entries;
   }
   // Tests append entries here before querying. Appending a null entry is allowed and is used to
   // check that nulls are skipped.
   Ref<ObjectInformation> entries{new ObjectInformation()};
   std::vector<std::string> calls;
};

// A compliance part is attached only when a status is given, and it then carries kCheckTime. The
// generation is text, as the cluster reports it.
Ref<Zun::Cluster::ZeltaObjectInformation> Entry(Optional<std::string> uuid, Optional<std::string> health,
                                                Optional<std::string> profile, Optional<std::string> generation,
                                                Optional<std::string> status = {}) {
   Ref<Zun::Cluster::StorageComplianceResult> compliance;
   if (status.IsSet()) {
      compliance = new Zun::Cluster::StorageComplianceResult();
      compliance->complianceStatus = status.GetValue();
      compliance->checkTime = kCheckTime;
   }
   return Ref<Zun::Cluster::ZeltaObjectInformation>(
      new Zun::Cluster::ZeltaObjectInformation(uuid, health, profile, generation, compliance.get()));
}

using HostHandler = std::function<Ref<Ovrel::Any>(HostQueryGroups*)>;

// Every asked group answered with one group of the same profile and
// generation holding the details of the uuids the host knows.
HostHandler Echo(const std::map<std::string, std::pair<std::string, int32_t>>& objects) {
   return [objects](HostQueryGroups* groups) -> Ref<Ovrel::Any> {
      Ref<HostComplianceAnswer> answer(new HostComplianceAnswer());
      for (size_t g = 0; g < groups->GetCollectionLength(); ++g) {
         std::vector<Detail> details;
         for (const std::string& uuid : groups->Get(g)->GetUuids()->GetValues()) {
            auto found = objects.find(uuid);
            if (found != objects.end()) details.push_back({uuid, found->second.first, found->second.second});
         }
         answer->Append(Group(groups->Get(g)->profileId, groups->Get(g)->generation, details).get());
      }
      return answer;
   };
}

// Ignores the question and returns the given groups as they are. This lets a test answer with
// profiles or generations that differ from what was asked.
HostHandler Fixed(const std::vector<Ref<HostGroup>>& groups) {
   return [groups](HostQueryGroups*) -> Ref<Ovrel::Any> {
      Ref<HostComplianceAnswer> answer(new HostComplianceAnswer());
      for (const auto& g : groups) answer->Append(g.get());
      return answer;
   };
}

// A plain exception. Its message appears in the "Failed to get object compliance detail" log line.
HostHandler Failing() {
   return [](HostQueryGroups*) -> Ref<Ovrel::Any> { throw Kelvo::Exception("host went away"); };
}

// Throws an InvalidRequest fault, the case that hands the container to the cluster object system.
HostHandler Rejecting() {
   return [](HostQueryGroups*) -> Ref<Ovrel::Any> {
      Ref<Ovrel::Fault::InvalidRequest> fault(new Ovrel::Fault::InvalidRequest());
      fault->Throw();
   };
}

class ComplianceTest : public JolmerTest::ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      // The registry lock is set up before any container host is added.
      InitContainerRegistryLock();
      PolicyLogger().KeepFirst(JolmerTest::PluginLogger().get());
      _site.reset(new JolmerTest::FakeSite(Zun::ostraNamespaceId));
      // The peers map a host reference to stubs named "sys-<host>" and "fs-<host>". These names
      // must match the ones AddHost and AddFileService register on the site.
      _peers.systemOf = [this](MoRef* host) { return Stub<Zun::Host::ZeltaSystemEx>("sys-" + host->GetId()); };
      _peers.fileServiceOf = [this](MoRef* host) {
         return Stub<Zun::Zelta::ZeltaFileServiceSystem>("fs-" + host->GetId());
      };
   }
   void TearDown() override {
      // Each datastore's containers are removed, so registrations from one test do not leak into
      // the next.
      for (const std::string& d : _datastores) RemoveDatastoreContainers(d);
      Kelvo::Service::GetApp()->UnregisterObject(kClusterObjectSystemId);
      _site.reset();
   }

   template <class T>
   Ref<T> Stub(const std::string& id) {
      // Creates a stub of type T for the given id on the fake site's adapter, then casts it to T.
      Ovrel::ManagedObjectType* type = Ovrel::GetMoType<T>();
      Ref<Ovrel::Stub> stub;
      type->CreateStub(Ovrel::MakeMoRef(type, id).get(), _site->GetAdapter().get(), nullptr, stub);
      return Kelvo::DynamicCast<T>(stub);
   }

   // A host of the container whose "zeltaSystemEx" answers with handler;
   // every query recorded as "<host> <profile>/<generation>:<uuids>" per
   // group, sorted.
   void AddHost(const std::string& container, const std::string& hostId, HostHandler handler,
                const std::string& cluster = "cluster-8") {
      // The datastore is derived as "ds-<container>" and remembered once, for teardown. An empty
      // cluster name registers the host with no cluster, which the cluster-road tests rely on.
      const std::string datastore = "ds-" + container;
      if (std::find(_datastores.begin(), _datastores.end(), datastore) == _datastores.end())
         _datastores.push_back(datastore);
      AddContainerHost(container, datastore, cluster.empty() ? nullptr : ClusterRef(cluster).get(),
                       HostRef(hostId).get());
      Ref<JolmerTest::FakeManagedObject> system = _site->Add<Zun::Host::ZeltaSystemEx>("sys-" + hostId);
      // Example record: groups p1/7 {obj-b, obj-a} and an unset group {obj-c} give "host-1
      // -/-:obj-c p1/7:obj-a,obj-b". The call is recorded before the handler runs, so failing and
      // rejecting hosts still show as asked.
      system->On("queryObjectCompliance", [this, hostId, handler](const std::vector<Ref<Ovrel::Any>>& args) {
         auto* groups = static_cast<HostQueryGroups*>(args.at(0).get());
         std::vector<std::string> asked;
         for (size_t g = 0; g < groups->GetCollectionLength(); ++g) {
            std::vector<std::string> uuids = groups->Get(g)->GetUuids()->GetValues();
            std::sort(uuids.begin(), uuids.end());
            std::string text = Text(groups->Get(g)->profileId) + "/" + Number(groups->Get(g)->generation) + ":";
            for (size_t u = 0; u < uuids.size(); ++u) text += (u ? "," : "") + uuids[u];
            asked.push_back(text);
         }
         std::sort(asked.begin(), asked.end());
         std::string call = hostId;
         for (const auto& a : asked) call += " " + a;
         _asked.push_back(call);
         return handler(groups);
      });
   }

   // The host's file service: shares -> backing objects; records the
   // asked share ids as "<host>:<ids>".
   void AddFileService(const std::string& hostId, const std::map<std::string, std::vector<std::string>>& shares) {
      Ref<JolmerTest::FakeManagedObject> service = _site->Add<Zun::Zelta::ZeltaFileServiceSystem>("fs-" + hostId);
      // Share ids the service does not know are skipped in the answer. They are still recorded as
      // asked.
      service->On("queryFileShares", [this, hostId, shares](const std::vector<Ref<Ovrel::Any>>& args) {
         auto* spec = static_cast<Zun::Zelta::FileShareQuerySpec*>(args.at(0).get());
         Ref<Zun::Zelta::FileShareQueryResult> result(new Zun::Zelta::FileShareQueryResult());
         std::string asked;
         for (const std::string& id : spec->uuids->GetValues()) {
            // Asked ids are recorded in request order, not sorted, so the tests see the order in
            // which shares were sent.
            asked += (asked.empty() ? "" : ",") + id;
            auto found = shares.find(id);
            if (found == shares.end()) continue;
            Ref<Ovrel::Array<std::string>> uuids(new Ovrel::Array<std::string>());
            for (const auto& u : found->second) uuids->Append(u);
            Ref<Zun::Zelta::FileShare> share(new Zun::Zelta::FileShare(
               id, nullptr,
               Ref<Zun::Zelta::FileShareRuntimeInfo>(new Zun::Zelta::FileShareRuntimeInfo(uuids.get())).get()));
            result->GetFileShares()->Append(share.get());
         }
         _shareQueries.push_back(hostId + ":" + asked);
         return Ref<Ovrel::Any>(result.get());
      });
   }

   // Registered under the id the compliance query looks up. TearDown unregisters it.
   Ref<FakeObjectSystem> RegisterObjectSystem() {
      Ref<FakeObjectSystem> system(new FakeObjectSystem());
      Kelvo::Service::GetApp()->RegisterObject(kClusterObjectSystemId, Ref<Kelvo::Object>(system.get()));
      return system;
   }

   // An empty container name passes a null containerId, which is the "ask every container" case.
   Ref<ComplianceResultArray> Query(const std::vector<Ref<ComplianceSubject>>& subjects,
                                    const std::string& container = "c1") {
      Ref<ComplianceResultArray> result;
      Ref<Pelun::Data::Policy::PelunContainerId> id(new Pelun::Data::Policy::PelunContainerId(container));
      // The fixture's peers are passed, so all host and file-service calls go to the fake site.
      QueryCompliance(Subjects(subjects).get(), container.empty() ? nullptr : id.get(), result, _peers);
      return result;
   }

   std::unique_ptr<JolmerTest::FakeSite> _site;
   // Built in SetUp to map host references to fake stubs.
   CompliancePeers _peers;
   std::vector<std::string> _datastores;
   // One entry per zeltaSystemEx query, in call order.
   std::vector<std::string> _asked;
   // One entry per file-share query, "<host>:<ids>".
   std::vector<std::string> _shareQueries;
};

using Rows = std::vector<std::string>;

// Arguments go through PolicyManager. A file share without a container, a container id of the
// wrong class and a subject id of the wrong class are each refused before any host is asked.
TEST_F(ComplianceTest, ArgumentsAreCheckedBeforeAnyHostIsAsked) {
   AddHost("c1", "host-1", Echo({{"obj-a", {"compliant", 1}}}));
   Ref<PolicyManager> manager(new PolicyManager());
   Ref<ComplianceResultArray> result;
   try {
      manager->QueryComplianceResult(Subjects({Subject({}, {}, {"file:s1", "obj-a"})}).get(), nullptr, {}, result);
      ADD_FAILURE() << "an object without containerId was accepted";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(InvalidProperty(e), "containerId: containerId has no value");
   }
   Ref<Pelun::Data::Policy::DatastoreId> datastore(new Pelun::Data::Policy::DatastoreId("store:///x/", "u"));
   try {
      manager->QueryComplianceResult(Subjects({Subject({}, {}, {"obj-a"})}).get(), datastore.get(), {}, result);
      ADD_FAILURE() << "a container id of another class was accepted";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      // The wrong container class names the property but leaves the message empty.
      EXPECT_EQ(InvalidProperty(e), "containerId: ");
   }
   Ref<ComplianceSubject> odd = Subject({}, {}, {});
   odd->GetSubjectId()->Append(
      Ref<Fendro::Storage::Replication::DeviceId>(new Fendro::Storage::Replication::DeviceId()).get());
   Ref<Pelun::Data::Policy::PelunContainerId> c1(new Pelun::Data::Policy::PelunContainerId("c1"));
   try {
      manager->QueryComplianceResult(Subjects({odd}).get(), c1.get(), {}, result);
      ADD_FAILURE() << "a subject id of another class was accepted";
   } catch (const Kelvo::TypeMismatchException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Type Mismatch: expected: " + Ovrel::GetDoType<Pelun::Data::Policy::StorageObjectId>()->GetName() +
                   ", found: " + Ovrel::GetDoType<Fendro::Storage::Replication::DeviceId>()->GetName());
   }
   EXPECT_TRUE(_asked.empty());
   EXPECT_TRUE(_site->Log().Names().empty());

   // The result is pre-filled so the test can see that a null subject list resets it to no value.
   result = new ComplianceResultArray();
   manager->QueryComplianceResult(nullptr, c1.get(), {}, result);
   EXPECT_FALSE(result) << "no container asked: no value";
   EXPECT_TRUE(_site->Log().Names().empty());
}

// With no container given, each host's file service is asked about every share id of the call.
// file:s2 is backed by obj-2 (nonCompliant, state 3). Its subject has no profile, so it comes out
// outOfDate with '' and "-", under container c2.
TEST_F(ComplianceTest, FileSharesWithoutContainerAskEveryContainer) {
   AddHost("c1", "host-1", Echo({{"obj-1", {"compliant", 1}}}), "");
   AddHost("c2", "host-2", Echo({{"obj-2", {"nonCompliant", 3}}}), "");
   AddFileService("host-1", {{"file:s1", {"obj-1"}}});
   AddFileService("host-2", {{"file:s2", {"obj-2"}}});
   Ref<ComplianceResultArray> result =
      Query({Subject(std::string("p"), 4, {"file:s1"}), Subject({}, {}, {"file:s2"})}, "");
   std::sort(_shareQueries.begin(), _shareQueries.end());
   EXPECT_EQ(_shareQueries, (Rows{"host-1:file:s1,file:s2", "host-2:file:s1,file:s2"}));
   EXPECT_EQ(Describe(result.get()),
             (Rows{"file:s1 compliant healthy true p 4 c1",
                   "file:s2 outOfDate reduced_availability_with_active_rebuild false '' - c2"}));
}

// The test runs in three stages on the same subjects: one failing host, two failing hosts, then a
// failing host followed by an answering one.
TEST_F(ComplianceTest, HostsAreAskedInTurnUntilOneAnswers) {
   const std::vector<Ref<ComplianceSubject>> subjects = {Subject(std::string("p1"), 7, {"obj-a", "obj-b"}),
                                                         Subject({}, {}, {"obj-c"})};
   // When no host answers, every object is reported nonCompliant and inaccessible, with healthy
   // false and its subject's profile and generation.
   const Rows unanswered = {"obj-a nonCompliant inaccessible false p1 7 c1",
                            "obj-b nonCompliant inaccessible false p1 7 c1",
                            "obj-c nonCompliant inaccessible false '' - c1"};
   // the only host fails
   AddHost("c1", "host-1", Failing());
   EXPECT_EQ(Describe(Query(subjects).get()), unanswered);
   EXPECT_EQ(_asked, (Rows{"host-1 -/-:obj-c p1/7:obj-a,obj-b"}));
   EXPECT_EQ(JolmerTest::CountLines("Failed to get object compliance detail from host-1 with error host went away"),
             1u);

   // every host fails
   _asked.clear();
   AddHost("c1", "host-2", Failing());
   EXPECT_EQ(Describe(Query(subjects).get()), unanswered);
   EXPECT_EQ(_asked, (Rows{"host-1 -/-:obj-c p1/7:obj-a,obj-b", "host-2 -/-:obj-c p1/7:obj-a,obj-b"}));

   // the first fails, the second answers the same groups
   _asked.clear();
   // The failing stub is removed before host-2 is added again with an answering handler.
   _site->Remove("sys-host-2");
   AddHost("c1", "host-2",
           Echo({{"obj-a", {"compliant", 1}}, {"obj-b", {"nonCompliant", 4}}, {"obj-c", {"compliant", 1}}}));
   AddHost("c1", "host-3", Failing());
   // obj-b's state 4 becomes reduced_availability_with_no_rebuild. obj-c's subject has no profile,
   // so it is outOfDate and logged with an empty profile and generation -1.
   EXPECT_EQ(Describe(Query(subjects).get()),
             (Rows{"obj-a compliant healthy true p1 7 c1",
                   "obj-b nonCompliant reduced_availability_with_no_rebuild false p1 7 c1",
                   "obj-c outOfDate healthy true '' - c1"}));
   EXPECT_EQ(_asked, (Rows{"host-1 -/-:obj-c p1/7:obj-a,obj-b", "host-2 -/-:obj-c p1/7:obj-a,obj-b"}))
      << "no host after the one that answered";
   EXPECT_EQ(JolmerTest::CountLines("obj-c profile not got from host: ,-1"), 1u);
}

// The answer groups are fixed. Each object's result takes the profile and generation of the group
// that answered it, not of its subject. The uuid "unknown" has no subject and gives no row. The p3
// group holds no details and adds nothing.
TEST_F(ComplianceTest, ProfileAndGenerationOfTheAnswerGroupDecideOutOfDate) {
   AddHost("c1", "host-1",
           Fixed({Group({}, 5, {{"obj-e", "compliant", 1}}),
                  Group(std::string("p1"), 8, {{"obj-g", "compliant", 1}, {"obj-n", "nonCompliant", 10}}),
                  Group(std::string("p2"), 3, {{"obj-p", "compliant", 1}, {"unknown", "compliant", 1}}),
                  Group(std::string("p3"), {}, {})}));
   Ref<ComplianceResultArray> result =
      Query({Subject(std::string("p3"), 5, {"obj-e"}), Subject(std::string("p1"), 7, {"obj-g"}),
             Subject({}, {}, {"obj-n"}), Subject(std::string("p9"), {}, {"obj-p"})});
   // Traced: obj-e's group has no profile, so it is outOfDate with generation 5. obj-g's group is
   // p1/8 against the subject's p1/7, so it is outOfDate with 8. obj-n's subject has no profile
   // but its group is p1/8, so it keeps nonCompliant with state 10. obj-p's subject p9 gets group
   // p2/3, so it is outOfDate.
   EXPECT_EQ(
      Describe(result.get()),
      (Rows{"obj-e outOfDate healthy true '' 5 c1", "obj-g outOfDate healthy true p1 8 c1",
            "obj-n nonCompliant non_hft_related_incompliance true p1 8 c1", "obj-p outOfDate healthy true p2 3 c1"}));
   EXPECT_EQ(JolmerTest::CountLines("obj-e profile not got from host: ,5"), 1u);
   EXPECT_EQ(JolmerTest::CountLines("obj-g profile out of date, expected profile: p1:7, actual profile: p1:8"), 1u);
   // An unset subject generation is logged as -1.
   EXPECT_EQ(JolmerTest::CountLines("obj-p profile out of date, expected profile: p9:-1, actual profile: p2:3"), 1u);
   EXPECT_EQ(JolmerTest::CountLines("obj-n status: nonCompliant, objectHealth: 10"), 1u);
}

// Each state maps to its health text and healthy verdict. Unknown states (0, 13, -1) all become
// unknown_health with false.
TEST_F(ComplianceTest, HealthStatesGiveTheirTextAndVerdict) {
   const struct {
      int32_t state;
      const char* text;
      const char* healthy;
   } rows[] = {{1, "healthy", "true"},
               {3, "reduced_availability_with_active_rebuild", "false"},
               {9, "data_move", "false"},
               {10, "non_hft_related_incompliance", "true"},
               {11, "non_hft_related_incompliance_with_policy_pending", "false"},
               {12, "non_hft_related_incompliance_with_policy_pending_failed", "false"},
               {0, "unknown_health", "false"},
               {13, "unknown_health", "false"},
               {-1, "unknown_health", "false"}};
   std::map<std::string, std::pair<std::string, int32_t>> objects;
   std::vector<std::string> uuids;
   Rows expected;
   for (const auto& row : rows) {
      const std::string uuid = "obj-" + std::to_string(row.state);
      objects[uuid] = {"compliant", row.state};
      uuids.push_back(uuid);
      expected.push_back(uuid + " compliant " + row.text + " " + row.healthy + " p 1 c1");
      EXPECT_EQ(ObjectHealthText(row.state), std::string(row.text)) << row.state;
   }
   // State 2 is checked only through ObjectHealthText. In a query it would be asked again and then
   // reported as nonCompliant, which would change the row.
   EXPECT_EQ(ObjectHealthText(2), std::string("inaccessible"));
   AddHost("c1", "host-1", Echo(objects));
   std::sort(expected.begin(), expected.end());
   // All objects share profile p and generation 1, and Echo returns the same values, so no row
   // turns outOfDate.
   EXPECT_EQ(Describe(Query({Subject(std::string("p"), 1, uuids)}).get()), expected);
}

// Only the objects host-1 reports as state 2 (obj-a, obj-b, obj-d) go to host-2. obj-c was
// answered with state 1 and is not asked again.
TEST_F(ComplianceTest, InaccessibleObjectsAreAskedAgainOnTheNextHost) {
   AddHost("c1", "host-1",
           Echo({{"obj-a", {"compliant", 2}},
                 {"obj-b", {"compliant", 2}},
                 {"obj-c", {"compliant", 1}},
                 {"obj-d", {"compliant", 2}}}));
   AddHost("c1", "host-2",
           Echo({{"obj-a", {"nonCompliant", 3}}, {"obj-b", {"compliant", 1}}, {"obj-d", {"compliant", 2}}}));
   Ref<ComplianceResultArray> result =
      Query({Subject({}, {}, {"obj-a", "obj-c"}), Subject(std::string("p1"), {}, {"obj-b"}),
             Subject(std::string("p2"), 6, {"obj-d"})});
   EXPECT_EQ(_asked, (Rows{"host-1 -/-:obj-a,obj-c p1/-:obj-b p2/6:obj-d", "host-2 -/-1:obj-a p1/-1:obj-b p2/6:obj-d"}))
      << "asked again with the generation set, -1 when the subject has none";
   // obj-a's state 3 from host-2 is outOfDate because its subject has no profile, with generation
   // -1. obj-c keeps host-1's answer with generation "-". obj-d is state 2 again on the last host,
   // so it becomes nonCompliant and inaccessible.
   EXPECT_EQ(Describe(result.get()),
             (Rows{"obj-a outOfDate reduced_availability_with_active_rebuild false '' -1 c1",
                   "obj-b compliant healthy true p1 -1 c1", "obj-c outOfDate healthy true '' - c1",
                   "obj-d nonCompliant inaccessible false p2 6 c1"}))
      << "state 2 on the last host: reported like an unanswered object";
}

// Whichever backing object is not compliant sets the share's result. obj-2's state 4 gives file:s1
// its row. file:s2 has only compliant objects and shows obj-4's fields. file:gone has no backing
// and no row. The plain object obj-x passes through.
TEST_F(ComplianceTest, AFileShareCarriesTheResultOfItsLastNonCompliantObject) {
   AddHost("c1", "host-1",
           Echo({{"obj-1", {"compliant", 1}},
                 {"obj-2", {"nonCompliant", 4}},
                 {"obj-3", {"compliant", 1}},
                 {"obj-4", {"compliant", 1}},
                 {"obj-5", {"compliant", 10}},
                 {"obj-x", {"compliant", 1}}}),
           "");
   AddFileService("host-1", {{"file:s1", {"obj-1", "obj-2", "obj-3"}}, {"file:s2", {"obj-4", "obj-5"}}});
   Ref<ComplianceResultArray> result = Query(
      {Subject(std::string("p"), 2, {"file:s1", "obj-x"}), Subject(std::string("q"), 3, {"file:s2", "file:gone"})});
   // Every share id of the call goes to the file service in subject order, including the unknown
   // file:gone.
   EXPECT_EQ(_shareQueries, (Rows{"host-1:file:s1,file:s2,file:gone"}));
   EXPECT_EQ(Describe(result.get()),
             (Rows{"file:s1 nonCompliant reduced_availability_with_no_rebuild false p 2 c1",
                   "file:s2 compliant healthy true q 3 c1", "obj-x compliant healthy true p 2 c1"}));
}

// host-1 answers obj-a with state 2, so obj-a is asked again on host-2. host-2 rejects, so host-3
// is never asked and the cluster is asked about every object. host-1's compliant result for obj-d
// stays, so obj-d has two rows.
TEST_F(ComplianceTest, ARejectedRequestTakesTheClusterRoad) {
   Ref<FakeObjectSystem> system = RegisterObjectSystem();
   system->entries->Append(Entry(std::string("obj-a"), std::string("inaccessible"), std::string("p1"), std::string("7"),
                                 std::string("compliant"))
                              .get());
   system->entries->Append(Entry(std::string("obj-b"), {}, std::string("p1"), std::string("7")).get());
   system->entries->Append(
      Entry(std::string("obj-c"), std::string("healthy"), std::string("p1"), {}, std::string("compliant")).get());
   system->entries->Append(Entry({}, std::string("healthy"), std::string("p1"), std::string("7")).get());
   system->entries->Append(
      Entry(std::string("obj-d"), std::string("healthy"), std::string("p1"), std::string("9"), std::string("compliant"))
         .get());
   system->entries->Append(Entry(std::string("obj-e"), std::string("healthy"), std::string("p1"), std::string("12"),
                                 std::string("compliant"))
                              .get());
   system->entries->Append(Entry(std::string("stranger"), std::string("healthy"), std::string("p1"), std::string("1"),
                                 std::string("compliant"))
                              .get());
   AddHost("c1", "host-1", Echo({{"obj-a", {"compliant", 2}}, {"obj-d", {"compliant", 1}}}));
   AddHost("c1", "host-2", Rejecting());
   AddHost("c1", "host-3", Failing());
   Ref<ComplianceResultArray> result = Query({Subject(std::string("p1"), 7, {"obj-a", "obj-b", "obj-c"}),
                                              Subject(std::string("p1"), -1, {"obj-d"}), Subject({}, {}, {"obj-e"})});
   EXPECT_EQ(_asked, (Rows{"host-1 -/-:obj-e p1/-1:obj-d p1/7:obj-a,obj-b,obj-c", "host-2 p1/7:obj-a"}));
   // Generations go to the cluster as text: the subject's -1 for obj-d and unset ("-") for obj-e.
   EXPECT_EQ(system->calls, (Rows{"cluster-8:obj-a/7,obj-b/7,obj-c/7,obj-d/-1,obj-e/-"}));
   // Cluster results have no healthy flag ("-"). obj-c has no generation from the cluster, so it
   // is outOfDate with -1. The "stranger" entry was not asked about and gives no row.
   EXPECT_EQ(Describe(result.get()),
             (Rows{"obj-a nonCompliant inaccessible - p1 7 c1", "obj-b nonCompliant unknown - p1 7 c1",
                   "obj-c outOfDate healthy - p1 -1 c1", "obj-d compliant healthy - p1 9 c1",
                   "obj-d compliant healthy true p1 -1 c1", "obj-e compliant healthy - p1 12 c1"}))
      << "the first host's result stays; the cluster is asked for every object again";
   EXPECT_EQ(JolmerTest::CountLines("queryZeltaObjectInformation returned a entry with no object uuid set"), 1u);
}

// A null subject and a null cluster entry are both skipped. Only obj-a reaches the cluster and the
// result.
TEST_F(ComplianceTest, NullSubjectsAndNullClusterEntriesAreSkipped) {
   Ref<FakeObjectSystem> system = RegisterObjectSystem();
   system->entries->AppendAny(nullptr);
   system->entries->Append(Entry(std::string("obj-a"), std::string("healthy"), std::string("p1"), std::string("7"),
                                 std::string("compliant"))
                              .get());
   AddHost("c1", "host-1", Rejecting());
   Ref<ComplianceSubjectArray> subjects = Subjects({Subject(std::string("p1"), 7, {"obj-a"})});
   subjects->AppendAny(nullptr);
   Ref<ComplianceResultArray> result;
   Ref<Pelun::Data::Policy::PelunContainerId> id(new Pelun::Data::Policy::PelunContainerId("c1"));
   QueryCompliance(subjects.get(), id.get(), result, _peers);
   EXPECT_EQ(Describe(result.get()), (Rows{"obj-a compliant healthy - p1 7 c1"}));
   EXPECT_EQ(system->calls, (Rows{"cluster-8:obj-a/7"}));
}

// Without a registered object system the call throws NotFound. With one registered but a container
// whose host has no cluster, it throws InvalidArgument. The system is never called in either case.
TEST_F(ComplianceTest, ClusterRoadFailuresFailTheCall) {
   AddHost("c1", "host-1", Rejecting());
   AddHost("c2", "host-2", Rejecting(), "");
   const std::vector<Ref<ComplianceSubject>> subjects = {Subject({}, {}, {"obj-a"})};
   try {
      Query(subjects);
      ADD_FAILURE() << "no object system";
   } catch (const Kelvo::NotFoundException& e) {
      EXPECT_EQ(std::string(e.what()), "id: zelta-cluster-object-system");
   }
   Ref<FakeObjectSystem> system = RegisterObjectSystem();
   try {
      Query(subjects, "c2");
      ADD_FAILURE() << "no cluster";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(InvalidProperty(e), "containerId: ZELTA cluster could not be found for c2");
   }
   EXPECT_TRUE(system->calls.empty());
}

// An unknown container gives no result array, one log line and no host query.
TEST_F(ComplianceTest, AContainerWithoutHostsIsLoggedAndLeftOut) {
   AddHost("c1", "host-1", Echo({{"obj-a", {"compliant", 1}}}));
   EXPECT_FALSE(Query({Subject({}, {}, {"obj-a"})}, "c-unknown"));
   EXPECT_EQ(JolmerTest::CountLines("No hosts mounted c-unknown"), 1u);
   EXPECT_TRUE(_asked.empty());
}

// An id holding a line break is logged with the break escaped as backslash-n, so the text after it
// cannot appear as a log line of its own.
TEST_F(ComplianceTest, ACallersIdCannotForgeALogLine) {
   const std::string forged = "c-x\n2026-01-01T00:00:00.000Z error ZELTA[1] [ZeltaJolmerSvc] forged";
   EXPECT_FALSE(Query({Subject({}, {}, {"obj-a"})}, forged));
   EXPECT_EQ(JolmerTest::CountLines("No hosts mounted c-x\\n2026-01-01T00:00:00.000Z error ZELTA[1] [ZeltaJolmerSvc] "
                                    "forged"),
             1u)
      << "the id stays inside its line";
}

// The pure parts: query groups and the merge of one batch.
TEST(ComplianceSteps, QueryGroupsHoldEachObjectOnceUnderItsSubjectsKey) {
   // subjectOf maps each object id to its subject. Its profile and generation are the key that
   // groups objects together.
   ComplianceTables tables;
   tables.subjectOf["a"] = Subject(std::string("p"), 7, {});
   tables.subjectOf["b"] = Subject(std::string("p"), 7, {});
   tables.subjectOf["c"] = Subject(std::string("p"), (int64_t{1} << 32) + 7, {});
   tables.subjectOf["d"] = Subject({}, -1, {});
   tables.subjectOf["e"] = Subject({}, {}, {});
   // a, b and c share one group because c's generation 2^32+7 is cut to 32 bits and becomes 7. a
   // appears once. orphan (no subject) and file:x are left out. d (-1) and e (unset) share a group
   // shown with generation -1. Uuids keep first-seen order.
   Ref<HostQueryGroups> groups = BuildComplianceQuerySpecs({"a", "b", "a", "c", "orphan", "file:x", "d", "e"}, tables);
   Rows described;
   for (size_t g = 0; g < groups->GetCollectionLength(); ++g) {
      std::string text = Text(groups->Get(g)->profileId) + "/" + Number(groups->Get(g)->generation) + ":";
      for (const auto& u : groups->Get(g)->GetUuids()->GetValues()) text += u;
      described.push_back(text);
   }
   std::sort(described.begin(), described.end());
   EXPECT_EQ(described, (Rows{"-/-1:de", "p/7:abc"})) << "generations cut to 32 bits";

   // One spec per distinct uuid, in first-seen order. File shares are skipped, and an unset
   // generation stays unset.
   Ref<ObjectQuerySpecs> specs = BuildObjectQuerySpecs({"a", "d", "e", "a", "file:x"}, tables);
   Rows cluster;
   for (size_t i = 0; i < specs->GetCollectionLength(); ++i)
      cluster.push_back(specs->Get(i)->uuid + "/" + Text(specs->Get(i)->generation));
   EXPECT_EQ(cluster, (Rows{"a/7", "d/-1", "e/-"}));
}

// Only plain decimal text with an optional minus sign inside the 32-bit range parses. Empty text,
// spaces, a plus sign, hex and 2147483648 are refused, and the value is checked only on success.
TEST(ComplianceSteps, GenerationTexts) {
   const struct {
      const char* text;
      bool ok;
      int32_t value;
   } rows[] = {{"7", true, 7},           {"-1", true, -1}, {"2147483647", true, 2147483647},
               {"2147483648", false, 0}, {"", false, 0},   {"7 ", false, 0},
               {"x7", false, 0},         {"+7", false, 0}, {"0x10", false, 0}};
   for (const auto& row : rows) {
      int32_t value = 0;
      EXPECT_EQ(ParseGenerationText(row.text, value), row.ok) << row.text;
      if (row.ok) {
         EXPECT_EQ(value, row.value) << row.text;
      }
   }
}

TEST(ComplianceMerge, OneResultPerShareFromEachBatch) {
   auto result = [](const std::string& uuid, const std::string& status) {
      // The health text is set to "<status>-of-<uuid>", so each row shows which object's result a
      // share took.
      return BuildZeltaComplianceResult("c1", status, kCheckTime, uuid, "", {}, status + "-of-" + uuid, nullptr,
                                        nullptr);
   };
   FileShareBacking backing;
   // All rows use the same backing: file:s1 holds o1, o2, o3; file:s2 holds o4, o5; file:s3 holds
   // o6.
   backing.Set("file:s1", {"o1", "o2", "o3"});
   backing.Set("file:s2", {"o4", "o5"});
   backing.Set("file:s3", {"o6"});
   const struct {
      std::vector<std::pair<std::string, std::string>> batch;
      Rows expected;  // entity + health text (which object's fields)
   } rows[] = {
      {{{"o1", "compliant"}, {"o2", "nonCompliant"}, {"o3", "compliant"}}, {"file:s1 nonCompliant-of-o2"}},
      {{{"o1", "nonCompliant"}, {"o2", "outOfDate"}, {"o3", "compliant"}}, {"file:s1 outOfDate-of-o2"}},
      {{{"o1", "compliant"}, {"o2", "compliant"}}, {"file:s1 compliant-of-o1"}},
      {{{"o3", "compliant"}, {"o4", "compliant"}, {"o5", "nonCompliant"}, {"x", "compliant"}},
       {"file:s1 compliant-of-o3", "file:s2 nonCompliant-of-o5", "x compliant-of-x"}},
      {{}, {}},
   };
   for (const auto& row : rows) {
      ComplianceBatch batch;
      for (const auto& [uuid, status] : row.batch) batch[uuid] = result(uuid, status);
      // Each row starts from a null array, so even the empty last batch checks that the merge
      // creates it.
      Ref<ComplianceResultArray> merged;
      backing.Merge(batch, merged);
      ASSERT_TRUE(merged) << "the array is created by the first merge";
      Rows described;
      for (size_t i = 0; i < merged->GetCollectionLength(); ++i) {
         auto* r = static_cast<ZeltaComplianceResult*>(merged->Get(i));
         described.push_back(static_cast<Pelun::Data::Policy::StorageObjectId*>(r->entity.get())->id + " " +
                             r->zeltaHealthStatus);
      }
      std::sort(described.begin(), described.end());
      EXPECT_EQ(described, row.expected);
   }
}

}  // namespace
}  // namespace ZeltaJolmer
