// libkesh-types: the versions record and names after registration, module
// order, the 22 faults through their bases, protection-service and daemon
// descriptors, protected entities, and round trips of the protection
// service, the daemon's service instance and its session manager through
// the in-process adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Kesh/Types.h"
#include "Ovrel/VersionMap.h"
#include "TypeLibraryTest.h"

namespace {

// Read while the program starts: the library's initialisers have run, the
// runtime has not processed its versions record yet.
const int32_t kNamespaceIdAtLoad = Kesh::ostraNamespaceId;

using Kelvo::Optional;
using Kelvo::Ref;
using Args = std::vector<Ref<Ovrel::Any>>;
using PS = Kesh::ProtectionService;

// Fixture for the library's tests. It registers static types once per suite and gives lookup
// helpers for type descriptors and property state.
class KeshLibrary : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
   // The named type is cast to a managed object type without a check, so the name must name a
   // registered managed object type.
   static const Ovrel::ManagedTypeInfo* Info(const std::string& name) {
      return static_cast<Ovrel::ManagedObjectType*>(Ovrel::GetType(name))->GetInfo();
   }
   // Collects, in the order the type map returns them, the names that start with prefix.
   // rfind(prefix, 0) == 0 is a starts-with test. Array types are skipped, so only element types
   // count.
   static std::vector<std::string> Registered(const std::string& prefix) {
      std::vector<std::string> out;
      for (auto* t : Ovrel::TypeMap::Get().GetAllTypes())
         if (t->GetName().rfind(prefix, 0) == 0 && t->GetKind() != Ovrel::kKindArray) out.push_back(t->GetName());
      return out;
   }
   // FindProperty reports the level of the type that declares the property and the index within
   // that level. If the name is not found the expectation fails, level stays null and the answer
   // is false.
   static bool IsSet(const Ovrel::Any* object, const char* name) {
      auto* type = static_cast<Ovrel::DataObjectType*>(object->_GetType());
      const Ovrel::DataObjectType* level = nullptr;
      int index = -1;
      EXPECT_TRUE(type->FindProperty(name, &level, &index)) << name;
      return level && level->GetInfo()->isPropertySet(object, index);
   }
};

TEST_F(KeshLibrary, VersionsRecordAndNames) {
   const Ovrel::OstraVersions& r = Kesh::ostraVersions;
   EXPECT_STREQ(r.ns, "kesh");
   ASSERT_EQ(r.dependencyCount, 1);
   EXPECT_STREQ(r.dependencies[0], "zun");
   // The four values are compared as one vector so that a single failure shows all of them.
   EXPECT_EQ(std::vector<int>({r.value4, r.value5, r.value6, r.value7}), std::vector<int>({0, 0, 0, -1}));
   ASSERT_EQ(r.versionCount, 2);
   EXPECT_STREQ(r.versions[0].name, "kesh.version.future");
   EXPECT_STREQ(r.versions[0].wireId, "future");
   EXPECT_STREQ(r.versions[1].name, "kesh.version.version1");
   EXPECT_STREQ(r.versions[1].wireId, "KESH 1.0");
   for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r.versions[i].kind, Ovrel::kVersionRelease);
      EXPECT_STREQ(r.versions[i].taskType, "zun.Task");
      EXPECT_STREQ(r.versions[i].ns2, "");
   }
   ASSERT_EQ(r.parentCount, 3);
   // The expected (version, parent) pairs are listed in the record's own order, and each index is
   // checked against the pair with the same index.
   const char* pairs[3][2] = {{"kesh.version.version1", "zun.version.version15"},
                              {"kesh.version.future", "kesh.version.version1"},
                              {"kesh.version.future", "zun.version.version13"}};
   for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(r.parents[i].version, pairs[i][0]);
      EXPECT_STREQ(r.parents[i].parent, pairs[i][1]);
   }
   EXPECT_NE(Ovrel::VersionMap::Get().Find("kesh.version.future"), nullptr);
   // Versions with these names are not registered, while the future version is.
   EXPECT_EQ(Ovrel::VersionMap::Get().Find("kesh.version.unstable"), nullptr);
   EXPECT_EQ(Ovrel::VersionMap::Get().Find("kesh.version.disabled"), nullptr);
   // The public-versions table has exactly two entries, counted from its static size.
   EXPECT_EQ(sizeof(Kesh::ostraNsPublicVersions) / sizeof(Kesh::ostraNsPublicVersions[0]), 2u);
   // The namespace id is -1 when static initialisation reads it and becomes non-negative once the
   // suite setup has processed the versions record.
   EXPECT_EQ(kNamespaceIdAtLoad, -1);
   EXPECT_GE(Kesh::ostraNamespaceId, 0);
   for (const char* name : {"kesh.ProtectionService", "kesh.keshd.SessionManager", "kesh.fault.KeshFault",
                            "kesh.ProtectionService.SyncOp.Spec", "kesh.LocalDiskUserIdBinding.DiskIdBinding"})
      EXPECT_NE(Ovrel::GetType(name), nullptr) << name;
   // Wire names join the namespace and the rest of the dotted name, so "kesh.fault.KeshFault" goes
   // out as "KeshFaultKeshFault".
   EXPECT_STREQ(Ovrel::GetType("kesh.fault.KeshFault")->GetIdentity()->wsdlName, "KeshFaultKeshFault");
   EXPECT_STREQ(Ovrel::GetType("kesh.keshd.ServiceInstanceContent")->GetIdentity()->wsdlName, "KeshdServiceInstanceContent");
   EXPECT_STREQ(Ovrel::GetType("kesh.VirtualMachineUserIdBinding.DiskIdBinding")->GetIdentity()->wsdlName,
                "KeshVirtualMachineUserIdBindingDiskIdBinding");
   // the task of every operation record is the manager's task
   EXPECT_EQ(Ovrel::GetType(r.versions[0].taskType), Ovrel::GetType("zun.Task"));
}

