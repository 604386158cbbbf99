// Compliance queries through the peers the daemon really talks to: the
// hosts' agents of the fake manager process (reached through the hosts'
// stub adapters) and the Python cluster object system of the daemon's
// program, answering from its data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PolicyTestObjects.h"
#include "ComplianceQuery.h"
#include "ContainerRegistry.h"
#include "FakeHostsTest.h"
#include "JolmerTestSupport.h"
#include "PolicyLog.h"
#include "PolicyTypes.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/PyMoManager.h"
#include "SharedManager.h"
#include "ZeltaTest/TempDir.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Pelun::Data::Policy::Compliance::ComplianceSubject;
using Pelun::Data::Policy::Compliance::ZeltaComplianceResult;

// Called with a profile id, a generation and a list of object uuids to build one compliance
// subject.
constexpr auto Subject = JolmerTest::ComplianceSubjectOf;

// The results by entity id.
std::map<std::string, ZeltaComplianceResult*> ByEntity(ComplianceResultArray* results) {
   // Maps each result by its entity id. Items that are not ZeltaComplianceResult are skipped, a
   // null array gives an empty map, and a repeated entity id keeps the later result.
   std::map<std::string, ZeltaComplianceResult*> out;
   for (size_t i = 0; results && i < results->GetCollectionLength(); ++i) {
      auto* r = dynamic_cast<ZeltaComplianceResult*>(results->Get(i));
      if (r) out[static_cast<Pelun::Data::Policy::StorageObjectId*>(r->entity.get())->id] = r;
   }
   return out;
}

std::string Summary(ZeltaComplianceResult* r) {
   // Indexing the map with a missing entity inserts a null pointer. This check turns that into
   // "(none)", so a missing result shows as a readable mismatch.
   if (!r) return "(none)";
   // Format: "status health healthy profile generation". Unset healthy and unset generation each
   // print "-".
   return r->complianceStatus + " " + r->zeltaHealthStatus + " " +
          (r->operationalStatus->healthy.IsSet() ? (r->operationalStatus->healthy.GetValue() ? "true" : "false")
                                                 : "-") +
          " " + r->profile->uniqueId + " " +
          (r->generationId.IsSet() ? std::to_string(r->generationId.GetValue()) : "-");
}

class ComplianceHostsTest : public JolmerTest::FakeHostsTest {
protected:
   // The fixture names a container, a datastore and the cluster "cluster-8". The cluster data
   // given to StartClusterObjects uses the same cluster key.
   ComplianceHostsTest()
      : FakeHostsTest("cp00000000000001-0000000000000001", "datastore-compliance", "cluster-8") {}
   void SetUp() override {
      FakeHostsTest::SetUp();
      // The policy logger is tied to the test plugin logger before any query runs. The tests count
      // log lines through JolmerTest::CountLines.
      PolicyLogger().KeepFirst(JolmerTest::PluginLogger().get());
   }
   void TearDown() override {
      FakeHostsTest::TearDown();
      // Only StartClusterObjects registers this object. Unregistering it in every teardown keeps
      // one test's cluster object system from answering the next test.
      Kelvo::Service::GetApp()->UnregisterObject(kClusterObjectSystemId);
   }

   // This uses the QueryCompliance overload without a peers argument, unlike the in-process tests.
   // The returned Ref stays null if the query sets nothing.
   Ref<ComplianceResultArray> Query(const std::vector<Ref<ComplianceSubject>>& subjects) {
      Ref<ComplianceSubjectArray> array(new ComplianceSubjectArray());
      for (const auto& s : subjects) array->Append(s.get());
      Ref<Pelun::Data::Policy::PelunContainerId> id(new Pelun::Data::Policy::PelunContainerId(_container));
      Ref<ComplianceResultArray> result;
      QueryCompliance(array.get(), id.get(), result);
      return result;
   }

