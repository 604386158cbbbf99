// What the storage-policy schema states about the registered library as a
// whole: module sizes, method-object tables, getter slots, privileges per
// method, method flags and which methods declare which faults.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Qor/Types.h"
#include "TypeLibraryTest.h"

namespace {

using TypeLibraryTest::Managed;

// Fixture for checks over the whole registered library; its helpers give each test the methods by
// full name and answer whether one method declares a given fault.
class QorDeclarations : public TypeLibraryTest::Registered {
protected:
   // Every method of the library as "interface.method" with its descriptor.
   static auto AllMethods() { return TypeLibraryTest::AllMethods("qor."); }
   // Matches on the fault type's registered full name, so "qor.fault.NotFound" and a NotFound of
   // another module stay apart.
   static bool Declares(const Ovrel::MethodTypeInfo* m, const std::string& fault) {
      // The fault list is a null-terminated array of type pointers; a method without faults has a
      // null first entry and the loop does not run.
      for (auto* f = m->faults; *f; ++f)
         if (fault == (*f)->name) return true;
      // Reached on an empty list as well as when no entry matches.
      return false;
   }
};

// Each module's registered types are counted against the triple given for it.
TEST_F(QorDeclarations, ModulesHoldTheirDataEnumAndManagedTypes) {
   // The third entry of each triple adds up to 19 over all modules, the same number of managed
   // interfaces the method-table test lists. Summing every triple gives the 160 expected below,
   // e.g. "qor" contributes 6 + 5 + 4 = 15.
   const std::map<std::string, TypeLibraryTest::TypeCount> modules = {
      {"qor", {6, 5, 4}},
      {"qor.association", {1, 0, 1}},
      {"qor.association.provider", {1, 0, 1}},
      {"qor.auth", {0, 0, 1}},
      {"qor.capability", {12, 1, 1}},
      {"qor.capability.provider", {11, 1, 0}},
      {"qor.capability.types", {4, 3, 0}},
      {"qor.compliance", {7, 4, 2}},
      {"qor.compliance.provider", {1, 0, 1}},
      {"qor.fault", {14, 0, 0}},
      {"qor.placement", {19, 1, 3}},
      {"qor.profile", {37, 8, 2}},
      {"qor.profile.provider", {2, 0, 1}},
      {"qor.provider", {1, 1, 1}},
      {"qor.replication", {1, 0, 1}},
   };
   // The helper's result is compared with 160, the sum of all fifteen triples, so a type missing
   // from or added to any module changes it.
   EXPECT_EQ(TypeLibraryTest::ExpectModuleTypeCounts("qor.", modules), 160);
}

// Each managed interface is paired with the number of slots its method-object table must hold.
TEST_F(QorDeclarations, MethodObjectTablesHaveTheirStatedSlots) {
   // A managed "qor." type missing from this map is caught by the count comparison that follows,
   // not by the helper.
   const std::map<std::string, int> slots = {
      {"qor.ServiceInstance", 5},
      {"qor.QorDebugManager", 12},
      {"qor.AtomFeedQsProvider", 2},
      {"qor.Task", 1},
      {"qor.association.AssociationProviderRegistry", 3},
      {"qor.association.provider.AssociationProvider", 4},
      {"qor.auth.SessionManager", 3},
      {"qor.capability.CapabilityMetadataManager", 5},
      {"qor.compliance.ComplianceProviderRegistry", 3},
      {"qor.compliance.ComplianceManager", 13},
      {"qor.compliance.provider.ComplianceProvider", 2},
      {"qor.placement.HubFinderRegistry", 3},
      {"qor.placement.PlacementSolver", 7},
      {"qor.placement.PlacementHubFinder", 3},
      {"qor.profile.ProfileManager", 40},
      {"qor.profile.ProfileProviderRegistry", 3},
      {"qor.profile.provider.ProfileProvider", 11},
      {"qor.provider.Provider", 1},
      {"qor.replication.ReplicationManager", 2},
   };
   // Counted independently of the map from everything the type map holds.
   int interfaces = 0;
   // rfind with position 0 only tests whether the name starts with "qor.".
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes())
      if (t->GetName().rfind("qor.", 0) == 0 && t->GetKind() == Ovrel::kKindManaged) ++interfaces;
   // Nineteen interfaces are listed, so exactly nineteen managed "qor." types may be registered.
   EXPECT_EQ(interfaces, static_cast<int>(slots.size()));
   EXPECT_EQ(TypeLibraryTest::ExpectMethodTableSizes(slots), 103);
}