// Checks that types are registered in module groups and that within each group a base comes before
// the types that derive from it.
TEST_F(KeshLibrary, ModulesRegisterBasesFirst) {
   std::vector<std::string> all = Registered("kesh.");
   std::vector<std::string> core, keshd, faults;
   // Each name goes into one list: "kesh.keshd." names into keshd, "kesh.fault." names into
   // faults, and all others into core.
   for (const auto& n : all) (n.rfind("kesh.keshd.", 0) == 0 ? keshd : n.rfind("kesh.fault.", 0) == 0 ? faults : core).push_back(n);
   EXPECT_EQ(core.size(), 35u);
   EXPECT_EQ(keshd, (std::vector<std::string>{"kesh.keshd.ServiceInstanceContent", "kesh.keshd.ServiceInstance", "kesh.keshd.SessionManager"}));
   ASSERT_EQ(faults.size(), 22u);
   EXPECT_EQ(faults.front(), "kesh.fault.DataProtectionFault");
   EXPECT_EQ(faults.back(), "kesh.fault.DiskClosing");
   EXPECT_EQ(core.front(), "kesh.ProtectedEntity");
   EXPECT_EQ(std::vector<std::string>(core.end() - 3, core.end()),
             (std::vector<std::string>{"kesh.ProtectionService.SnapshotType", "kesh.ProtectionService.SyncType", "kesh.ProtectionService"}));
   // Gives the index of n in v, or v.size() when it is absent. A base missing from the list
   // therefore fails the less-than check below.
   auto position = [&](const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) - v.begin(); };
   // every base comes before what derives from it
   for (const auto* list : {&core, &faults}) {
      for (const auto& n : *list) {
         auto* d = dynamic_cast<Ovrel::DataObjectType*>(Ovrel::GetType(n));
         auto* base = d ? d->GetDataBase() : nullptr;
         // Only bases inside the kesh namespace are ordered here, since bases from other
         // namespaces are registered outside these lists.
         if (base && base->GetName().rfind("kesh.", 0) == 0) {
            EXPECT_LT(position(*list, base->GetName()), position(*list, n)) << n;
         }
      }
   }
}

// Builds a fault of class F behind a MethodFault reference, so every row of the table below has
// the same field type.
template <class F>
Ref<Ovrel::MethodFault> Make() { return Ref<Ovrel::MethodFault>(new F()); }