   // "<host> <uuids of each group>" of every compliance query since the last clear.
   static std::vector<std::string> Queries() {
      // Every call recorded by the shared manager is read. Only ZeltaQueryObjectCompliance calls
      // are kept, and they stay in the order they were made.
      rapidjson::Document calls = JolmerTest::SharedManager().Calls();
      std::vector<std::string> out;
      for (const auto& call : calls.GetArray()) {
         // Calls without a "method" member are skipped, not treated as failures.
         if (!call.HasMember("method") || std::string(call["method"].GetString()) != "ZeltaQueryObjectCompliance")
            continue;
         std::vector<std::string> groups;
         for (const auto& group : call["arguments"]["querySpecs"].GetArray()) {
            std::vector<std::string> uuids;
            for (const auto& u : group["uuids"].GetArray()) uuids.push_back(u.GetString());
            // Uuids are sorted inside each group and groups are sorted inside each call, so the
            // order of the request's parts does not matter. Example: groups {obj-b, obj-a} and
            // {obj-c} sent to fs-host-1 become "fs-host-1 obj-a,obj-b obj-c".
            std::sort(uuids.begin(), uuids.end());
            std::string text;
            for (size_t i = 0; i < uuids.size(); ++i) text += (i ? "," : "") + uuids[i];
            groups.push_back(text);
         }
         std::sort(groups.begin(), groups.end());
         std::string text = call["host"].GetString();
         for (const auto& g : groups) text += " " + g;
         out.push_back(text);
      }
      return out;
   }

   // The daemon program's cluster object system, answering from data.
   static void StartClusterObjects(const std::string& dataJson) {
      // The cluster data is written to a fresh temporary directory. The Python module then reads
      // its answers from that file.
      const std::string path = ZeltaTest::MakeTempDir("jolmer-cluster", ::testing::TempDir()) + "/clusters.json";
      std::ofstream(path) << dataJson;
      // The Python directory is added to sys.path only if it is not already there, so repeated
      // starts do not stack entries. The assertion takes an empty return as success.
      ASSERT_EQ(JolmerTest::RunPythonStatements("import sys\n"
                                                "if " +
                                                Quoted(kPythonDir) +
                                                " not in sys.path:\n"
                                                "    sys.path.insert(0, " +
                                                Quoted(kPythonDir) +
                                                ")\n"
                                                "import zelta_cluster_objects\n"
                                                "compliance_cluster_objects = zelta_cluster_objects.cluster_objects(" +
                                                Quoted(path) + ")\n"),
                "");
      // After the Python side has created its managed objects, the one whose id is
      // kClusterObjectSystemId is registered with the app, where the compliance query looks for
      // it.
      std::vector<Ref<Ovrel::ManagedObject>> objects;
      PyCppOvrel::PyMoManager::Instance()->GetObjects(objects);
      for (const auto& object : objects)
         if (object->_GetRef()->GetId() == kClusterObjectSystemId)
            Kelvo::Service::GetApp()->RegisterObject(kClusterObjectSystemId, Ref<Kelvo::Object>(object.get()));
   }
   // Nothing inside the text is escaped, so paths passed here must hold no single quote.
   static std::string Quoted(const std::string& text) { return "'" + text + "'"; }

   // Built relative to the fake manager's directory, three levels up and then into "python".
   static inline const std::string kPythonDir = ZELTA_FAKEMGR_DIR "/../../../python";
};

// fs-host-1 fails once with a SystemError and fs-host-2 holds the answers. Both hosts get the same
// two groups, and every result comes from fs-host-2. The failure is logged once.
TEST_F(ComplianceHostsTest, AFailingAgentHandsOverToTheNextHost) {
   // Per object: obj-a is nonCompliant with state 3 and one violated property. obj-b has only
   // state 2. obj-c has only generation 4, which differs from its subject's 3.
   JolmerTest::SharedManager().Send("POST", "hosts/fs-host-2", R"({"compliance": {"checkTime": "2026-01-02T03:04:05Z",
      "objects": {"obj-a": {"status": "nonCompliant", "health": 3,
                            "violated": [{"propertyId": "stripeWidth", "expected": "2", "current": "1"}]},
                  "obj-b": {"health": 2}, "obj-c": {"generation": 4}}}})");
   JolmerTest::SharedManager().AddFailure(
      R"({"method": "ZeltaQueryObjectCompliance", "mode": "fault", "fault": "SystemError", "message": "down", "host": "fs-host-1", "times": 1})");
   JolmerTest::SharedManager().ClearCalls();
   Ref<ComplianceResultArray> result =
      Query({Subject(std::string("p1"), 7, {"obj-a", "obj-b"}), Subject(std::string("p2"), 3, {"obj-c"})});
   // The first group holds obj-a and obj-b, the second holds obj-c. fs-host-2 receives exactly the
   // same groups after fs-host-1 fails.
   EXPECT_EQ(Queries(), (std::vector<std::string>{"fs-host-1 obj-a,obj-b obj-c", "fs-host-2 obj-a,obj-b obj-c"}));
   auto results = ByEntity(result.get());
   ASSERT_EQ(results.size(), 3u);
   // State 3 becomes reduced_availability_with_active_rebuild with healthy false. The subject's
   // profile p1 and generation 7 are kept.
   EXPECT_EQ(Summary(results["obj-a"]), "nonCompliant reduced_availability_with_active_rebuild false p1 7");
   // The host's check time comes through unchanged, printed with microseconds.
   EXPECT_EQ(results["obj-a"]->checkTime.ToUtcString(), "2026-01-02T03:04:05.000000Z");
   ASSERT_TRUE(results["obj-a"]->violatedPolicies);
   EXPECT_EQ(results["obj-a"]->violatedPolicies->GetCollectionLength(), 1u);
   // fs-host-2 is the last host, so obj-b's state 2 cannot be asked again. It is reported as
   // nonCompliant and inaccessible.
   EXPECT_EQ(Summary(results["obj-b"]), "nonCompliant inaccessible false p1 7") << "state 2 on the last host";
   // The generation mismatch (4 against the subject's 3) makes obj-c outOfDate. The result carries
   // the host's generation 4, not the subject's.
   EXPECT_EQ(Summary(results["obj-c"]), "outOfDate healthy true p2 4");
   EXPECT_EQ(JolmerTest::CountLines("Failed to get object compliance detail from fs-host-1 with error"), 1u);
}