// The typed getters of data, enumeration and managed types must return the registered type of the
// stated name.
TEST_F(QorDeclarations, GettersAnswerTheirTypeTableSlots) {
   // Pairs the expected registered name with what a getter returned.
   struct Case {
      const char* name;
      // Filled in when the array is initialised, so every getter runs before any check.
      Ovrel::Type* got;
   } cases[] = {
      {"qor.ServiceInstance", Ovrel::GetMoType<Qor::ServiceInstance>()},
      {"qor.capability.TypeInfo", Ovrel::GetDoType<Qor::Capability::TypeInfo>()},
      {"qor.capability.GenericTypeInfo", Ovrel::GetDoType<Qor::Capability::GenericTypeInfo>()},
      {"qor.fault.NotFound", Ovrel::GetDoType<Qor::Fault::NotFound>()},
      {"qor.compliance.ComplianceManager", Ovrel::GetMoType<Qor::Compliance::ComplianceManager>()},
      {"qor.compliance.ComplianceResult.ComplianceStatus",
       Ovrel::GetEnumType<Qor::Compliance::ComplianceResult::ComplianceStatus>()},
      {"qor.placement.PlacementHubFinder.Info", Ovrel::GetDoType<Qor::Placement::PlacementHubFinder::Info>()},
      {"qor.QorDebugManager.KeystoreName", Ovrel::GetEnumType<Qor::QorDebugManager::KeystoreName>()},
      {"qor.provider.AtomFeedQsProviderType", Ovrel::GetEnumType<Qor::Provider::AtomFeedQsProviderType>()},
      {"qor.replication.ReplicationManager", Ovrel::GetMoType<Qor::Replication::ReplicationManager>()},
   };
   // Nested names such as "qor.compliance.ComplianceResult.ComplianceStatus" show that types
   // declared inside another type keep the outer type in their name.
   for (const auto& c : cases) {
      // ASSERT ends the test before a null result would be dereferenced on the next line.
      ASSERT_NE(c.got, nullptr) << c.name;
      EXPECT_EQ(c.got->GetName(), c.name);
   }
}