// Which handler catches each fault: K KeshFault::Exception, R RuntimeFault::Exception,
// P DataProtectionFault::Exception, M MethodFault::Exception.
TEST_F(KeshLibrary, TwentyTwoFaultsReachTheirBases) {
   namespace KF = Kesh::Fault;
   struct Row {
      const char* name;
      Ref<Ovrel::MethodFault> fault;
      // Letters of the handlers that catch this fault, in the order K, R, P, M in which they are
      // probed.
      const char* caughtBy;
   } rows[] = {
      {"DataProtectionFault", Make<KF::DataProtectionFault>(), "PM"},
      {"DataProtectionRuntimeFault", Make<KF::DataProtectionRuntimeFault>(), "RM"},
      {"KeshFault", Make<KF::KeshFault>(), "KRM"},
      {"KeshdBusy", Make<KF::KeshdBusy>(), "KRM"},
      {"FullSyncRequired", Make<KF::FullSyncRequired>(), "KRM"},
      {"InvalidLogin", Make<KF::InvalidLogin>(), "KRM"},
      {"InvalidSnapshot", Make<KF::InvalidSnapshot>(), "KRM"},
      {"InvalidSource", Make<KF::InvalidSource>(), "PM"},
      {"NoServerCredential", Make<KF::NoServerCredential>(), "KRM"},
      {"NotLoggedIn", Make<KF::NotLoggedIn>(), "KRM"},
      {"OperationInterrupted", Make<KF::OperationInterrupted>(), "KRM"},
      {"PeIncompleteRequest", Make<KF::PeIncompleteRequest>(), "KRM"},
      {"PePartiallyProtected", Make<KF::PePartiallyProtected>(), "KRM"},
      {"RestoreInProgress", Make<KF::RestoreInProgress>(), "KRM"},
      {"SnapshotInProgress", Make<KF::SnapshotInProgress>(), "KRM"},
      {"SnapshotNotFound", Make<KF::SnapshotNotFound>(), "KRM"},
      {"SnapshotTransportFault", Make<KF::SnapshotTransportFault>(), "KRM"},
      {"SyncInProgress", Make<KF::SyncInProgress>(), "KRM"},
      {"AlreadyLoggedIn", Make<KF::AlreadyLoggedIn>(), "KRM"},
      {"BaseSnapshotMismatch", Make<KF::BaseSnapshotMismatch>(), "KRM"},
      {"CancelSnapshotRequired", Make<KF::CancelSnapshotRequired>(), "KRM"},
      {"DiskClosing", Make<KF::DiskClosing>(), "KRM"},
   };
   // Fails at once if a row is added or dropped, so the table stays at the 22 faults.
   ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 22u);
   for (const Row& row : rows) {
      const std::string design = std::string("kesh.fault.") + row.name;
      EXPECT_EQ(row.fault->_GetType()->GetName(), design);
      // The expected wire name is "KeshFault" followed by the short name, for example
      // "KeshFaultKeshdBusy".
      EXPECT_STREQ(row.fault->_GetType()->GetIdentity()->wsdlName, ("KeshFault" + std::string(row.name)).c_str());
      std::string caught;
      // The handler catches only its one class. If the throw escapes it, the catch-all returns
      // without a letter; otherwise the letter is added. DataProtectionFault escapes K and R but
      // is caught by P and M, giving "PM".
      auto probe = [&](char letter, const std::function<void()>& handler) {
         try {
            handler();
         } catch (...) {
            return;
         }
         caught += letter;
      };
      probe('K', [&] { try { row.fault->Throw(); } catch (KF::KeshFault::Exception&) { return; } });
      probe('R', [&] { try { row.fault->Throw(); } catch (Ovrel::RuntimeFault::Exception&) { return; } });
      probe('P', [&] { try { row.fault->Throw(); } catch (KF::DataProtectionFault::Exception&) { return; } });
      // The catch-all class must also carry the very fault object that was thrown.
      probe('M', [&] { try { row.fault->Throw(); } catch (Ovrel::MethodFault::Exception& e) { EXPECT_EQ(e.GetFault(), row.fault.get()); return; } });
      EXPECT_EQ(caught, row.caughtBy) << row.name;
   }
   Ref<KF::SyncInProgress> a(new KF::SyncInProgress()), b(new KF::SyncInProgress()), c(new KF::SyncInProgress());
   a->syncId = "a";
   b->syncId = "b";
   c->syncId = "a";
   // Equality here compares syncId: a and c both hold "a", b holds "b".
   EXPECT_FALSE(a->_IsEqual(b.get(), false));
   EXPECT_TRUE(a->_IsEqual(c.get(), false));
   Ref<KF::SnapshotTransportFault> transport(new KF::SnapshotTransportFault());
   // The getter answers an empty collection and the same pointer on a second call, yet reading it
   // does not mark the property as set.
   auto* results = transport->GetTransportProviderResults();
   EXPECT_EQ(results->GetCollectionLength(), 0u);
   EXPECT_EQ(transport->GetTransportProviderResults(), results);
   EXPECT_FALSE(IsSet(transport.get(), "transportProviderResults"));
}

