// The storage cluster's host objects of the fake manager's hosts, called
// through the generated stubs over each host's stub adapter: file shares in
// pages, object compliance, policy satisfiability, and a host's
// InvalidRequest arriving as that fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/SoapConnection.h"
#include "HostAgentsTest.h"
#include "ZeltaTest/FakeManager.h"

using Kelvo::Ref;
using Ovrel::MoRef;
using PyCppOvrel::HostManager;
using PyCppOvrel::HostStubAdapter;
using PyCppOvrel::SoapConnection;

namespace {

// Calls storage-cluster host objects on host-1 through generated stubs bound to that host's stub
// adapter. SetUp fetches the adapter after the base fixture has connected to the fake and reset
// the host manager. HostObject rebuilds each object reference with the adapter's server identity,
// so the stub's calls go to host-1. The scenario gives host-1 three file shares served two per
// page, compliance data for obj-a and obj-b, and a satisfiability verdict for obj-b only; obj-a,
// not listed there, comes back satisfiable.
const char kScenario[] = R"({
   "hosts": [{"id": "host-1", "cluster": "cluster-1", "fileSharePageSize": 2,
              "fileShares": [{"uuid": "file:1", "policy": "p-1", "objects": ["obj-a"]},
                             {"uuid": "file:2", "objects": ["obj-b", "obj-c"]},
                             {"uuid": "file:3"}],
              "compliance": {"checkTime": "2026-01-02T03:04:05Z",
                             "objects": {"obj-a": {"status": "nonCompliant", "health": 3,
                                                   "violated": [{"propertyId": "stripeWidth", "expected": "2",
                                                                 "current": "1"}]},
                                         "obj-b": {"profileId": null}}},
              "satisfiability": {"objects": {"obj-b": {"satisfiable": false, "reason": "too small"}}}}],
   "clusters": [{"id": "cluster-1"}]})";

class HostObjectsTest : public HostAgentsTest {
protected:
   HostObjectsTest() : HostAgentsTest(kScenario) {}

   void SetUp() override {
      // The base SetUp must run first: it points the runtime at this test's fake and calls
      // HostManager::Init, so the adapter fetched here is built from this fake's summary.
      HostAgentsTest::SetUp();
      _adapter = HostManager::GetHostStubAdapter(Host("host-1").get());
   }

   // A stub of the host object id of type T, as the provider makes one.
   template <class T, class Stub>
   Ref<Stub> HostObject(const std::string& id) {
      // MakeMoRef is used only to get T's type name. The reference actually used is rebuilt with
      // the adapter's server identity as its third argument.
      Ref<MoRef> ref(Ovrel::MakeMoRef(Ovrel::GetMoType<T>(), id));
      ref = new MoRef(ref->GetTypeName(), id, _adapter->GetServerGuid());
      return Ref<Stub>(new Stub(ref.get(), _adapter.get(), nullptr));
   }

   Ref<HostStubAdapter> _adapter;
};

TEST_F(HostObjectsTest, FileSharesComeInPages) {
   auto stub = HostObject<Zun::Zelta::ZeltaFileServiceSystem, Zun::Zelta::ZeltaFileServiceSystemStub>(
      "zelta-file-service-system");
   Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
   std::vector<std::string> seen;
   // A page size of 2 over three shares gives pages {file:1, file:2} and {file:3}, so the loop
   // ends on the second page when nextOffset comes back unset. The bound of five stops a fake that
   // never unsets it.
   for (int page = 0; page < 5; ++page) {
      Ref<Zun::Zelta::FileShareQueryResult> result;
      stub->QueryFileShares(spec.get(), nullptr, result);
      ASSERT_TRUE(result);
      // fileShares is checked for null because a page may carry no array at all.
      for (size_t i = 0; result->fileShares && i < result->fileShares->GetCollectionLength(); ++i) {
         Zun::Zelta::FileShare* share = result->fileShares->Get(i);
         std::string objects;
         // file:3 has no objects, so its entry is just its uuid.
         for (const std::string& u : share->runtime->GetZeltaObjectUuids()->GetValues()) objects += " " + u;
         // Only file:1 has a policy, giving "file:1=p-1 obj-a".
         seen.push_back(share->uuid + (share->config->storagePolicy.IsSet() ? "=" + share->config->storagePolicy.GetValue() : "") + objects);
      }
      if (!result->nextOffset.IsSet()) break;
      // Feeding nextOffset back as the spec's offset asks for the following page.
      spec->offset = result->nextOffset;
   }
   EXPECT_EQ(seen, (std::vector<std::string>{"file:1=p-1 obj-a", "file:2 obj-b obj-c", "file:3"}));
   // A fresh spec, so the offset left over from paging does not carry into the uuid query.
   spec = new Zun::Zelta::FileShareQuerySpec();
   // Naming a uuid narrows the answer to that one share.
   spec->GetUuids()->Append("file:3");
   Ref<Zun::Zelta::FileShareQueryResult> named;
   stub->QueryFileShares(spec.get(), nullptr, named);
   ASSERT_TRUE(named && named->fileShares);
   ASSERT_EQ(named->fileShares->GetCollectionLength(), 1u);
   EXPECT_EQ(named->fileShares->Get(0)->uuid, "file:3");
}