// Privileges: each interface has one privilege for all its methods but the
// listed exceptions.
TEST_F(QorDeclarations, MethodsNeedTheirPrivileges) {
   // One row per interface; the profile manager has no row and is checked separately below.
   struct Rule {
      // Full name of the managed type to look up.
      const char* interface;
      // Privilege every method must carry unless it is listed in except.
      const char* usual;
      // Method name to the privilege it carries instead of usual.
      std::map<std::string, std::string> except;
   } rules[] = {
      {"qor.ServiceInstance", "StorageProfile.View", {{"retrieveContent", "System.Anonymous"}}},
      {"qor.QorDebugManager", "StorageProfile.View",
       {{"updateLogLevels", "StorageProfile.Update"}, {"listCertificates", "Certificate.Manage"}}},
      {"qor.AtomFeedQsProvider", "StorageProfile.View", {}},
      {"qor.association.AssociationProviderRegistry", "StorageProfile.Update", {}},
      {"qor.association.provider.AssociationProvider", "StorageProfile.View", {}},
      {"qor.auth.SessionManager", "StorageProfile.View", {{"loginByToken", "System.Anonymous"}}},
      {"qor.capability.CapabilityMetadataManager", "StorageProfile.Update",
       {{"queryAtomFeedQsProviderIds", "StorageProfile.View"}}},
      {"qor.compliance.ComplianceProviderRegistry", "StorageProfile.Update", {}},
      {"qor.compliance.ComplianceManager", "StorageProfile.View", {}},
      {"qor.compliance.provider.ComplianceProvider", "StorageProfile.View", {}},
      {"qor.placement.HubFinderRegistry", "StorageProfile.Update", {}},
      {"qor.placement.PlacementSolver", "StorageProfile.View", {}},
      {"qor.placement.PlacementHubFinder", "StorageProfile.View", {}},
      {"qor.profile.ProfileProviderRegistry", "StorageProfile.View", {}},
      {"qor.profile.provider.ProfileProvider", "StorageProfile.View",
       {{"validateDefaultPolicyForHubs", "StorageProfile.Update"}}},
      {"qor.replication.ReplicationManager", "StorageProfile.View", {}},
   };
   // The rows can be checked in any order.
   for (const auto& r : rules) {
      // Managed returns null for an unknown name, hence the assertion.
      auto* mt = Managed(r.interface);
      ASSERT_NE(mt, nullptr) << r.interface;
      std::set<std::string> seen;
      // The method array ends at an entry whose name is null.
      for (auto* m = mt->GetInfo()->methods; m->name; ++m) {
         auto e = r.except.find(m->name);
         // For qor.ServiceInstance, retrieveContent yields "System.Anonymous" and any other method
         // "StorageProfile.View".
         std::string want = e == r.except.end() ? r.usual : e->second;
         // STREQ compares the strings' contents, not their pointers.
         EXPECT_STREQ(m->privilege, want.c_str()) << r.interface << "." << m->name;
         seen.insert(m->name);
      }
      // Each exception must name a method that exists, so a misspelt entry fails instead of being
      // silently ignored.
      for (const auto& e : r.except) EXPECT_TRUE(seen.count(e.first)) << r.interface << "." << e.first;
   }
   // The content property of the service instance: flag 4, anonymous.
   auto* si = Managed("qor.ServiceInstance")->GetInfo();
   // Only the first property is named and checked in full.
   EXPECT_STREQ(si->properties[0].name, "content");
   EXPECT_EQ(si->properties[0].flags, 4u);
   EXPECT_STREQ(si->properties[0].privilege, "System.Anonymous");
   // The entry after content is expected to have no type.
   EXPECT_EQ(si->properties[1].type, nullptr);
   // The profile manager: View for reading, Update for changing.
   const std::set<std::string> managerUpdates = {
      "create", "update", "delete", "associate", "dissociate", "reconfigEntityAssociations", "applyAssociated",
      "applyProfile", "applyProfileExt", "resetDefaultRequirementProfile", "configureErrorMode",
      "assignDefaultRequirementProfile", "resetZeltaDefaultProfile", "associateAndApplyZeltaEntities"};
   // Any profile-manager method not in the set must carry View, so a new method that changes state
   // has to be added there.
   for (auto* m = Managed("qor.profile.ProfileManager")->GetInfo()->methods; m->name; ++m)
      EXPECT_STREQ(m->privilege, managerUpdates.count(m->name) ? "StorageProfile.Update" : "StorageProfile.View")
         << m->name;
}

// Checks method flags: no task flag anywhere, and the runtime bit only where stated.
TEST_F(QorDeclarations, NoMethodIsATaskAndFlag256IsWhereStated) {
   // Counts only profile-manager methods with the runtime bit.
   int flagged = 0;
   // AllMethods yields each method by its full "interface.method" name with its descriptor.
   for (const auto& [name, m] : AllMethods()) {
      // The next check already forbids every bit but kMethodRuntime; this one names the task bit
      // in its failure message.
      EXPECT_EQ(m->flags & Ovrel::kMethodTask, 0) << name;
      // Any bit other than kMethodRuntime fails, so flags are either 0 or that single bit.
      EXPECT_EQ(m->flags & ~Ovrel::kMethodRuntime, 0) << name;
      // The prefix includes the trailing dot so only methods of this interface match.
      if (name.rfind("qor.profile.ProfileManager.", 0) == 0 && (m->flags & Ovrel::kMethodRuntime)) ++flagged;
   }
   // Nineteen of the profile manager's methods carry the runtime bit, the rest none.
   EXPECT_EQ(flagged, 19);
   // Whole interfaces whose methods all carry 256, and single methods.
   for (const char* name : {"qor.QorDebugManager", "qor.auth.SessionManager", "qor.capability.CapabilityMetadataManager",
                            "qor.profile.ProfileProviderRegistry", "qor.profile.provider.ProfileProvider",
                            "qor.placement.PlacementHubFinder", "qor.association.provider.AssociationProvider"})
      for (auto* m = Managed(name)->GetInfo()->methods; m->name; ++m) EXPECT_EQ(m->flags, 256) << name << "." << m->name;
   // A local copy is taken so operator[] can be used on it below.
   auto methods = AllMethods();
   // Methods of interfaces with mixed flags, each with its exact value.
   const std::map<std::string, int> single = {
      {"qor.ServiceInstance.retrieveContent", 0},
      {"qor.ServiceInstance.getQorDebugManager", 256},
      {"qor.placement.PlacementSolver.getProfileToCompatibleDatastores", 256},
      {"qor.placement.PlacementSolver.checkRequirements", 0},
      {"qor.compliance.ComplianceManager.zeltaEntitiesCheckCompliance", 256},
      {"qor.compliance.ComplianceManager.checkCompliance", 0},
      {"qor.replication.ReplicationManager.queryReplicationGroups", 0},
   };
   // Checked in map order.
   for (const auto& [name, flags] : single) {
      // ASSERT first: operator[] on a missing name would insert a null descriptor that the next
      // line dereferences.
      ASSERT_TRUE(methods.count(name)) << name;
      EXPECT_EQ(methods[name]->flags, flags) << name;
   }
}