TEST_F(KeshLibrary, ProtectionServiceAndDaemonDescriptors) {
   struct Row {
      const char* name;
      const char* wire;
      const char* spec;
      const char* result;
      const char* faults;
      const char* constant;
   } rows[] = {
      {"retireSnapshot", "RetireSnapshot", "kesh.ProtectionService.RetireSnapshotOp.Spec", "kesh.ProtectionService.RetireSnapshotOp",
       "zun.fault.NotFound,zun.fault.InvalidHostState", PS::METHOD_RETIRESNAPSHOT},
      {"cancelSnapshot", "CancelSnapshot", "kesh.ProtectionService.CancelSnapshotOp.Spec", "kesh.ProtectionService.CancelSnapshotOp",
       "zun.fault.NotFound,zun.fault.InvalidHostState", PS::METHOD_CANCELSNAPSHOT},
      {"snapshot", "Snapshot", "kesh.ProtectionService.SnapshotOp.Spec", "kesh.ProtectionService.SnapshotOp",
       "zun.fault.InvalidHostState", PS::METHOD_SNAPSHOT},
      {"sync", "Sync", "kesh.ProtectionService.SyncOp.Spec", "kesh.ProtectionService.SyncOp",
       "zun.fault.NotFound,zun.fault.InvalidHostState", PS::METHOD_SYNC},
      {"PrepareRestore", "PrepareRestore", "kesh.ProtectionService.PrepareRestoreOp.Spec", "kesh.ProtectionService.PrepareRestoreOp",
       "zun.fault.NotFound,zun.fault.InvalidHostState", PS::METHOD_PREPARERESTORE},
      {"CommitRestore", "CommitRestore", "kesh.ProtectionService.CommitRestoreOp.Spec", "kesh.ProtectionService.CommitRestoreOp",
       "zun.fault.NotFound,zun.fault.InvalidHostState", PS::METHOD_COMMITRESTORE},
   };
   // The method table follows declaration order, and the rows are matched to it by index.
   const Ovrel::MethodTypeInfo* m = Info("kesh.ProtectionService")->methods;
   int i = 0;
   for (const Row& row : rows) {
      EXPECT_STREQ(m[i].name, row.name);
      EXPECT_STREQ(m[i].wsdlName, row.wire);
      EXPECT_EQ(m[i].privilege, nullptr) << row.name;
      EXPECT_EQ(m[i].flags, 0) << row.name;
      EXPECT_STREQ(m[i].version, "kesh.version.version1");
      EXPECT_STREQ(m[i].params[0].name, "spec");
      EXPECT_STREQ(m[i].params[0].type->name, row.spec);
      EXPECT_EQ(m[i].params[0].flags, 0u);
      // A null type after the first parameter ends the list, so each operation takes only its
      // spec.
      EXPECT_EQ(m[i].params[1].type, nullptr);
      EXPECT_STREQ(m[i].result.type->name, row.result);
      EXPECT_STREQ(m[i].result.version, "kesh.version.version1");
      std::string faults;
      // The fault list is a null-terminated array, joined with commas in table order.
      for (auto* f = m[i].faults; *f; ++f) faults += (faults.empty() ? "" : ",") + std::string((*f)->name);
      EXPECT_EQ(faults, row.faults) << row.name;
      // Each method constant is the interface name, a dot and the method name, for example
      // "kesh.ProtectionService.sync".
      EXPECT_EQ(row.constant, std::string("kesh.ProtectionService.") + row.name);
      ++i;
   }
   // Entry 6 ends both the method table and the method-object table.
   EXPECT_EQ(m[6].name, nullptr);
   EXPECT_EQ(gKeshProtectionServiceMethodObjects[6], nullptr);

   const Ovrel::MethodTypeInfo* login = Info("kesh.keshd.SessionManager")->methods;
   EXPECT_STREQ(login[0].wsdlName, "UserLoginByJolmerSecret");
   EXPECT_STREQ(login[0].privilege, "System.Anonymous");
   EXPECT_EQ(login[0].flags, 256);
   EXPECT_EQ(login[0].params[0].flags, 512u);  // the token is secret
   EXPECT_EQ(login[0].params[1].flags, 2u);
   std::string faults;
   // Collects the login fault names the same way, in declared order.
   for (auto* f = login[0].faults; *f; ++f) faults += (faults.empty() ? "" : ",") + std::string((*f)->name);
   EXPECT_EQ(faults, "kesh.fault.InvalidLogin,kesh.fault.AlreadyLoggedIn,zun.fault.InvalidLocale,kesh.fault.NoServerCredential");
   EXPECT_EQ(login[1].privilege, nullptr);
   EXPECT_STREQ(login[1].result.version, "ostra.version.version0");
   EXPECT_STREQ(Kesh::Keshd::SessionManager::METHOD_USERLOGINBYJOLMERSECRET, "kesh.keshd.SessionManager.userLoginByJolmerSecret");
   auto* si = Ovrel::GetMoType<Kesh::Keshd::ServiceInstance>();
   EXPECT_STREQ(si->GetInfo()->properties[0].privilege, "System.Anonymous");
   EXPECT_EQ(si->GetInfo()->properties[0].flags, 4u);
   EXPECT_EQ(si->FindPropertyIndex("content"), 0);
   // Property lookup is an exact, case-sensitive name match, so a different case, an extra letter
   // or a missing one all give -1.
   for (const char* near : {"Content", "contents", "conten"}) EXPECT_EQ(si->FindPropertyIndex(near), -1) << near;
   EXPECT_EQ(gKeshKeshdServiceInstanceMethodObjects[0]->GetName(), "content");
   // The service instance has a single method object, for its one property, followed by the null
   // end entry.
   EXPECT_EQ(gKeshKeshdServiceInstanceMethodObjects[1], nullptr);

   auto* snapshotType = Ovrel::GetEnumType<PS::SnapshotType>();
   // The enum maps tag to value and value back to tag.
   EXPECT_EQ(snapshotType->GetValue("vssAppConsistentCopy"), 3);
   EXPECT_EQ(snapshotType->GetTag(3), "vssAppConsistentCopy");
   EXPECT_EQ(Ovrel::GetEnumType<PS::SyncType>()->GetValue("deltaSync"), 1);
   EXPECT_STREQ(PS::SYNCTYPE_FULLSYNC, "fullSync");
   EXPECT_STREQ(PS::SNAPSHOTTYPE_METADATAONLY, "metadataOnly");
}

