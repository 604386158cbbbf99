// The storage-policy versions record as the runtime registered it: rows,
// pairs and what each version builds on; every version a descriptor names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ovrel/VersionMap.h"
#include "Qor/Types.h"
#include "TypeLibraryTest.h"
#include "Zun/Types.h"

namespace {

// A fixture whose static helpers read the process-wide VersionMap and TypeMap singletons; the
// tests use them to compare the registered records with descriptor contents.
class QorVersions : public TypeLibraryTest::Registered {
protected:
   // A name that is not found records a non-fatal failure naming it, and nullptr is still returned
   // to the caller.
   static Ovrel::Version* V(const std::string& name) {
      auto* v = Ovrel::VersionMap::Get().Find(name);
      EXPECT_NE(v, nullptr) << name;
      return v;
   }
   // Every version name the library's descriptors carry.
   static std::set<std::string> UsedVersions() {
      // A set keeps each name once, however many descriptors repeat it.
      std::set<std::string> used;
      // Walks a property table up to its entry with a null type; a null table adds nothing.
      auto table = [&](const Ovrel::PropertyTypeInfo* p) {
         for (; p && p->type; ++p) used.insert(p->version);
      };
      for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
         // The rfind with position 0 is a prefix test, so only "qor." types are scanned, and array
         // kinds are passed over.
         if (t->GetName().rfind("qor.", 0) != 0 || t->GetKind() == Ovrel::kKindArray) continue;
         used.insert(t->GetVersionName());
         if (auto* d = dynamic_cast<Ovrel::DataObjectType*>(t)) table(d->GetInfo()->properties);
         if (auto* m = dynamic_cast<Ovrel::ManagedObjectType*>(t)) {
            table(m->GetInfo()->properties);
            // The method list ends at the entry with a null name. Each method adds its own
            // version, its result's version and the version of every parameter.
            for (auto* method = m->GetInfo()->methods; method->name; ++method) {
               used.insert(method->version);
               used.insert(method->result.version);
               table(method->params);
            }
         }
      }
      return used;
   }
};

TEST_F(QorVersions, RecordHasItsRowsInOrder) {
   const Ovrel::OstraVersions& r = Qor::ostraVersions;
   // 21 rows take indexes 0 to 20. ExpectVersionRows checks only the listed indexes, each with its
   // name, its text and its kind.
   EXPECT_EQ(r.versionCount, 21);
   EXPECT_EQ(std::vector<int>({r.dependencyCount, r.value4, r.value5, r.value6, r.value7}),
             std::vector<int>({2, 1, 1, 10, -1}));
   TypeLibraryTest::ExpectVersionRows(r, {
      {0, "qor.version.disabled", "", Ovrel::kVersionDisabled},
      {1, "qor.version.unstable", "u794783D0", Ovrel::kVersionUnstable},
      {2, "qor.version.zeltaObjectSupport", "f8D67307D", Ovrel::kVersionFeature},
      {9, "qor.version.YENDAL_DISK_PROV_VIA_POLICY", "f48CD441B", Ovrel::kVersionFeature},
      {10, "qor.version.v7_0_3_0", "7.0.3.0", Ovrel::kVersionRelease},
      {13, "qor.version.v7_0_0_1", "7.0.0.1", Ovrel::kVersionRelease},
      {15, "qor.version.version14", "6.7.2", Ovrel::kVersionRelease},
      {17, "qor.version.version12", "6.7", Ovrel::kVersionRelease},
      {20, "qor.version.version1", "1.0", Ovrel::kVersionRelease},
   });
   // Every row, whatever its kind, carries the same task type and both namespace strings.
   for (int i = 0; i < r.versionCount; ++i) {
      EXPECT_STREQ(r.versions[i].taskType, "qor.Task") << i;
      EXPECT_STREQ(r.versions[i].ns, "qor") << i;
      EXPECT_STREQ(r.versions[i].ns2, "qor") << i;
   }
   // One public and internal slot per row but the disabled one.
   EXPECT_EQ(sizeof(Qor::ostraNsPublicVersions) / sizeof(Qor::ostraNsPublicVersions[0]), 20u);
   EXPECT_EQ(sizeof(Qor::ostraNsInternalVersions) / sizeof(Qor::ostraNsInternalVersions[0]), 20u);
   // Only requires that the id is not negative.
   EXPECT_GE(Qor::ostraNamespaceId, 0);
}