// For each fault, the set of methods declaring it is compared with the stated set.
TEST_F(QorDeclarations, FaultsAreDeclaredByTheStatedMethods) {
   auto methods = AllMethods();
   // The library has 103 methods; any other number stops the test before the per-fault sets are
   // compared.
   ASSERT_EQ(methods.size(), 103u);
   // Scans all 103 methods for each query and returns their full names in a std::set, so the
   // comparison ignores declaration order.
   auto declaring = [&](const std::string& fault) {
      std::set<std::string> out;
      for (const auto& [name, m] : methods)
         if (Declares(m, fault)) out.insert(name);
      return out;
   };
   // Only the count is fixed for the general fault: 65 of the 103 methods declare it.
   EXPECT_EQ(declaring("qor.fault.QORFault").size(), 65u);
   // Each set must match exactly, so one extra method declaring the fault fails as well as one
   // missing.
   const std::map<std::string, std::set<std::string>> exact = {
      {"qor.fault.NotFound",
       {"qor.association.AssociationProviderRegistry.unregisterAssociationProvider",
        "qor.capability.CapabilityMetadataManager.unregisterCapabilityMetadata",
        "qor.compliance.ComplianceProviderRegistry.unregisterComplianceProvider",
        "qor.placement.HubFinderRegistry.unregisterPlacementHubFinder",
        "qor.profile.ProfileProviderRegistry.unregisterProfileProvider"}},
      {"qor.fault.ProfileStorageFault", {"qor.profile.ProfileManager.create", "qor.profile.ProfileManager.update"}},
      {"qor.fault.DuplicateName", {"qor.profile.ProfileManager.create"}},
      {"qor.fault.AlreadyExists", {"qor.profile.ProfileProviderRegistry.registerProfileProvider"}},
      {"qor.fault.InvalidLogin", {"qor.auth.SessionManager.loginByToken"}},
      {"qor.fault.LegacyHubsNotSupported",
       {"qor.profile.ProfileManager.assignDefaultRequirementProfile",
        "qor.profile.ProfileManager.findApplicableDefaultProfile",
        "qor.profile.provider.ProfileProvider.searchApplicableDefaultProfile"}},
      {"qor.fault.NonExistentHubs",
       {"qor.profile.ProfileManager.queryDefaultRequirementProfile",
        "qor.profile.ProfileManager.assignDefaultRequirementProfile",
        "qor.profile.ProfileManager.findApplicableDefaultProfile",
        "qor.profile.ProfileManager.queryDefaultRequirementProfiles",
        "qor.profile.provider.ProfileProvider.searchApplicableDefaultProfile"}},
      {"ostra.fault.NotSupported", {"qor.profile.ProfileManager.configureErrorMode"}},
   };
   // On a mismatch the fault name is printed with the differing sets.
   for (const auto& [fault, want] : exact) EXPECT_EQ(declaring(fault), want) << fault;
   // These faults are registered types but may appear in no method's list.
   for (const char* fault : {"qor.fault.ResourceInUse", "qor.fault.CompatibilityCheckFault",
                             "qor.fault.DefaultProfileAppliesFault", "qor.fault.PropertyMismatchFault",
                             "qor.fault.CapabilityProfilePropertyMismatchFault",
                             "qor.fault.IncompatibleVendorSpecificRuleSet"})
      EXPECT_TRUE(declaring(fault).empty()) << fault;
}