TEST_F(KeshLibrary, ProtectedEntitiesAndRecords) {
   Ref<Kesh::VirtualMachineProtectedEntity> vm(new Kesh::VirtualMachineProtectedEntity());
   // A fresh entity answers an empty disk-key collection that counts as not set.
   EXPECT_EQ(vm->GetIncludedDiskKeys()->GetCollectionLength(), 0u);
   EXPECT_FALSE(IsSet(vm.get(), "includedDiskKeys"));
   Ref<PS::SyncOp::Spec> spec(new PS::SyncOp::Spec());
   EXPECT_EQ(spec->syncType, PS::SyncType::fullSync);  // zeroed
   auto* options = spec->GetTransportProviderOptions();
   // Repeated calls return the same options collection, and creating it does not mark it set.
   EXPECT_EQ(spec->GetTransportProviderOptions(), options);
   EXPECT_FALSE(IsSet(spec.get(), "transportProviderOptions"));
   // "pe" takes any protected entity, nothing else
   auto* type = static_cast<Ovrel::DataObjectType*>(spec->_GetType());
   const Ovrel::DataObjectType* level = nullptr;
   int pe = -1;
   ASSERT_TRUE(type->FindProperty("pe", &level, &pe));
   Ref<Ovrel::Any> disk(new Kesh::LocalDiskProtectedEntity());
   // Setting through the descriptor takes a pointer to a Ref<Any>. A local-disk entity is accepted
   // for "pe".
   level->GetInfo()->setProperty(spec.get(), pe, &disk);
   EXPECT_EQ(spec->pe.get(), disk.get());
   Ref<Ovrel::Any> binding(new Kesh::UserIdBinding());
   // An object of another class is refused with a type mismatch, and the earlier value stays in
   // place.
   EXPECT_THROW(level->GetInfo()->setProperty(spec.get(), pe, &binding), Kelvo::TypeMismatchException);
   EXPECT_EQ(spec->pe.get(), disk.get());
   // property order: the two disk-id bindings differ
   auto names = [](const char* t) {
      std::vector<std::string> out;
      // The property table ends at the first entry with a null type.
      for (auto* p = static_cast<Ovrel::DataObjectType*>(Ovrel::GetType(t))->GetInfo()->properties; p->type; ++p) out.push_back(p->name);
      return out;
   };
   EXPECT_EQ(names("kesh.LocalDiskUserIdBinding.DiskIdBinding"), (std::vector<std::string>{"path", "id"}));
   EXPECT_EQ(names("kesh.VirtualMachineUserIdBinding.DiskIdBinding"), (std::vector<std::string>{"diskKey", "id"}));
   // property-less types are equal within their class only
   Ref<Kesh::ProtectedEntity> entity(new Kesh::ProtectedEntity());
   EXPECT_TRUE(entity->_IsEqual(Ref<Kesh::ProtectedEntity>(new Kesh::ProtectedEntity()).get(), false));
   EXPECT_FALSE(entity->_IsEqual(Ref<Kesh::SnapshotIdentifier>(new Kesh::SnapshotIdentifier()).get(), false));
   Ovrel::PropertyDiffSet diffs;
   vm->vmRef = new Ovrel::MoRef("zun.VirtualMachine", "vm-1");
   // Diffing against a fresh entity under the prefix "pe" reports only properties that differ.
   // Here that is the vmRef just set, so the path is "pe.vmRef".
   vm->_DiffProperties(Ref<Kesh::VirtualMachineProtectedEntity>(new Kesh::VirtualMachineProtectedEntity()).get(), "pe", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"pe.vmRef"}));
}

