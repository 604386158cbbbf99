// Placement through the hosts' own agents: the fake manager process serves
// "ha-zelta-internal-system" on its hosts fs-host-1 and fs-host-2 and
// answers the satisfiability queries from their scenario data.
#include <gtest/gtest.h>

#include <map>

#include "ContainerRegistry.h"
#include "FakeHostsTest.h"
#include "JolmerTestSupport.h"
#include "PlacementFakes.h"
#include "PlacementJson.h"
#include "PolicyManager.h"
#include "PyCppOvrel/HostManager.h"
#include "SharedManager.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Pelun::Data::Policy::Placement::MatchingContainerInfo;
using Pelun::Data::Policy::Placement::MatchingSubject;

// Fixture that places against the base fixture's one container through the manager process. Each
// test scripts the hosts' satisfiability answers there, then reads back the queries the hosts
// received.
class PlacementHostsTest : public JolmerTest::FakeHostsTest {
protected:
   PlacementHostsTest() : FakeHostsTest("pl00000000000001-0000000000000001", "datastore-placement-hosts", "c1") {}
   // The base SetUp runs first. A new PolicyManager is made for every test, so no manager state
   // carries over between tests.
   void SetUp() override {
      FakeHostsTest::SetUp();
      _manager = new PolicyManager();
   }
   void TearDown() override {
      FakeHostsTest::TearDown();
      // Sets each host's satisfiability scenario back to an empty object. Without this, an answer
      // scripted by one test would still be served to the next test that uses the same manager
      // process.
      for (const char* host : kHosts)
         JolmerTest::SharedManager().Send("POST", std::string("hosts/") + host, R"({"satisfiability": {}})");
   }

   // The one entry of a placement of subject: "<error message>" or "match", plus " info:<message>".
   std::string Place(MatchingSubject* subject) {
      // The list holds only the base fixture's _container, so a correct placement returns exactly
      // one entry.
      Ref<Ovrel::DataArray<Pelun::Data::Policy::ContainerId>> ids(
         new Ovrel::DataArray<Pelun::Data::Policy::ContainerId>());
      ids->Append(
         Ref<Pelun::Data::Policy::PelunContainerId>(new Pelun::Data::Policy::PelunContainerId(_container)).get());
      Ref<Ovrel::DataArray<MatchingContainerInfo>> result;
      _manager->QueryMatchingContainer(_profile.get(), subject, ids.get(), result);
      // Any other entry count, with a null result counted as 0, becomes "entries: N". A wrong
      // count then shows up in the compared text instead of crashing on Get(0).
      if (!result || result->GetCollectionLength() != 1)
         return "entries: " + std::to_string(result ? result->GetCollectionLength() : 0);
      MatchingContainerInfo* info = result->Get(0);
      // An error wins over "match". An info is appended only when there is exactly one, e.g.
      // "match info:after a resync".
      std::string text = info->error ? "error:" + info->error->msg : "match";
      if (info->info && info->info->GetCollectionLength() == 1) text += " info:" + info->info->Get(0)->msg;
      return text;
   }

   // "<host> <method> <batch>" of every satisfiability query since the last clear.
   static std::vector<std::string> Queries() {
      // Holds every call the manager process recorded since the last ClearCalls, the scenario
      // POSTs included. The filters below keep only the satisfiability queries.
      rapidjson::Document calls = JolmerTest::SharedManager().Calls();
      std::vector<std::string> out;
      for (const auto& call : calls.GetArray()) {
         // Entries without a string "method" are skipped before the name test.
         if (!call.HasMember("method") || !call["method"].IsString()) continue;
         const std::string method = call["method"].GetString();
         // Keeps both the new-object and the policy-change satisfiability queries, because each
         // method name contains "Satisfiability".
         if (method.find("Satisfiability") == std::string::npos) continue;
         const auto& arguments = call["arguments"];
         std::string text = std::string(call["host"].GetString()) + " " + method;
         // The flag shows as " plain" or " detailed". When it is absent, nothing is added.
         if (arguments.HasMember("detailed") && arguments["detailed"].IsBool())
            text += arguments["detailed"].GetBool() ? " detailed" : " plain";
         // Each batch adds its policy JSON, then its byte sizes for a new object or its object ids
         // for an existing one.
         for (const auto& batch : arguments["batches"].GetArray()) {
            text += std::string(" policy=") + batch["policy"].GetString();
            if (batch.HasMember("sizes"))
               for (const auto& size : batch["sizes"].GetArray()) text += " size=" + std::to_string(size.GetInt64());
            if (batch.HasMember("uuids"))
               for (const auto& uuid : batch["uuids"].GetArray()) text += std::string(" uuid=") + uuid.GetString();
         }
         out.push_back(text);
      }
      return out;
   }