TEST_F(QorVersions, PairsFollowTheStatedParents) {
   const Ovrel::OstraVersions& r = Qor::ostraVersions;
   std::map<std::string, std::vector<std::string>> parents;
   std::vector<std::string> childOrder;
   for (int i = 0; i < r.parentCount; ++i) {
      // Pairs are stored per child in contiguous runs, so a child is appended only when it differs
      // from the previous one. For example, (a,x),(a,y),(b,z) gives a,b. A child whose pairs were
      // split would appear twice and break the size check.
      if (childOrder.empty() || childOrder.back() != r.parents[i].version) childOrder.push_back(r.parents[i].version);
      // Parents keep record order, so the multi-parent comparisons below depend on order.
      parents[r.parents[i].version].push_back(r.parents[i].parent);
   }
   // children grouped: release chain oldest first, features, unstable, disabled
   ASSERT_EQ(childOrder.size(), 21u);
   // Eleven releases fill 0 to 10 with v7_0_3_0 newest, the eight features fill 11 to 18, then
   // unstable at 19 and disabled at 20.
   EXPECT_EQ(childOrder.front(), "qor.version.version1");
   EXPECT_EQ(childOrder[10], "qor.version.v7_0_3_0");
   EXPECT_EQ(childOrder[11], "qor.version.YENDAL_DISK_PROV_VIA_POLICY");
   EXPECT_EQ(childOrder[18], "qor.version.zeltaObjectSupport");
   EXPECT_EQ(childOrder[19], "qor.version.unstable");
   EXPECT_EQ(childOrder[20], "qor.version.disabled");
   using P = std::vector<std::string>;
   EXPECT_EQ(parents["qor.version.version1"], P{"ostra.version.version2"});
   EXPECT_EQ(parents["qor.version.version2"], P{"qor.version.version1"});
   // A release can have two parents: the previous qor release and the zun release of the same
   // name.
   EXPECT_EQ(parents["qor.version.version11"], (P{"qor.version.version2", "zun.version.version11"}));
   EXPECT_EQ(parents["qor.version.v7_0_0_1"], P{"qor.version.v7_0"});
   EXPECT_EQ(parents["qor.version.LorqDebugAPIs"], (P{"qor.version.v7_0_3_0", "zun.version.v7_0_3_0"}));
   EXPECT_EQ(parents["qor.version.disabled"], (P{"qor.version.unstable", "zun.version.disabled"}));
   // unstable: the newest release, the eight features, the manager's newest
   // release, every feature row of the manager's record in its order, the
   // manager's unstable version.
   EXPECT_EQ(r.parentCount, 122);
   const P& unstable = parents["qor.version.unstable"];
   // 85 = 1 qor release + 8 qor features + 1 zun release + 74 zun features + 1 zun unstable.
   ASSERT_EQ(unstable.size(), 85u);
   EXPECT_EQ(unstable.front(), "qor.version.v7_0_3_0");
   // Index 9 follows the release at 0 and the features at 1 to 8.
   EXPECT_EQ(unstable[9], "zun.version.v7_0_3_0");
   P zunFeatures;
   for (int i = 0; i < Zun::ostraVersions.versionCount; ++i)
      if (Zun::ostraVersions.versions[i].kind == Ovrel::kVersionFeature) zunFeatures.push_back(Zun::ostraVersions.versions[i].name);
   EXPECT_EQ(zunFeatures.size(), 74u);
   // Positions 10 up to size-1 are 84 - 10 = 74 entries, which must equal the zun features exactly
   // and in order.
   EXPECT_EQ(P(unstable.begin() + 10, unstable.end() - 1), zunFeatures);
   EXPECT_EQ(unstable.back(), "zun.version.unstable");
   // Only version1 names the runtime's base namespace.
   for (const auto& [child, list] : parents)
      for (const auto& p : list)
         if (p.rfind("ostra.", 0) == 0) {
            // The loop covers every child, so any other child with an "ostra." parent fails here.
            EXPECT_EQ(child, "qor.version.version1") << p;
         }
}

// The cases expect Sees to follow parent pairs through several steps. version2 reaches ostra
// version2 through version1, yet not zun version11, whose pair starts at version11. A zun feature
// is seen from unstable but not from a release, and a release does not see unstable.
TEST_F(QorVersions, VersionsSeeWhatTheyBuildOn) {
   struct Case {
      const char* version;
      const char* base;
      bool sees;
   } cases[] = {
      {"qor.version.v7_0_3_0", "qor.version.version1", true},
      {"qor.version.v7_0_3_0", "zun.version.version11", true},
      {"qor.version.version2", "zun.version.version11", false},
      {"qor.version.version2", "ostra.version.version2", true},
      {"qor.version.LorqDebugAPIs", "qor.version.v7_0", true},
      {"qor.version.LorqDebugAPIs", "qor.version.dataService_qor", false},
      {"qor.version.unstable", "qor.version.dataService_qor", true},
      {"qor.version.unstable", "zun.version.unstable", true},
      {"qor.version.unstable", "zun.version.NVMeOmbrils3_PELUN4", true},
      {"qor.version.v7_0_3_0", "zun.version.NVMeOmbrils3_PELUN4", false},
      {"qor.version.disabled", "zun.version.disabled", true},
      {"qor.version.v7_0_3_0", "qor.version.unstable", false},
   };
   auto& map = Ovrel::VersionMap::Get();
   // Each failure names both versions of its case.
   for (const auto& c : cases) EXPECT_EQ(map.Sees(V(c.version), V(c.base)), c.sees) << c.version << " / " << c.base;
}

TEST_F(QorVersions, DescriptorsNameOnlyKnownVersions) {
   auto used = UsedVersions();
   for (const auto& v : used) EXPECT_NE(Ovrel::VersionMap::Get().Find(v), nullptr) << v;
   // The scan covers only "qor." types, yet their descriptors also name a base-namespace version.
   EXPECT_TRUE(used.count("ostra.version.version0"));
   EXPECT_TRUE(used.count("qor.version.LorqDebugAPIs"));
   // Rows that no descriptor uses are still rows.
   for (const char* unused : {"qor.version.version13", "qor.version.v7_0_1_0", "qor.version.ZELTA_MANAGED_PMEM",
                              "qor.version.cirroManagementProfile"}) {
      EXPECT_FALSE(used.count(unused)) << unused;
      // Being absent from descriptors does not remove a row from the map.
      EXPECT_NE(Ovrel::VersionMap::Get().Find(unused), nullptr) << unused;
   }
}

}  // namespace