// Records every call as "Operation:detail" in calls, so a test can check order and arguments after
// the round trips.
class ProtectionImpl : public PS, public Ovrel::ManagedObjectImpl {
public:
   ProtectionImpl() : Ovrel::ManagedObjectImpl("protection") {}
   std::vector<std::string> calls;
   // Builds an operation whose result points at a task reference of type zun.Task with the given
   // id.
   template <class Op>
   static Ref<Op> Answer(const std::string& task) {
      Ref<Op> op(new Op());
      op->result = new typename Op::Result();
      op->result->task = new Ovrel::MoRef("zun.Task", task);
      return op;
   }
   // Gives the class name of the entity, or "null" when there is none.
   static std::string Pe(Kesh::ProtectedEntity* pe) { return pe ? pe->_GetType()->GetName() : "null"; }
   void RetireSnapshot(RetireSnapshotOp::Spec* s, Ref<RetireSnapshotOp>& r) override {
      calls.push_back("Retire:" + (s ? s->snapshotId : "null"));
      // With a null spec the call is recorded but r is not assigned.
      if (s) r = Answer<RetireSnapshotOp>("task-retire");
   }
   void CancelSnapshot(CancelSnapshotOp::Spec* s, Ref<CancelSnapshotOp>& r) override {
      calls.push_back("Cancel:" + (s ? s->snapshotId : "null"));
      // The id "gone" throws NotFound after the call is recorded and before r is assigned.
      if (s && s->snapshotId == "gone") Ref<Zun::Fault::NotFound>(new Zun::Fault::NotFound())->Throw();
      r = Answer<CancelSnapshotOp>("task-cancel");
   }
   void Snapshot(SnapshotOp::Spec* s, Ref<SnapshotOp>& r) override {
      // The snapshot type is written as its number, so vssAppConsistentCopy appears as 3.
      calls.push_back("Snapshot:" + Pe(s ? s->pe.get() : nullptr) + ":" + (s ? std::to_string(static_cast<int>(s->snapshotType)) : "-"));
      r = Answer<SnapshotOp>("task-snap");
      r->result->snapshotId = "snap-1";
   }
   void Sync(SyncOp::Spec* s, Ref<SyncOp>& r) override {
      calls.push_back("Sync:" + Pe(s->pe.get()) + ":" + (s->syncType == SyncType::deltaSync ? "delta" : "full") + ":" +
                      (s->userIds ? s->userIds->_GetType()->GetName() : "no ids"));
      r = Answer<SyncOp>("task-sync");
   }
   void PrepareRestore(PrepareRestoreOp::Spec* s, Ref<PrepareRestoreOp>& r) override {
      calls.push_back("Prepare:" + s->initiatorId);
      r = Answer<PrepareRestoreOp>("task-prepare");
   }
   void CommitRestore(CommitRestoreOp::Spec* s, Ref<CommitRestoreOp>& r) override {
      // An unset optional snapshot id is written as "unset".
      calls.push_back("Commit:" + (s->snapshotId.IsSet() ? s->snapshotId.GetValue() : "unset"));
      // Every call is recorded and then answered with InvalidHostState, so r is never assigned.
      Ref<Zun::Fault::InvalidHostState>(new Zun::Fault::InvalidHostState())->Throw();
      (void)r;
   }
};

class ServiceInstanceImpl : public Kesh::Keshd::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   ServiceInstanceImpl() : Ovrel::ManagedObjectImpl("ServiceInstance") {}
   Ref<Kesh::Keshd::ServiceInstanceContent> content;
   int reads = 0;
   // Counts each read and returns the shared content object itself.
   void GetContent(Ref<Kesh::Keshd::ServiceInstanceContent>& r) override {
      ++reads;
      r = content;
   }
};

