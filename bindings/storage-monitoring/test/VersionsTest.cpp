// The storage-monitoring versions record as the runtime registered it: rows,
// pairs and what each version builds on, also across the manager's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Fendro/Types.h"
#include "TypeLibraryTest.h"
#include "Ovrel/VersionMap.h"
#include "Zun/Types.h"

namespace {

class FendroVersions : public TypeLibraryTest::Registered {
protected:
   // Looks the name up in the process-wide version map. The check is non-fatal, so a missing name
   // still returns null and the failure message carries the name.
   static Ovrel::Version* V(const std::string& name) {
      auto* v = Ovrel::VersionMap::Get().Find(name);
      EXPECT_NE(v, nullptr) << name;
      return v;
   }
   // Groups the record's flat list of (version, parent) pairs by child version and keeps each
   // child's parents in record order. A version with no pairs gets no key, so a later lookup with
   // operator[] yields an empty list.
   static std::map<std::string, std::vector<std::string>> Parents(const Ovrel::OstraVersions& r) {
      std::map<std::string, std::vector<std::string>> out;
      for (int i = 0; i < r.parentCount; ++i) out[r.parents[i].version].push_back(r.parents[i].parent);
      return out;
   }
   // Collects the manager record's feature rows in row order, skipping release, unstable and
   // disabled rows.
   static std::vector<std::string> ZunFeatures() {
      std::vector<std::string> out;
      for (int i = 0; i < Zun::ostraVersions.versionCount; ++i)
         if (Zun::ostraVersions.versions[i].kind == Ovrel::kVersionFeature) out.push_back(Zun::ostraVersions.versions[i].name);
      return out;
   }
};

TEST_F(FendroVersions, RecordHasItsRowsInOrder) {
   const Ovrel::OstraVersions& r = Fendro::ostraVersions;
   EXPECT_EQ(r.versionCount, 17);
   EXPECT_EQ(r.parentCount, 109);
   // The five header counts are compared as one vector, so a single failure shows all of them side
   // by side.
   EXPECT_EQ(std::vector<int>({r.dependencyCount, r.value4, r.value5, r.value6, r.value7}),
             std::vector<int>({2, 1, 1, 12, -1}));
   // Only a sample of the 17 rows is listed, by row index: 0, 1, 3, 4, 7, 11, 12 and 16.
   TypeLibraryTest::ExpectVersionRows(r, {
      {0, "fendro.version.disabled", "", Ovrel::kVersionDisabled},
      {1, "fendro.version.unstable", "uBF311D6B", Ovrel::kVersionUnstable},
      {3, "fendro.version.PELUN_TargetGroupName", "fFF7CE45F", Ovrel::kVersionFeature},
      {4, "fendro.version.NVMeOmbrils3_PELUN4", "f38569D86", Ovrel::kVersionFeature},
      {7, "fendro.version.v6_8_7", "6.8.7", Ovrel::kVersionRelease},
      {11, "fendro.version.version11", "6.5", Ovrel::kVersionRelease},
      {12, "fendro.version.version5", "5.0", Ovrel::kVersionRelease},
      {16, "fendro.version.version1", "1.0", Ovrel::kVersionRelease},
   });
   for (int i = 0; i < r.versionCount; ++i) {
      EXPECT_STREQ(r.versions[i].taskType, "fendro.Task") << i;
      EXPECT_STREQ(r.versions[i].ns2, "fendro") << i;
      // Resolving the task type by name must give the same type object as the compile-time lookup
      // for Fendro::Task.
      EXPECT_EQ(Ovrel::GetType(r.versions[i].taskType), Ovrel::GetMoType<Fendro::Task>()) << i;
   }
   EXPECT_GE(Fendro::ostraNamespaceId, 0);
   // One public and internal slot per row but the disabled one.
   EXPECT_EQ(sizeof(Fendro::ostraNsPublicVersions) / sizeof(Fendro::ostraNsPublicVersions[0]), 16u);
   EXPECT_EQ(sizeof(Fendro::ostraNsInternalVersions) / sizeof(Fendro::ostraNsInternalVersions[0]), 16u);
}

TEST_F(FendroVersions, PairsFollowTheStatedParents) {
   auto parents = Parents(Fendro::ostraVersions);
   using P = std::vector<std::string>;
   // The oldest release builds only on the core version, not on the manager's record.
   EXPECT_EQ(parents["fendro.version.version1"], P{"ostra.version.version1"});
   EXPECT_EQ(parents["fendro.version.version5"], (P{"fendro.version.version4", "zun.version.version6"}));
   EXPECT_EQ(parents["fendro.version.version11"], (P{"fendro.version.version5", "zun.version.version11"}));
   EXPECT_EQ(parents["fendro.version.v7_0"], (P{"fendro.version.v6_8_7", "zun.version.v7_0"}));
   // A release can build only on the previous one of its own record, with no manager parent.
   EXPECT_EQ(parents["fendro.version.v7_0_0_1"], P{"fendro.version.v7_0"});
   EXPECT_EQ(parents["fendro.version.PELUN_TargetGroupName"],
             (P{"fendro.version.NVMeOmbrils3_PELUN4", "zun.version.NVMeOmbrils3_PELUN4"}));
   EXPECT_EQ(parents["fendro.version.fendroInfrastructure"], (P{"fendro.version.v7_0_0_1", "zun.version.v7_0_3_0"}));
   EXPECT_EQ(parents["fendro.version.disabled"], (P{"fendro.version.unstable", "zun.version.disabled"}));

   // unstable: newest release, the three features, the manager's newest
   // release, its feature rows but the one this record's own row builds on,
   // the manager's unstable version.
   const P& unstable = parents["fendro.version.unstable"];
   // 79 = 5 leading entries + 73 manager features (74 minus the one excluded below) + the
   // manager's unstable version at the end.
   ASSERT_EQ(unstable.size(), 79u);
   EXPECT_EQ(P(unstable.begin(), unstable.begin() + 5),
             (P{"fendro.version.v7_0_0_1", "fendro.version.NVMeOmbrils3_PELUN4", "fendro.version.PELUN_TargetGroupName",
                "fendro.version.fendroInfrastructure", "zun.version.v7_0_3_0"}));
   P features = ZunFeatures();
   ASSERT_EQ(features.size(), 74u);
   features.erase(std::find(features.begin(), features.end(), "zun.version.NVMeOmbrils3_PELUN4"));
   // The middle slice, indices 5 to 77, must match the manager's feature rows exactly and in their
   // row order.
   EXPECT_EQ(P(unstable.begin() + 5, unstable.end() - 1), features);
   EXPECT_EQ(unstable.back(), "zun.version.unstable");
}

// Sees follows parent pairs transitively and only from child to parent. For example, v7_0_0_1 sees
// zun.version.v7_0 through v7_0. It does not see zun.version.v7_0_3_0, which only
// fendroInfrastructure builds on. In the other direction, v7_0 does not see unstable even though
// unstable lists it in its chain.
TEST_F(FendroVersions, VersionsSeeWhatTheyBuildOn) {
   struct Case {
      const char* version;
      const char* base;
      bool sees;
   } cases[] = {
      {"fendro.version.version2", "zun.version.version6", true},
      {"fendro.version.version2", "zun.version.version11", false},
      {"fendro.version.version1", "ostra.version.version1", true},
      {"fendro.version.v7_0_0_1", "zun.version.v7_0", true},
      {"fendro.version.v7_0_0_1", "zun.version.v7_0_3_0", false},
      {"fendro.version.PELUN_TargetGroupName", "zun.version.NVMeOmbrils3_PELUN4", true},
      {"fendro.version.PELUN_TargetGroupName", "fendro.version.fendroInfrastructure", false},
      {"fendro.version.unstable", "zun.version.NVMeOmbrils3_PELUN4", true},
      {"fendro.version.unstable", "zun.version.feature73", true},
      {"fendro.version.disabled", "zun.version.disabled", true},
      {"fendro.version.v7_0", "fendro.version.unstable", false},
   };
   auto& map = Ovrel::VersionMap::Get();
   for (const auto& c : cases) EXPECT_EQ(map.Sees(V(c.version), V(c.base)), c.sees) << c.version << " / " << c.base;
}

}  // namespace