TEST_F(HostObjectsTest, ObjectComplianceAndInvalidRequest) {
   auto stub = HostObject<Zun::Host::ZeltaSystemEx, Zun::Host::ZeltaSystemExStub>("zeltaSystemEx");
   Ref<Ovrel::DataArray<Zun::Zelta::Host::ZeltaComplianceQuerySpec>> specs(
      new Ovrel::DataArray<Zun::Zelta::Host::ZeltaComplianceQuerySpec>());
   // One spec groups obj-a and obj-b with profile p1 and generation 7. The answer holds one result
   // per object, and each echoes the generation.
   Ref<Zun::Zelta::Host::ZeltaComplianceQuerySpec> group(new Zun::Zelta::Host::ZeltaComplianceQuerySpec());
   group->GetUuids()->Append("obj-a");
   group->GetUuids()->Append("obj-b");
   group->profileId.SetValue("p1");
   group->generation.SetValue(7);
   specs->Append(group.get());
   Ref<Ovrel::DataArray<Zun::Zelta::Host::ComplianceResult>> answer;
   stub->QueryObjectCompliance(specs.get(), answer);
   ASSERT_TRUE(answer);
   ASSERT_EQ(answer->GetCollectionLength(), 2u);
   Zun::Zelta::Host::ComplianceResult* first = answer->Get(0);
   EXPECT_EQ(first->profileId.GetValue(), "p1");
   EXPECT_EQ(first->generation.GetValue(), 7);
   // The hour is decoded from the scenario's checkTime string.
   EXPECT_EQ(first->checkTime.hour, 3);
   Zun::Zelta::Host::ComplianceDetail* a = first->GetObjComplianceDetail()->Get(0);
   EXPECT_EQ(a->uuid + " " + a->complianceStatus + " " + std::to_string(a->objectHealthState), "obj-a nonCompliant 3");
   ASSERT_TRUE(a->violatedPolicies);
   // The three fields concatenate as "stripeWidth" + "2" + "1".
   EXPECT_EQ(a->violatedPolicies->Get(0)->propertyId + a->violatedPolicies->Get(0)->expected +
                a->violatedPolicies->Get(0)->current, "stripeWidth21");
   EXPECT_FALSE(answer->Get(1)->profileId.IsSet()) << "the host found no profile on obj-b";
   // The generation is still echoed even though obj-b's profile is unset.
   EXPECT_EQ(answer->Get(1)->generation.GetValue(), 7);

   // A fault with times 1 on host-1 for this wire method. The stub must surface it as the
   // InvalidRequest fault type itself.
   _fake.AddFailure(R"({"method": "ZeltaQueryObjectCompliance", "mode": "fault", "fault": "InvalidRequest",
                        "host": "host-1", "times": 1})");
   EXPECT_THROW(stub->QueryObjectCompliance(specs.get(), answer), Ovrel::Fault::InvalidRequest::Exception);
}

TEST_F(HostObjectsTest, PolicySatisfiability) {
   auto stub = HostObject<Zun::Host::ZeltaInternalSystem, Zun::Host::ZeltaInternalSystemStub>(
      "ha-zelta-internal-system");
   using Internal = Zun::Host::ZeltaInternalSystem;
   // One batch asks whether obj-a and obj-b can take the policy. The answer holds one verdict per
   // uuid, in the same order.
   Ref<Ovrel::DataArray<Internal::PolicyChangeBatch>> changes(new Ovrel::DataArray<Internal::PolicyChangeBatch>());
   Ref<Internal::PolicyChangeBatch> change(new Internal::PolicyChangeBatch());
   change->GetUuids()->Append("obj-a");
   change->GetUuids()->Append("obj-b");
   change->policy.SetValue(R"({"stripeWidth":2})");
   changes->Append(change.get());
   Kelvo::Optional<bool> detailed;
   detailed.SetValue(false);
   Ref<Ovrel::DataArray<Internal::PolicySatisfiability>> verdicts;
   stub->QueryPolicyChangeSatisfiability(changes.get(), detailed, verdicts);
   ASSERT_TRUE(verdicts);
   ASSERT_EQ(verdicts->GetCollectionLength(), 2u);
   EXPECT_TRUE(verdicts->Get(0)->satisfiable);
   // reason is a reference and stays null for a satisfiable object.
   EXPECT_FALSE(verdicts->Get(0)->reason);
   EXPECT_EQ(verdicts->Get(1)->uuid.GetValue(), "obj-b");
   EXPECT_FALSE(verdicts->Get(1)->satisfiable);
   ASSERT_TRUE(verdicts->Get(1)->reason);
   EXPECT_EQ(verdicts->Get(1)->reason->message.GetValue(), "too small");

   // A new-policy batch names sizes instead of uuids, so its single verdict carries no uuid.
   Ref<Ovrel::DataArray<Internal::NewPolicyBatch>> news(new Ovrel::DataArray<Internal::NewPolicyBatch>());
   Ref<Internal::NewPolicyBatch> fresh(new Internal::NewPolicyBatch());
   // 10 << 20 is 10485760, a value that needs 64 bits of room in the argument check below only
   // because it is declared int64_t.
   fresh->GetSizes()->Append(int64_t{10} << 20);
   news->Append(fresh.get());
   stub->QueryNewPolicySatisfiability(news.get(), detailed, verdicts);
   ASSERT_TRUE(verdicts);
   ASSERT_EQ(verdicts->GetCollectionLength(), 1u);
   EXPECT_TRUE(verdicts->Get(0)->satisfiable);
   EXPECT_FALSE(verdicts->Get(0)->uuid.IsSet());
   // The last logged call is the new-policy query. Its recorded arguments show the size arrived
   // unchanged.
   rapidjson::Document calls = _fake.Calls();
   const auto& last = calls.GetArray()[calls.Size() - 1];
   EXPECT_EQ(last["arguments"]["batches"][0]["sizes"][0].GetInt64(), int64_t{10} << 20);
}

}  // namespace