class SessionImpl : public Kesh::Keshd::SessionManager, public Ovrel::ManagedObjectImpl {
public:
   SessionImpl() : Ovrel::ManagedObjectImpl("SessionManager") {}
   std::vector<std::string> calls;
   void UserLoginByJolmerSecret(const std::string& token, const Optional<std::string>& locale) override {
      // Brackets tell a set but empty locale ("[]") apart from one not set at all ("unset"). The
      // entry is written before any fault is thrown.
      calls.push_back("Login:" + std::string(locale.IsSet() ? "[" + locale.GetValue() + "]" : "unset"));
      // An empty token throws InvalidLogin and the token "again" throws AlreadyLoggedIn; any other
      // token succeeds.
      if (token.empty()) Ref<Kesh::Fault::InvalidLogin>(new Kesh::Fault::InvalidLogin())->Throw();
      if (token == "again") Ref<Kesh::Fault::AlreadyLoggedIn>(new Kesh::Fault::AlreadyLoggedIn())->Throw();
   }
   void UserLogout() override { calls.push_back("Logout"); }
};

// Uses the library's fixture as base, so the suite registers the static types before the
// in-process stubs are built.
class KeshRoundTrip : public TypeLibraryTest::InProcessRoundTrip<KeshLibrary> {};

TEST_F(KeshRoundTrip, ProtectionServiceOperations) {
   Ref<ProtectionImpl> impl(new ProtectionImpl());
   auto stub = Serve<PS>(impl.get());

   Ref<PS::SnapshotOp::Spec> snap(new PS::SnapshotOp::Spec());
   snap->pe = new Kesh::VirtualMachineProtectedEntity();
   snap->snapshotType = PS::SnapshotType::vssAppConsistentCopy;
   Ref<PS::SnapshotOp> snapOp;
   stub->Snapshot(snap.get(), snapOp);
   // The snapshot id and task reference set by the implementation come back through the stub.
   EXPECT_EQ(snapOp->result->snapshotId, "snap-1");
   EXPECT_EQ(snapOp->result->task->GetTypeName(), "zun.Task");

   Ref<PS::SyncOp::Spec> sync(new PS::SyncOp::Spec());
   auto* disk = new Kesh::LocalDiskProtectedEntity();
   // The sync spec carries a disk list, a user-id binding and a transport option, so nested data
   // crosses the adapter as well.
   disk->GetDisks()->Append(new Kesh::LocalDiskProtectedEntity::Disk("uuid-1", "/dev/sdb"));
   sync->pe = disk;
   sync->syncType = PS::SyncType::deltaSync;
   sync->userIds = new Kesh::LocalDiskUserIdBinding();
   sync->GetTransportProviderOptions()->Append(new Zun::KeyValue("compress", "true"));
   Ref<PS::SyncOp> syncOp;
   stub->Sync(sync.get(), syncOp);
   EXPECT_EQ(syncOp->result->task->GetId(), "task-sync");

   // a null spec passes through; a service answering nothing leaves the out reference null
   Ref<PS::RetireSnapshotOp> retired(new PS::RetireSnapshotOp());
   stub->RetireSnapshot(nullptr, retired);
   EXPECT_EQ(retired, nullptr);
   Ref<PS::CancelSnapshotOp::Spec> cancel(new PS::CancelSnapshotOp::Spec());
   cancel->snapshotId = "gone";
   Ref<PS::CancelSnapshotOp> cancelled;
   // The NotFound thrown by the implementation arrives at the caller as its own typed exception.
   EXPECT_THROW(stub->CancelSnapshot(cancel.get(), cancelled), Zun::Fault::NotFound::Exception);
   Ref<PS::PrepareRestoreOp::Spec> prepare(new PS::PrepareRestoreOp::Spec());
   prepare->initiatorId = "backup-7";
   Ref<PS::PrepareRestoreOp> prepared;
   stub->PrepareRestore(prepare.get(), prepared);
   EXPECT_EQ(prepared->result->task->GetId(), "task-prepare");
   Ref<PS::CommitRestoreOp::Spec> commit(new PS::CommitRestoreOp::Spec());
   Ref<PS::CommitRestoreOp> committed;
   // The spec leaves snapshotId unset, so the implementation records "Commit:unset" before its
   // fault reaches the caller.
   EXPECT_THROW(stub->CommitRestore(commit.get(), committed), Zun::Fault::InvalidHostState::Exception);

   // dispatching snapshot (index 2) with a sync spec calls nothing
   Args wrong{Ref<Ovrel::Any>(sync.get())};
   Ref<Ovrel::Any> result;
   // Index 2 is snapshot, and a sync spec is the wrong class for it. The dispatcher throws before
   // calling the implementation and leaves result null.
   EXPECT_THROW(Ovrel::GetMoType<PS>()->Invoke(impl.get(), 2, wrong, result), Kelvo::TypeMismatchException);
   EXPECT_EQ(result, nullptr);
   // an index outside 0-5 is refused
   Args one{Ref<Ovrel::Any>(snap.get())};
   // Index 6 lies past the six methods, so the call is refused with InvalidArgument.
   EXPECT_THROW(Ovrel::GetMoType<PS>()->Invoke(impl.get(), 6, one, result), Ovrel::Fault::InvalidArgument::Exception);
   // The cancel and commit calls are recorded before they throw. The two refused dispatcher calls
   // add no entries.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Snapshot:kesh.VirtualMachineProtectedEntity:3",
                                                    "Sync:kesh.LocalDiskProtectedEntity:delta:kesh.LocalDiskUserIdBinding",
                                                    "Retire:null", "Cancel:gone", "Prepare:backup-7", "Commit:unset"}));
}

