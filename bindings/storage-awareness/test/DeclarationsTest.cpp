// What the storage-awareness schema states about the registered library:
// module sizes, the versions record, privileges, flags and fault lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Ovrel/VersionMap.h"
#include "Pelun/Types.h"
#include "TypeLibraryTest.h"

namespace {

using TypeLibraryTest::Faults;

// The fixture adds one helper on top of the base's per-test setup: AllMethods, which gathers only
// methods whose names carry the "pelun." prefix.
class PelunDeclarations : public TypeLibraryTest::Registered {
protected:
   static auto AllMethods() { return TypeLibraryTest::AllMethods("pelun."); }
};

TEST_F(PelunDeclarations, ModulesReportTheirTypes) {
   // Expected number of non-array types per module. The counts add up to the total of 59 checked
   // below.
   const std::vector<std::pair<std::string, int>> modules = {
      {"pelun", 8},
      {"pelun.data", 2},
      {"pelun.data.notification", 6},
      {"pelun.data.persistence", 2},
      {"pelun.data.policy", 14},
      {"pelun.data.policy.association", 7},
      {"pelun.data.policy.compliance", 6},
      {"pelun.data.policy.placement", 5},
      {"pelun.data.replication", 1},
      {"pelun.data.catalog", 2},
      {"pelun.fault", 6},
   };
   std::map<std::string, int> found;
   // rfind at position 0 is a starts-with test. Array types are skipped so that only declared
   // types are counted.
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes())
      if (t->GetName().rfind("pelun.", 0) == 0 && t->GetKind() != Ovrel::kKindArray) ++found[TypeLibraryTest::ModuleOf(t->GetName())];
   int total = 0;
   // found[ns] inserts a zero for a module that has no types, so a missing module shows up as a
   // count mismatch.
   for (const auto& [ns, n] : modules) {
      EXPECT_EQ(found[ns], n) << ns;
      total += found[ns];
   }
   // A module found in the library but absent from the table makes the map larger than the table.
   EXPECT_EQ(found.size(), modules.size());
   EXPECT_EQ(total, 59);
   // Getters read their slots.
   EXPECT_EQ(Ovrel::GetMoType<Pelun::ServiceInstance>()->GetName(), "pelun.ServiceInstance");
   EXPECT_EQ(Ovrel::GetDoType<Pelun::Data::Policy::ReconfiguredDiskInfo>()->GetName(), "pelun.data.policy.ReconfiguredDiskInfo");
   EXPECT_EQ(Ovrel::GetEnumType<Pelun::Data::Policy::StorageObjectType>()->GetName(), "pelun.data.policy.StorageObjectType");
   EXPECT_EQ(Ovrel::GetDoType<Pelun::Fault::LostEvent>()->GetName(), "pelun.fault.LostEvent");
   // The WSDL name of ContainerId carries a prefix, while PelunContainerId keeps its own name.
   EXPECT_EQ(Ovrel::GetDoType<Pelun::Data::Policy::ContainerId>()->GetWsdlName(), "OstraContainerId");
   EXPECT_EQ(Ovrel::GetDoType<Pelun::Data::Policy::PelunContainerId>()->GetWsdlName(), "PelunContainerId");
   EXPECT_EQ(Ovrel::GetDoType<Pelun::Data::PelunProviderInfo>()->GetWsdlName(), "OstraPelunProviderInfo");
}

TEST_F(PelunDeclarations, VersionsRecord) {
   const Ovrel::OstraVersions& r = Pelun::ostraVersions;
   EXPECT_EQ(r.versionCount, 9);
   EXPECT_EQ(r.parentCount, 122);
   // These five integers are compared as one vector, so a single failure shows all of them.
   EXPECT_EQ(std::vector<int>({r.dependencyCount, r.value4, r.value5, r.value6, r.value7}),
             std::vector<int>({3, 1, 1, 4, -1}));
   // Only the first and third of the three dependencies are pinned.
   EXPECT_STREQ(r.dependencies[0], "fendro");
   EXPECT_STREQ(r.dependencies[2], "zun");
   for (int i = 0; i < r.versionCount; ++i) EXPECT_STREQ(r.versions[i].taskType, "zun.Task") << i;
   std::map<std::string, std::vector<std::string>> parents;
   // Parents are grouped by version in record order, which is what makes the index and slice
   // checks below meaningful.
   for (int i = 0; i < r.parentCount; ++i) parents[r.parents[i].version].push_back(r.parents[i].parent);
   using P = std::vector<std::string>;
   EXPECT_EQ(parents["pelun.version.version1"], (P{"qor.version.version12", "fendro.version.version12"}));
   EXPECT_EQ(parents["pelun.version.v7_0"], (P{"qor.version.v7_0", "fendro.version.v7_0", "pelun.version.version14"}));
   EXPECT_EQ(parents["pelun.version.ostraPelunDataService"][2], "pelun.version.zeltaAssociation");
   const P& unstable = parents["pelun.version.unstable"];
   // The size is asserted first, because the slices below index into this vector.
   ASSERT_EQ(unstable.size(), 95u);
   // Entries 1 to 8 of the unstable version's parents are expected to be exactly these qor rows.
   EXPECT_EQ(P(unstable.begin() + 1, unstable.begin() + 9),
             (P{"qor.version.LorqDebugAPIs", "qor.version.YENDAL_DISK_PROV_VIA_POLICY", "qor.version.ZELTA_MANAGED_PMEM",
                "qor.version.cirroManagementProfile", "qor.version.dataService_qor", "qor.version.multipleCapabilityRequirement",
                "qor.version.profileDetails", "qor.version.zeltaObjectSupport"}));
   // Entries 11 to 13 are these three fendro rows.
   EXPECT_EQ(P(unstable.begin() + 11, unstable.begin() + 14),
             (P{"fendro.version.NVMeOmbrils3_PELUN4", "fendro.version.PELUN_TargetGroupName", "fendro.version.fendroInfrastructure"}));
   // The manager's 74 feature rows, in ascending byte order.
   P zun(unstable.begin() + 20, unstable.end() - 1);
   ASSERT_EQ(zun.size(), 74u);
   // std::string ordering is byte-wise, so is_sorted checks ascending byte order.
   EXPECT_TRUE(std::is_sorted(zun.begin(), zun.end()));
   EXPECT_EQ(zun.front(), "zun.version.NVMeOmbrils3_PELUN4");
   // The last parent sits outside the sorted slice.
   EXPECT_EQ(unstable.back(), "zun.version.unstable");
   const P& disabled = parents["pelun.version.disabled"];
   ASSERT_EQ(disabled.size(), 4u);
   EXPECT_EQ(disabled[2], "pelun.version.unstable");
   auto& map = Ovrel::VersionMap::Get();
   // fendro.version.PELUN_TargetGroupName is entry 12 of unstable's own parent list.
   EXPECT_TRUE(map.Sees(map.Find("pelun.version.unstable"), map.Find("fendro.version.PELUN_TargetGroupName")));
   EXPECT_FALSE(map.Sees(map.Find("pelun.version.ostraPelunDataService"), map.Find("pelun.version.ZELTA_DIRECT_CAP_POLICY")));
   EXPECT_GE(Pelun::ostraNamespaceId, 0);
   // Dividing the array's size by its element size counts the public version entries, here 8.
   EXPECT_EQ(sizeof(Pelun::ostraNsPublicVersions) / sizeof(Pelun::ostraNsPublicVersions[0]), 8u);
}