// Fault lists keep their order; the invalid-argument fault is not always first.
TEST_F(QorDeclarations, FaultListsKeepTheirOrder) {
   // Unlike the previous test, these lists are compared as sequences.
   auto methods = AllMethods();
   // An empty vector means the method declares no faults at all.
   const std::map<std::string, std::vector<std::string>> lists = {
      {"qor.association.AssociationProviderRegistry.unregisterAssociationProvider",
       {"qor.fault.NotFound", "qor.fault.QORFault"}},
      {"qor.association.AssociationProviderRegistry.registerAssociationProvider", {"qor.fault.QORFault"}},
      {"qor.compliance.ComplianceManager.queryByRollupComplianceStatus",
       {"ostra.fault.InvalidArgument", "qor.fault.QORFault"}},
      {"qor.compliance.ComplianceManager.fetchEntityHealthStatus", {}},
      {"qor.placement.PlacementSolver.checkCompatibility", {}},
      {"qor.placement.PlacementSolver.checkCompatibilityWithSpec", {}},
      {"qor.profile.ProfileManager.create",
       {"ostra.fault.InvalidArgument", "qor.fault.ProfileStorageFault", "qor.fault.DuplicateName"}},
      {"qor.profile.ProfileManager.findApplicableDefaultProfile",
       {"qor.fault.LegacyHubsNotSupported", "qor.fault.NonExistentHubs", "qor.fault.QORFault",
        "ostra.fault.InvalidArgument"}},
      {"qor.profile.ProfileProviderRegistry.registerProfileProvider",
       {"qor.fault.AlreadyExists", "ostra.fault.InvalidArgument"}},
      {"qor.profile.provider.ProfileProvider.searchApplicableDefaultProfile",
       {"qor.fault.LegacyHubsNotSupported", "qor.fault.NonExistentHubs", "qor.fault.QORFault",
        "ostra.fault.InvalidArgument"}},
      {"qor.QorDebugManager.updateLogLevels", {"ostra.fault.InvalidArgument"}},
      {"qor.ServiceInstance.retrieveContent", {}},
   };
   // Each listed method must exist before it is indexed.
   for (const auto& [name, want] : lists) {
      ASSERT_TRUE(methods.count(name)) << name;
      std::vector<std::string> got;
      // Copies the names in declared order up to the null terminator.
      for (auto* f = methods[name]->faults; *f; ++f) got.push_back((*f)->name);
      // e.g. findApplicableDefaultProfile lists InvalidArgument last, after three qor faults.
      EXPECT_EQ(got, want) << name;
   }
}