   // The display text is sent to hosts as "Performance", with yendalProfileId p1 beside it, as the
   // expected policy in the test shows.
   Ref<Pelun::Data::Policy::StorageProfile> _profile =
      PlacementFakes::Profile({{"replicaPreference", PlacementFakes::Text("RAID-1 (Mirroring) - Performance")}});
   Ref<PolicyManager> _manager;
};

// fs-host-1 is asked first and its "no room" answer ends the asking, so fs-host-2 is never asked
// about the new disk. For the existing object, one injected fault on fs-host-1 hands the query to
// fs-host-2. Its per-object verdict for obj-7 then gives a match with the reason as info.
TEST_F(PlacementHostsTest, TheFirstAnsweringAgentDecidesAndSeesTheBatches) {
   JolmerTest::SharedManager().Send("POST", "hosts/fs-host-1",
                                    R"({"satisfiability": {"satisfiable": false, "reason": "no room"}})");
   JolmerTest::SharedManager().Send(
      "POST", "hosts/fs-host-2",
      R"({"satisfiability": {"satisfiable": true, "objects": {"obj-7": {"satisfiable": true, "reason": "after a resync"}}}})");
   // Cleared after the scenario POSTs, so Queries sees only what the two placements cause.
   JolmerTest::SharedManager().ClearCalls();
   // A 3 MB new disk is sent as 3 × 1048576 = 3145728 bytes in the size batch.
   Ref<MatchingSubject> fresh(new MatchingSubject("VirtualDisk", int64_t(3), nullptr, nullptr));
   EXPECT_EQ(Place(fresh.get()), "error:no room");

   // "times": 1 fails only the next change query on fs-host-1, which is why fs-host-2 then gets
   // the same change query.
   JolmerTest::SharedManager().AddFailure(
      R"({"method": "ZeltaQueryPolicyChangeSatisfiability", "mode": "fault", "fault": "SystemError", "message": "down", "host": "fs-host-1", "times": 1})");
   Ref<Pelun::Data::Policy::StorageObjectId> object(new Pelun::Data::Policy::StorageObjectId("obj-7"));
   Ref<MatchingSubject> existing(new MatchingSubject("VirtualDisk", int64_t(3), object.get(), nullptr));
   EXPECT_EQ(Place(existing.get()), "match info:after a resync");

   const std::string policy = R"({"replicaPreference":"Performance","yendalProfileId":"p1"})";
   // All three queries are in call order: the new-object query to fs-host-1 only, then the change
   // query to fs-host-1 (failed) and to fs-host-2.
   EXPECT_EQ(Queries(), (std::vector<std::string>{
                           "fs-host-1 ZeltaQueryNewPolicySatisfiability plain policy=" + policy + " size=3145728",
                           "fs-host-1 ZeltaQueryPolicyChangeSatisfiability plain policy=" + policy + " uuid=obj-7",
                           "fs-host-2 ZeltaQueryPolicyChangeSatisfiability plain policy=" + policy + " uuid=obj-7",
                        }));
}

}  // namespace
}  // namespace ZeltaJolmer