TEST_F(ComplianceHostsTest, ARejectingAgentHandsTheContainerToTheClusterObjectSystem) {
   // In the cluster data, obj-a says compliant but its health is inaccessible, and it carries an
   // operational status with progress 40. obj-b has no health and no compliance. obj-x is absent.
   // The extra entry has no uuid.
   StartClusterObjects(R"({"clusters": {"cluster-8": {"objects": {
      "obj-a": {"health": "inaccessible", "profileId": "p1", "generation": "7",
                "compliance": {"complianceStatus": "compliant", "checkTime": "2026-01-02T03:04:05Z",
                               "operationalStatus": {"healthy": true, "operationProgress": 40},
                               "violatedPolicies": [{"propertyId": "hostFailuresToTolerate", "expected": "1", "current": "0"}]}},
      "obj-b": {"profileId": "p1", "generation": "7"}},
      "extraEntries": [{"health": "healthy"}]}}})");
   // fs-host-1 rejects the request with InvalidRequest. A rejection, unlike a failure, sends the
   // whole container to the cluster object system instead of the next host.
   JolmerTest::SharedManager().AddFailure(
      R"({"method": "ZeltaQueryObjectCompliance", "mode": "fault", "fault": "InvalidRequest", "host": "fs-host-1", "times": 1})");
   JolmerTest::SharedManager().ClearCalls();
   Ref<ComplianceResultArray> result = Query({Subject(std::string("p1"), 7, {"obj-a", "obj-b", "obj-x"})});
   EXPECT_EQ(Queries(), (std::vector<std::string>{"fs-host-1 obj-a,obj-b,obj-x"})) << "no host after the rejection";
   auto results = ByEntity(result.get());
   ASSERT_EQ(results.size(), 2u) << "obj-x is not in the cluster";
   // An inaccessible health turns the cluster's "compliant" into nonCompliant. healthy and the
   // progress of 40 come from the entry's operational status.
   EXPECT_EQ(Summary(results["obj-a"]), "nonCompliant inaccessible true p1 7");
   EXPECT_EQ(results["obj-a"]->checkTime.ToUtcString(), "2026-01-02T03:04:05.000000Z");
   EXPECT_EQ(results["obj-a"]->operationalStatus->operationProgress.GetValue(), 40);
   ASSERT_TRUE(results["obj-a"]->violatedPolicies);
   EXPECT_EQ(results["obj-a"]->violatedPolicies->GetCollectionLength(), 1u);
   // With no health and no compliance data, obj-b becomes nonCompliant with health "unknown" and
   // an unset healthy flag.
   EXPECT_EQ(Summary(results["obj-b"]), "nonCompliant unknown - p1 7");
   // The cluster entry without an object uuid is skipped and logged exactly once.
   EXPECT_EQ(JolmerTest::CountLines("queryZeltaObjectInformation returned a entry with no object uuid set"), 1u);
}

}  // namespace
}  // namespace ZeltaJolmer