TEST_F(PelunDeclarations, MethodsCarryTheirPrivilegesFlagsAndFaults) {
   auto methods = AllMethods();
   // Exactly 30 pelun methods are expected, so adding or removing one fails here first.
   ASSERT_EQ(methods.size(), 30u);
   for (const auto& [name, m] : methods) {
      EXPECT_EQ(m->flags, 256) << name;  // no task method, every method flagged
      bool anonymous = name == "pelun.ServiceInstance.querySessionManager" || name == "pelun.SessionManager.login" ||
                       name == "pelun.SessionManager.loginByToken";
      // Only the three methods listed above carry the anonymous privilege. Every other method must
      // have a null pointer, which is compared as a pointer rather than as a string.
      if (anonymous) {
         EXPECT_STREQ(m->privilege, "System.Anonymous") << name;
      } else {
         EXPECT_EQ(m->privilege, nullptr) << name;
      }
   }
   using V = std::vector<std::string>;
   // Fault lists are compared as ordered vectors, so order matters: getActiveAlarm and queryPolicy
   // declare the same two faults in opposite orders. An empty vector means the method declares no
   // faults.
   const std::map<std::string, V> faults = {
      {"pelun.ServiceInstance.queryPolicyManager", {}},
      {"pelun.SessionManager.logout", {}},
      {"pelun.NotificationManager.getActiveAlarm", {"fendro.fault.ProviderBusy", "pelun.fault.StorageFault"}},
      {"pelun.PolicyManager.queryPolicy", {"pelun.fault.StorageFault", "fendro.fault.ProviderBusy"}},
      {"pelun.PolicyManager.queryMatchingContainer",
       {"pelun.fault.StorageFault", "fendro.fault.ProviderBusy", "pelun.fault.InvalidProfile"}},
      {"pelun.PolicyManager.getAssociatedPolicy", {"fendro.fault.TooMany", "zun.fault.NotFound", "pelun.fault.StorageFault"}},
      {"pelun.PolicyManager.getAssociatedPolicyBatchSize", {"zun.fault.NotFound"}},
      {"pelun.PolicyManager.getAssociatedPolicyBatchSizeV2", {}},
   };
   for (const auto& [name, want] : faults) EXPECT_EQ(Faults(methods[name]), want) << name;
   // Results carry their type's version; the login password is secret.
   EXPECT_STREQ(methods["pelun.NotificationManager.getAlarm"]->result.version, "fendro.version.version11");
   EXPECT_STREQ(methods["pelun.PolicyManager.queryCapabilityMetadata"]->result.version, "qor.version.version1");
   EXPECT_STREQ(methods["pelun.PolicyManager.getAssociatedPolicyBatchSize"]->result.version, "ostra.version.version0");
   EXPECT_STREQ(methods["pelun.PolicyManager.getAssociatedObjects"]->version, "pelun.version.zeltaAssociation");
   // Parameter 1 of login is the password.
   EXPECT_EQ(methods["pelun.SessionManager.login"]->params[1].flags, 512u);
   // The WSDL name differs from the method's own name.
   EXPECT_STREQ(methods["pelun.ProviderManager.queryPelunProviderInfo"]->wsdlName, "PelunQueryProviderInfo");
   // The METHOD_ constant holds the full dotted method name.
   EXPECT_STREQ(Pelun::ProviderManager::METHOD_QUERYPELUNPROVIDERINFO, "pelun.ProviderManager.queryPelunProviderInfo");
}

}  // namespace