TEST_F(KeshRoundTrip, DaemonServiceInstanceAndSessions) {
   Ref<ServiceInstanceImpl> si(new ServiceInstanceImpl());
   si->content = new Kesh::Keshd::ServiceInstanceContent();
   si->content->instanceUuid = "uuid-k";
   si->content->about = new Zun::AboutInfo();
   si->content->protectionService = new Ovrel::MoRef("kesh.ProtectionService", "protection");
   auto siStub = Serve<Kesh::Keshd::ServiceInstance>(si.get());
   Ref<Kesh::Keshd::ServiceInstanceContent> content;
   // The content read goes through the stub, and this is the first of the two counted reads.
   siStub->GetContent(content);
   EXPECT_EQ(content->instanceUuid, "uuid-k");
   EXPECT_EQ(content->protectionService->GetId(), "protection");
   // the copy of a content shares nothing with its source
   Ref<Kesh::Keshd::ServiceInstanceContent> copy(static_cast<Kesh::Keshd::ServiceInstanceContent*>(si->content->_Clone()));
   EXPECT_NE(copy->about.get(), si->content->about.get());
   EXPECT_TRUE(copy->_IsEqual(si->content.get(), false));
   // the one-entry dispatcher still checks its index
   Args none;
   Ref<Ovrel::Any> result;
   Ovrel::GetMoType<Kesh::Keshd::ServiceInstance>()->Invoke(si.get(), 0, none, result);
   // Calling the dispatcher directly answers the implementation's own content object, not a copy.
   EXPECT_EQ(result.get(), si->content.get());
   EXPECT_THROW(Ovrel::GetMoType<Kesh::Keshd::ServiceInstance>()->Invoke(si.get(), 1, none, result),
                Ovrel::Fault::InvalidArgument::Exception);
   // Two reads: one through the stub, one at index 0. Index 1 never reached the implementation.
   EXPECT_EQ(si->reads, 2);

   Ref<SessionImpl> sessions(new SessionImpl());
   auto stub = Serve<Kesh::Keshd::SessionManager>(sessions.get());
   // Three successful logins: locale unset, set to the empty string, and set to a value.
   stub->UserLoginByJolmerSecret("secret-1", Optional<std::string>());
   stub->UserLoginByJolmerSecret("secret-1", Optional<std::string>(""));
   stub->UserLoginByJolmerSecret("secret-1", Optional<std::string>("de_DE"));
   EXPECT_THROW(stub->UserLoginByJolmerSecret("", Optional<std::string>()), Kesh::Fault::InvalidLogin::Exception);
   // AlreadyLoggedIn is caught through its base class, KeshFault.
   EXPECT_THROW(stub->UserLoginByJolmerSecret("again", Optional<std::string>()), Kesh::Fault::KeshFault::Exception);
   stub->UserLogout();
   // a missing token, and any index but the two methods, never reach the implementation
   Args missing{nullptr, nullptr};
   EXPECT_THROW(Ovrel::GetMoType<Kesh::Keshd::SessionManager>()->Invoke(sessions.get(), 0, missing, result),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Ovrel::GetMoType<Kesh::Keshd::SessionManager>()->Invoke(sessions.get(), 7, none, result),
                Ovrel::Fault::InvalidArgument::Exception);
   // Both failed logins appear as "Login:unset" because the implementation records them before
   // throwing. The refused dispatcher calls add nothing.
   EXPECT_EQ(sessions->calls, (std::vector<std::string>{"Login:unset", "Login:[]", "Login:[de_DE]", "Login:unset", "Login:unset", "Logout"}));
}

}  // namespace
