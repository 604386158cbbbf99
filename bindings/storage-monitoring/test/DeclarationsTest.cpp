// What the storage-monitoring schema states about the registered library as a
// whole: module sizes, type-table slots, method-object tables, privileges,
// task methods with their declared results, and fault lists in their order.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Fendro/Types.h"
#include "TypeLibraryTest.h"

namespace {

using TypeLibraryTest::Faults;
using TypeLibraryTest::Managed;

// Fixture for the declaration tests. It inherits its setup from TypeLibraryTest::Registered and
// adds one helper that limits the method listing to the "fendro." prefix, so methods of other
// registered libraries never enter these checks.
class FendroDeclarations : public TypeLibraryTest::Registered {
protected:
   // Every method of the library as "interface.method" with its descriptor.
   static auto AllMethods() { return TypeLibraryTest::AllMethods("fendro."); }
};

// The counts per module are checked as a whole against one figure, so adding or removing a type in
// any module changes the result.
TEST_F(FendroDeclarations, ModulesHoldTheirTypes) {
   // Each value is a triple of counts for that module. The three columns are compared as
   // ExpectModuleTypeCounts defines them.
   const std::map<std::string, TypeLibraryTest::TypeCount> modules = {
      {"fendro", {7, 2, 3}},           {"fendro.fault", {38, 0, 0}},
      {"fendro.fault.replication", {8, 0, 0}}, {"fendro.storage", {27, 9, 0}},
      {"fendro.storage.replication", {41, 1, 0}}, {"fendro.provider", {9, 7, 2}},
      {"fendro.auth", {0, 0, 1}},
   };
   // 155 is the sum of every count in the table: 12 + 38 + 8 + 36 + 42 + 18 + 1.
   EXPECT_EQ(TypeLibraryTest::ExpectModuleTypeCounts("fendro.", modules), 155);
}

// The getters read fixed slots of the type tables; a slot out of place would
// answer another type.
TEST_F(FendroDeclarations, GettersAnswerTheirTypeTableSlots) {
   namespace R = Fendro::Storage::Replication;
   namespace P = Fendro::Provider;
   // Each case pairs the expected fully qualified name with the descriptor that a typed getter
   // returns.
   struct Case {
      const char* name;
      // This is null if the getter's slot is empty. The loop asserts on null before it calls
      // GetName through the pointer.
      Ovrel::Type* got;
   } cases[] = {
      {"fendro.ResyncSpec", Ovrel::GetDoType<Fendro::ResyncSpec>()},
      {"fendro.TaskInfo.State", Ovrel::GetEnumType<Fendro::TaskInfo::State>()},
      {"fendro.Task", Ovrel::GetMoType<Fendro::Task>()},
      {"fendro.fault.QsmProfileNotSupported", Ovrel::GetDoType<Fendro::Fault::QsmProfileNotSupported>()},
      {"fendro.fault.replication.PeerNotReachable", Ovrel::GetDoType<Fendro::Fault::Replication::PeerNotReachable>()},
      {"fendro.storage.IscsiStoragePort", Ovrel::GetDoType<Fendro::Storage::IscsiStoragePort>()},
      {"fendro.storage.AlarmStatus", Ovrel::GetEnumType<Fendro::Storage::AlarmStatus>()},
      {"fendro.storage.ThinProvisioningStatus", Ovrel::GetEnumType<Fendro::Storage::ThinProvisioningStatus>()},
      {"fendro.storage.replication.DeviceId", Ovrel::GetDoType<R::DeviceId>()},
      {"fendro.storage.replication.OmbrilId", Ovrel::GetDoType<R::OmbrilId>()},
      {"fendro.storage.replication.VirtualMachineFilePath", Ovrel::GetDoType<R::VirtualMachineFilePath>()},
      {"fendro.storage.replication.ReplicationState", Ovrel::GetEnumType<R::ReplicationState>()},
      {"fendro.provider.OstraPelunProviderSpec", Ovrel::GetDoType<P::OstraPelunProviderSpec>()},
      {"fendro.provider.PelunProviderInfo.CertificateStatus", Ovrel::GetEnumType<P::PelunProviderInfo::CertificateStatus>()},
      {"fendro.provider.OstraPelunProviderSpec.AuthenticationType",
       Ovrel::GetEnumType<P::OstraPelunProviderSpec::AuthenticationType>()},
      {"fendro.provider.PelunProvider", Ovrel::GetMoType<P::PelunProvider>()},
      {"fendro.auth.SessionManager", Ovrel::GetMoType<Fendro::Auth::SessionManager>()},
   };
   // Reordering the table cannot mask a wrong slot. Each getter is matched against its own name,
   // so a swap shows up as a name mismatch.
   for (const auto& c : cases) {
      // ASSERT, not EXPECT, ends the test at the first null, so the GetName call below never runs
      // on a null descriptor.
      ASSERT_NE(c.got, nullptr) << c.name;
      // Only the qualified name is checked here. The wire name is checked separately below,
      // because for some types it differs from the class name.
      EXPECT_EQ(c.got->GetName(), c.name);
   }
   // Wire names that are not the class name.
   struct Wire {
      // This is obtained the same way as above, but it is not null-checked, so each getter listed
      // here must already resolve.
      Ovrel::Type* type;
      const char* wire;
   } wires[] = {
      {Ovrel::GetDoType<R::VirtualDiskId>(), "PelunVirtualDiskId"},
      {Ovrel::GetEnumType<R::ReplicationState>(), "ReplicationReplicationState"},
      {Ovrel::GetDoType<P::ProviderInfo>(), "FendroProviderInfo"},
      {Ovrel::GetEnumType<P::PelunProviderInfo::Type>(), "JolmerType"},
      {Ovrel::GetDoType<Fendro::Storage::FileSystemInfo>(), "StorageFileSystemInfo"},
      {Ovrel::GetDoType<Fendro::Fault::ResourceInUse>(), "FendroResourceInUse"},
      {Ovrel::GetDoType<Fendro::Fault::Replication::ReplicationFault>(), "FendroReplicationFault"},
   };
   // On a mismatch the qualified name is printed, which tells which type's wire name drifted.
   for (const auto& w : wires) EXPECT_EQ(w.type->GetWsdlName(), w.wire) << w.type->GetName();
}

// Checks the method-object table of each managed type by size, plus one table's last two slots and
// its inheritance.
TEST_F(FendroDeclarations, MethodObjectTablesHaveTheirSlots) {
   // These are slot counts per managed type. The helper's return value is then compared with 57,
   // not with the sum of this column, which is 63.
   const std::map<std::string, int> slots = {
      {"fendro.ServiceInstance", 4}, {"fendro.StorageManager", 33}, {"fendro.Task", 4},
      {"fendro.provider.Provider", 2}, {"fendro.provider.PelunProvider", 17}, {"fendro.auth.SessionManager", 3},
   };
   // The helper checks each listed size and returns a count that is compared here.
   EXPECT_EQ(TypeLibraryTest::ExpectMethodTableSizes(slots), 57);
   // PelunProvider has 17 slots, indices 0 to 16. Index 16 is expected to be null, while index 15
   // is a real method.
   EXPECT_EQ(gFendroProviderPelunProviderMethodObjects[16], nullptr);
   // This pins queryActiveAlarm to index 15. A method inserted before it would shift it and fail
   // this line.
   EXPECT_EQ(std::string(gFendroProviderPelunProviderMethodObjects[15]->GetName()), "queryActiveAlarm");
   // PelunProvider must derive from Provider, so Provider's methods also apply to it.
   EXPECT_TRUE(Managed("fendro.provider.PelunProvider")->IsA(Managed("fendro.provider.Provider")));
}

// Every method of the library is checked. A new method gets "View" unless it is added to one of
// the two tables below.
TEST_F(FendroDeclarations, MethodsNeedTheirPrivileges) {
   // These are the two privileges that apply when a method is in neither table of exceptions.
   const std::string view = "StorageViews.View", configure = "StorageViews.ConfigureService";
   // These entries take precedence over the configuring set and the default.
   const std::map<std::string, std::string> exceptions = {
      {"fendro.ServiceInstance.querySessionManager", "System.Anonymous"},
      {"fendro.auth.SessionManager.loginByToken", "System.Anonymous"},
   };
   // Configuring methods: the task methods (but the provider's sync) and cancel.
   const std::set<std::string> configuring = {
      "fendro.StorageManager.registerProvider", "fendro.StorageManager.unregisterProvider",
      "fendro.StorageManager.resyncZeltaProviders", "fendro.StorageManager.resyncInternalPelunProvider",
      "fendro.StorageManager.refreshCACertificatesAndCRLs", "fendro.Task.cancel",
      "fendro.provider.PelunProvider.refreshCertificate", "fendro.provider.PelunProvider.revokeCertificate",
      "fendro.provider.PelunProvider.reconnect", "fendro.provider.PelunProvider.disconnect",
      "fendro.provider.PelunProvider.testFailoverReplicationGroupStart",
      "fendro.provider.PelunProvider.testFailoverReplicationGroupStop",
      "fendro.provider.PelunProvider.promoteReplicationGroup", "fendro.provider.PelunProvider.syncReplicationGroup",
      "fendro.provider.PelunProvider.prepareFailoverReplicationGroup",
      "fendro.provider.PelunProvider.failoverReplicationGroup", "fendro.provider.PelunProvider.reverseReplicateGroup",
   };
   // The loop walks every method, not just the listed ones, so each method has exactly one
   // expected privilege.
   for (const auto& [name, m] : AllMethods()) {
      // A hit here skips the set lookup entirely.
      auto e = exceptions.find(name);
      // The order of choice is exceptions, then configuring, then view. For example,
      // "fendro.Task.cancel" misses the exceptions, is in the set, and so wants
      // "StorageViews.ConfigureService". "fendro.provider.PelunProvider.sync" is in neither table
      // and gets "StorageViews.View".
      std::string want = e != exceptions.end() ? e->second : configuring.count(name) ? configure : view;
      // STREQ compares the texts, since m->privilege is a C string and not the same pointer as
      // want.
      EXPECT_STREQ(m->privilege, want.c_str()) << name;
   }
}

// Task methods: flag 1, a wire name ending in "_Task", and the result the
// finished task holds as their declared result.
TEST_F(FendroDeclarations, TaskMethodsDeclareWhatTheTaskHolds) {
   // Each case is one task method with the expected raw flags word, result type name and result
   // version.
   struct Case {
      const char* method;
      // This is compared as the whole word. 257 still has the bit of value 1 set, so those methods
      // also count as tasks in the loop below.
      int flags;
      const char* result;  // null: void
      // This is the version recorded with the result, checked even when the result is void.
      const char* resultVersion;
   } cases[] = {
      {"fendro.StorageManager.registerProvider", 1, "fendro.provider.Provider", "fendro.version.version2"},
      {"fendro.StorageManager.unregisterProvider", 1, nullptr, "ostra.version.version0"},
      {"fendro.StorageManager.resyncZeltaProviders", 257, nullptr, "ostra.version.version0"},
      {"fendro.StorageManager.resyncInternalPelunProvider", 257, nullptr, "ostra.version.version0"},
      {"fendro.StorageManager.refreshCACertificatesAndCRLs", 1, nullptr, "ostra.version.version0"},
      {"fendro.provider.PelunProvider.sync", 1, nullptr, "ostra.version.version0"},
      {"fendro.provider.PelunProvider.disconnect", 257, nullptr, "ostra.version.version0"},
      {"fendro.provider.PelunProvider.testFailoverReplicationGroupStart", 1, nullptr, "ostra.version.version0"},
      {"fendro.provider.PelunProvider.promoteReplicationGroup", 1, "fendro.storage.replication.GroupOperationResult",
       "fendro.version.version11"},
      {"fendro.provider.PelunProvider.failoverReplicationGroup", 1, "fendro.storage.replication.GroupOperationResult",
       "fendro.version.version11"},
   };
   // The map is copied once and reused. The operator[] lookups below run only after count confirms
   // the key.
   auto methods = AllMethods();
   int tasks = 0;
   // Every method must agree on two things: its task flag, and whether its wire name ends in
   // "_Task".
   for (const auto& [name, m] : methods) {
      // The flag test is narrowed to bool, so any set bit becomes 1 for the sum below.
      bool task = m->flags & Ovrel::kMethodTask;
      std::string wire = m->wsdlName;
      // The size > 5 check keeps compare from taking a start offset that underflows on short
      // names. For "x_Task", size 6 gives offset 1, and the tail "_Task" matches. A name that is
      // just "_Task" counts as no task.
      EXPECT_EQ(task, wire.size() > 5 && wire.compare(wire.size() - 5, 5, "_Task") == 0) << name;
      // This adds 1 for each task method, since the bool converts to 0 or 1.
      tasks += task;
   }
   // This is the total number of task methods across the library, so making any method a task, or
   // removing one, changes it.
   EXPECT_EQ(tasks, 17);
   // Only the listed methods have their exact flags, result and version checked.
   for (const auto& c : cases) {
      // ASSERT ends the test before methods[c.method] could insert an empty entry that is then
      // dereferenced.
      ASSERT_TRUE(methods.count(c.method)) << c.method;
      const auto* m = methods[c.method];
      EXPECT_EQ(m->flags, c.flags) << c.method;
      // A null result name in the table means the method must declare no result type.
      if (c.result) {
         // This guards the name read on the next line.
         ASSERT_NE(m->result.type, nullptr) << c.method;
         EXPECT_STREQ(m->result.type->name, c.result) << c.method;
      } else {
         EXPECT_EQ(m->result.type, nullptr) << c.method;
      }
      // This is checked in both branches, so void results must still carry the expected version
      // string.
      EXPECT_STREQ(m->result.version, c.resultVersion) << c.method;
   }
   // Results typed by the manager API carry that API's version of the type.
   EXPECT_STREQ(methods["fendro.StorageManager.queryFaultDomain"]->result.version, "zun.version.version11");
   EXPECT_STREQ(methods["fendro.StorageManager.queryHostAssociatedWithLun"]->result.version, "zun.version.version1");
}

// Fault lists are compared as ordered vectors, so a reordering in the declaration fails just like
// a missing fault.
TEST_F(FendroDeclarations, FaultListsKeepTheirOrder) {
   using V = std::vector<std::string>;
   // This prefix builds the library's own fault names. Faults of the manager library are written
   // out in full.
   const std::string p = "fendro.fault.";
   // This is the shared ordered list for replication-group tasks, reused for promote and extended
   // for test-failover-stop.
   const V replicationTask = {p + "ProviderUnavailable", p + "ProviderOutOfResource", p + "InactiveProvider",
                              p + "TooMany",             p + "ProviderBusy",          "fendro.fault.replication.ReplicationFault"};
   // An empty vector means the method must declare no faults at all.
   const std::map<std::string, V> cases = {
      {"fendro.Task.cancel", {"zun.fault.InvalidState", p + "FendroFault"}},
      {"fendro.StorageManager.registerProvider", {"zun.fault.AlreadyExists", p + "ProviderRegistrationFault"}},
      {"fendro.StorageManager.queryAllProvidersWithInfos", {p + "TooMany", p + "QueryExecutionFault"}},
      {"fendro.StorageManager.queryReplicationGroupInfo", {p + "QueryExecutionFault"}},
      {"fendro.StorageManager.cancelBindingChange", {"zun.fault.NotFound", p + "OmbrilRebindFault"}},
      {"fendro.provider.PelunProvider.reconnect", {p + "InvalidCertificate", p + "ProviderConnectionFailed"}},
      {"fendro.provider.PelunProvider.disconnect", {}},
      {"fendro.provider.PelunProvider.promoteReplicationGroup", replicationTask},
      {"fendro.provider.PelunProvider.testFailoverReplicationGroupStop",
       [&] { V v = replicationTask; v.push_back(p + "NotSupportedByProvider"); return v; }()},
      {"fendro.provider.PelunProvider.syncReplicationGroup",
       {p + "ProviderUnavailable", p + "ProviderOutOfResource", p + "InactiveProvider", p + "ProviderBusy",
        "fendro.fault.replication.ReplicationFault", p + "TooMany"}},
      {"fendro.provider.PelunProvider.queryActiveAlarm",
       {"zun.fault.NotFound", p + "ProviderBusy", p + "InactiveProvider", p + "ProviderUnavailable", p + "QueryExecutionFault"}},
      {"fendro.provider.Provider.queryProviderInfo", {}},
      {"fendro.auth.SessionManager.loginByToken", {p + "InvalidLogin"}},
      {"fendro.auth.SessionManager.logout", {}},
   };
   // The map is fetched once and used for both the per-method lists and the library-wide set of
   // declared faults.
   auto methods = AllMethods();
   for (const auto& [name, want] : cases) {
      // This stops before methods[name] could create an empty entry for a method that is not
      // there.
      ASSERT_TRUE(methods.count(name)) << name;
      EXPECT_EQ(Faults(methods[name]), want) << name;
   }
   // Twenty of the 46 faults are declared by some method of the library.
   std::set<std::string> declared;
   // Every method is scanned, not only those listed above.
   for (const auto& [name, m] : methods)
      for (const auto& f : Faults(m))
         if (f.rfind("fendro.", 0) == 0) declared.insert(f);
   // 46 is the fault modules' 38 plus 8 types from the first test. The unsigned literal matches
   // the set's size type.
   EXPECT_EQ(declared.size(), 20u);
}

}  // namespace