// The same method name on different interfaces maps to distinct wire names.
TEST_F(QorDeclarations, SameDesignNameHasOneWireNamePerInterface) {
   auto methods = AllMethods();
   // queryAtomFeedQsProviderIds appears on five interfaces, each with its own wire name.
   const std::map<std::string, std::string> wires = {
      {"qor.ServiceInstance.queryAtomFeedQsProviderIds", "QorQueryAtomFeedQsProviderIds"},
      {"qor.AtomFeedQsProvider.queryAtomFeedQsProviderIds", "QorProviderQueryAtomFeedQsProviderIds"},
      {"qor.capability.CapabilityMetadataManager.queryAtomFeedQsProviderIds", "QorQueryCapabilityMetadataQsProviderIds"},
      {"qor.compliance.ComplianceManager.queryAtomFeedQsProviderIds", "QorQueryComplianceQsProviderIds"},
      {"qor.profile.provider.ProfileProvider.queryAtomFeedQsProviderIds", "QorQueryProfileQsProviderIds"},
      {"qor.ServiceInstance.retrieveContent", "QorRetrieveServiceContent"},
      {"qor.profile.ProfileManager.retrieveContent", "QorRetrieveContent"},
      {"qor.compliance.ComplianceManager.checkCompliance", "QorCheckCompliance"},
      {"qor.compliance.provider.ComplianceProvider.checkCompliance", "QorProviderCheckCompliance"},
      {"qor.profile.ProfileManager.querySpaceStatsForStorageContainer", "QorQuerySpaceStatsForStorageContainer"},
      {"qor.profile.provider.ProfileProvider.querySpaceStatsForStorageContainer", "QorQuerySpaceStatsForContainer"},
      {"qor.ServiceInstance.getQorDebugManager", "QorDebugManager"},
      {"qor.QorDebugManager.updateLogLevels", "LorqUpdateLogLevel"},
      {"qor.QorDebugManager.generateLORQThreadDump", "LorqGenerateThreadDump"},
      {"qor.capability.CapabilityMetadataManager.removeAllCapabilityMetadataDocuments",
       "removeAllCapabilityMetadataDocuments"},
      {"qor.profile.ProfileManager.configureErrorMode", "ConfigureErrorMode"},
   };
   // The map's order is irrelevant; each entry stands alone.
   for (const auto& [name, wire] : wires) {
      ASSERT_TRUE(methods.count(name)) << name;
      // wsdlName is a C string, compared by content with the expected wire name.
      EXPECT_STREQ(methods[name]->wsdlName, wire.c_str()) << name;
   }
   // The interface and the method that returns it share a wire name; the
   // runtime still finds the type by it.
   ASSERT_NE(Ovrel::TypeMap::Get().GetByWsdlName("QorDebugManager"), nullptr);
   // The lookup resolves "QorDebugManager" to the interface type, not to getQorDebugManager, which
   // bears the same wire name.
   EXPECT_EQ(Ovrel::TypeMap::Get().GetByWsdlName("QorDebugManager")->GetName(), "qor.QorDebugManager");
   // An enumeration's wire name is read from the type itself and must match this exact spelling.
   EXPECT_EQ(Ovrel::GetType("qor.provider.AtomFeedQsProviderType")->GetWsdlName(), "QorAtomFeedQsProviderTye");
}

// A method's own version and its result's version are recorded separately.
TEST_F(QorDeclarations, ResultsCarryTheVersionOfTheirType) {
   auto methods = AllMethods();
   // since is the method's version; result is the version recorded on its result.
   struct Case {
      const char* method;
      const char* since;
      const char* result;
   } cases[] = {
      {"qor.placement.PlacementSolver.checkRequirements", "qor.version.version11", "qor.version.version1"},
      {"qor.profile.ProfileManager.fetchCapabilitySchema", "qor.version.version11", "qor.version.version1"},
      {"qor.compliance.ComplianceManager.fetchEntityHealthStatusExt", "qor.version.v7_0_3_0", "qor.version.version14"},
      {"qor.ServiceInstance.getQorDebugManager", "qor.version.version1", "qor.version.version1"},
      {"qor.profile.ProfileManager.retrieveContentAsString", "qor.version.version1", "ostra.version.version0"},
      {"qor.profile.ProfileManager.update", "qor.version.version1", "ostra.version.version0"},
      {"qor.auth.SessionManager.loginByToken", "qor.version.version2", "ostra.version.version0"},
   };
   // e.g. checkRequirements is version11 while its result is version1.
   for (const auto& c : cases) {
      ASSERT_TRUE(methods.count(c.method)) << c.method;
      EXPECT_STREQ(methods[c.method]->version, c.since) << c.method;
      EXPECT_STREQ(methods[c.method]->result.version, c.result) << c.method;
      // Every result entry is named "result", including one with no type.
      EXPECT_STREQ(methods[c.method]->result.name, "result") << c.method;
   }
   // update is already asserted present in the loop, so indexing it here cannot insert a null.
   auto* none = methods["qor.profile.ProfileManager.update"];
   // A method without a return value keeps its result entry with a null type and zero flags but a
   // version.
   EXPECT_EQ(none->result.type, nullptr);
   EXPECT_EQ(none->result.flags, 0u);
}

}  // namespace
