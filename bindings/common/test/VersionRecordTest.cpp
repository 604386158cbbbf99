// The versions record, namespace ids, version arrays and registration.
#include "TestSupport.h"
#include "Zelta/Types.h"

namespace {

// Every test here runs after the Registered fixture's set-up.
class VersionRecordTest : public Registered {};

TEST_F(VersionRecordTest, RecordHoldsRowsPairsAndCounts) {
   // Checks the ovt record's namespace, the namespace-id pointer, its two dependencies in order,
   // the row counts, and selected rows and parent pairs.
   const Ovrel::OstraVersions& r = Ovt::ostraVersions;
   EXPECT_STREQ(r.ns, "ovt");
   EXPECT_EQ(r.namespaceId, &Ovt::ostraNamespaceId);
   ASSERT_EQ(r.dependencyCount, 2);
   EXPECT_STREQ(r.dependencies[0], "ostra");
   EXPECT_STREQ(r.dependencies[1], "zun");
   EXPECT_EQ(r.versionCount, 5);
   EXPECT_EQ(r.parentCount, 10);
   // Compared as one vector, so a mismatch shows all four values together.
   EXPECT_EQ(std::vector<int>({r.value4, r.value5, r.value6, r.value7}), std::vector<int>({1, 1, 3, -1}));
   EXPECT_STREQ(r.versions[0].name, "ovt.version.disabled");
   EXPECT_STREQ(r.versions[0].wireId, "");
   EXPECT_EQ(r.versions[0].kind, Ovrel::kVersionDisabled);
   EXPECT_EQ(r.versions[2].kind, Ovrel::kVersionFeature);
   EXPECT_STREQ(r.versions[3].taskType, "ovt.Task");
   EXPECT_STREQ(r.versions[4].taskType, "zun.Task");
   EXPECT_STREQ(r.versions[4].ns2, "ovt");
   EXPECT_STREQ(r.parents[0].version, "ovt.version.version1");
   EXPECT_STREQ(r.parents[0].parent, "ostra.version.version2");
}

TEST_F(VersionRecordTest, NamespaceIdsAreAssignedOncePerLibrary) {
   // Once registration has run, each library holds a non-negative id (the Registration test sees
   // -1 before that), and the pairs checked are distinct.
   EXPECT_GE(Ovt::ostraNamespaceId, 0);
   EXPECT_GE(Zun::ostraNamespaceId, 0);
   EXPECT_GE(Zelta::ostraNamespaceId, 0);
   EXPECT_NE(Ovt::ostraNamespaceId, Zun::ostraNamespaceId);
   EXPECT_NE(Zelta::ostraNamespaceId, Zun::ostraNamespaceId);
}

TEST_F(VersionRecordTest, VersionArraysSkipTheDisabledRow) {
   // Null slots map to "null", so the comparison also shows the empty trailing slots of the public
   // array.
   auto name = [](Ovrel::Version* v) { return v ? v->GetName() : std::string("null"); };
   std::vector<std::string> internal, published;
   for (auto* v : Ovt::ostraNsInternalVersions) internal.push_back(name(v));
   for (auto* v : Ovt::ostraNsPublicVersions) published.push_back(name(v));
   // The disabled row appears in neither array, and the public array has only two of its four
   // slots filled.
   EXPECT_EQ(internal, (std::vector<std::string>{"ovt.version.unstable", "ovt.version.featureA",
                                                 "ovt.version.v2", "ovt.version.version1"}));
   EXPECT_EQ(published, (std::vector<std::string>{"ovt.version.v2", "ovt.version.version1", "null", "null"}));
   ASSERT_NE(Zelta::ostraNsInternalVersions[0], nullptr);
   EXPECT_EQ(Zelta::ostraNsInternalVersions[0]->GetWireId(), "1.0");
}

TEST_F(VersionRecordTest, VersionsSeeWhatTheyBuildOnAcrossNamespaces) {
   auto& map = Ovrel::VersionMap::Get();
   // A missing name is reported with the name itself, but the null result is still returned to
   // Sees.
   auto v = [&](const char* n) {
      auto* found = map.Find(n);
      EXPECT_NE(found, nullptr) << n;
      return found;
   };
   struct Case {
      const char* version;
      const char* base;
      bool sees;
   } cases[] = {
      {"ovt.version.v2", "ovt.version.version1", true},
      {"ovt.version.v2", "ostra.version.version0", true},
      {"ovt.version.version1", "ovt.version.v2", false},
      {"ovt.version.unstable", "zun.version.version11", true},
      {"ovt.version.unstable", "ovt.version.featureA", true},
      {"ovt.version.featureA", "ovt.version.unstable", false},
      {"ovt.version.disabled", "zun.version.v7_0_3_0", true},
      {"zun.version.version11", "ovt.version.version1", false},
   };
   // Sees works in one direction only: v2 sees version1 but not the reverse, and unstable sees
   // featureA but not the reverse; some pairs cross into ostra and zun.
   for (const auto& c : cases) EXPECT_EQ(map.Sees(v(c.version), v(c.base)), c.sees) << c.version << " / " << c.base;
   // Of the enabled ovt versions, two are public and four are found once internal ones are
   // included.
   EXPECT_EQ(map.GetAllEnabledVersions("ovt", false).size(), 2u);
   EXPECT_EQ(map.GetAllEnabledVersions("ovt", true).size(), 4u);
   // each enabled row is found by its wire id, internal rows only when asked for
   for (bool internal : {false, true})
      for (Ovrel::Version* enabled : map.GetAllEnabledVersions("ovt", internal))
         EXPECT_EQ(map.FindEnabledVersion("ovt", enabled->GetWireId(), internal), enabled) << enabled->GetName();
   // featureA is internal only, so it is hidden when internal is false, and the disabled row is
   // not found even with internal true.
   EXPECT_EQ(map.FindEnabledVersion("ovt", v("ovt.version.featureA")->GetWireId(), false), nullptr);
   EXPECT_EQ(map.FindEnabledVersion("ovt", v("ovt.version.disabled")->GetWireId(), true), nullptr);
   // An unknown namespace gives null instead of failing.
   EXPECT_EQ(map.FindEnabledVersion("nope", "1.0", true), nullptr);
   EXPECT_EQ(Ovrel::GetEffectiveNamespace(v("ovt.version.v2")), "ovt");
}

TEST_F(VersionRecordTest, DescriptorsCarryTheIntroducingVersions) {
   auto* service = Ovrel::GetMoType<Ovt::Service>()->GetInfo();
   const Ovrel::MethodTypeInfo* m = service->methods;
   auto method = [&](const char* name) {
      // Scans the method table, which ends at an entry with a null name; on a miss it records a
      // failure and returns the first entry, so the following checks don't dereference null.
      for (int i = 0; m[i].name; ++i)
         if (std::string(m[i].name) == name) return &m[i];
      ADD_FAILURE() << name;
      return &m[0];
   };
   EXPECT_STREQ(method("big")->version, "ovt.version.v2");
   EXPECT_STREQ(method("big")->params[0].version, "ovt.version.v2");
   EXPECT_STREQ(method("big")->result.version, "ostra.version.version0");
   EXPECT_STREQ(method("store")->result.version, "ovt.version.version1");
   EXPECT_EQ(method("nothing")->result.type, nullptr);
   EXPECT_STREQ(method("nothing")->result.name, "result");
   EXPECT_STREQ(method("nothing")->result.version, "ostra.version.version0");
   // 257 is 1 | 256, the bits seen separately on start and echoOpt.
   EXPECT_EQ(method("start")->flags, 1);
   EXPECT_EQ(method("startWith")->flags, 257);
   EXPECT_EQ(method("echoOpt")->flags, 256);
   // A fault list ends with null, and a method with no faults points at the shared empty list.
   EXPECT_EQ(method("fail")->faults[0], &gOvtFaultBadTypeInfo);
   EXPECT_EQ(method("fail")->faults[1], &gOvtFaultWorseTypeInfo);
   EXPECT_EQ(method("fail")->faults[2], nullptr);
   EXPECT_EQ(method("echo")->faults, Ovrel::gEmptyFaultList);
   EXPECT_EQ(service->properties[0].flags, 4u);
   EXPECT_STREQ(service->properties[0].privilege, "System.Anonymous");
   EXPECT_STREQ(Ovt::Service::METHOD_STARTWITH, "ovt.Service.startWith");

   const Ovrel::DataTypeInfo* holder = Ovrel::GetDoType<Ovt::Holder>()->GetInfo();
   int n = 0;
   while (holder->properties[n].type) ++n;
   EXPECT_EQ(n, 32);
   EXPECT_EQ(holder->properties[31].type, &Ovrel::gLongTypeInfo);
   EXPECT_EQ(holder->properties[31].flags, 3u);
   EXPECT_STREQ(holder->properties[30].name, "operator");
   EXPECT_STREQ(holder->properties[30].version, "ovt.version.v2");
   EXPECT_EQ(holder->properties[28].flags, 512u);
   EXPECT_EQ(holder->properties[21].flags, 3u);
   EXPECT_EQ(holder->properties[21].type, &gOvtColorTypeInfo);
}

TEST_F(VersionRecordTest, BasesResolveAcrossModulesAndLibraries) {
   // The base chain runs Derived, then Middle, then Leaf, while Denied's base comes from the zun
   // library and is still a MethodFault.
   EXPECT_EQ(Ovrel::GetDoType<Ovt::Derived>()->GetBase(), Ovrel::GetDoType<Ovt::Deep::Middle>());
   EXPECT_EQ(Ovrel::GetDoType<Ovt::Deep::Middle>()->GetBase(), Ovrel::GetDoType<Ovt::Leaf>());
   EXPECT_EQ(Ovrel::GetDoType<Ovt::Fault::Denied>()->GetBase(), Ovrel::GetDoType<Zun::Fault::NoPermission>());
   EXPECT_TRUE(Ovrel::GetDoType<Ovt::Fault::Denied>()->IsA(Ovrel::GetDoType<Ovrel::MethodFault>()));
   EXPECT_EQ(Ovrel::GetMoType<Ovt::SubProvider>()->GetBase(), Ovrel::GetMoType<Ovt::Provider>());
   // ping is found through SubProvider but reports Provider, where it is declared, as its owner.
   EXPECT_EQ(Ovrel::GetMoType<Ovt::SubProvider>()->GetMethod("ping")->GetOwner(), Ovrel::GetMoType<Ovt::Provider>());
   EXPECT_EQ(Ovrel::TypeMap::Get().GetByWsdlName("OvtHolder"), Ovrel::GetDoType<Ovt::Holder>());
}

// A plain test outside the fixture, so it can observe state before InitializeStaticTypes; it is
// skipped when the types were already registered in this process.
TEST(Registration, GettersAreNullUntilTheRuntimeCallsBack) {
   if (Ovrel::GetType("ovt.Leaf")) GTEST_SKIP() << "types already registered in this process";
   EXPECT_EQ(Ovrel::GetDoType<Ovt::Leaf>(), nullptr);
   EXPECT_EQ(Ovt::ostraNamespaceId, -1);
   EXPECT_EQ(Ovt::ostraNsInternalVersions[0], nullptr);
   // After this call the type getters, the namespace id and the version arrays are filled in.
   Ovrel::InitializeStaticTypes();
   EXPECT_NE(Ovrel::GetDoType<Ovt::Leaf>(), nullptr);
   EXPECT_GE(Ovt::ostraNamespaceId, 0);
   EXPECT_EQ(Ovrel::GetEnumType<Ovt::Color>()->GetValueCount(), 3);
}

}  // namespace
