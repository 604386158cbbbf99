// The virtual storage object manager: its 38 method descriptors as a table
// of literals, the task methods answering "drav.Task" references in stub and
// dispatcher, argument boxing and result narrowing, a round trip of every
// operation through the in-process adapter, and task methods through the SOAP
// client and server.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Drav/Types.h"
#include "TypeLibraryTest.h"
#include "TypeLibraryTest/SoapRoundTrip.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::Args;
using TypeLibraryTest::RecordingAdapter;
using Vsom = Drav::Vso::VStorageObjectManager;

// Makes a reference to a "drav.Task" object with the given id, the shape in which every task
// method answers.
Ref<Ovrel::MoRef> TaskRef(const std::string& id) { return Ref<Ovrel::MoRef>(new Ovrel::MoRef("drav.Task", id)); }
// Wraps an id string in a new Zun::Drav::ID reference.
Ref<Zun::Drav::ID> Id(const std::string& id) { return Ref<Zun::Drav::ID>(new Zun::Drav::ID(id)); }

// Fault letters of the method table.
const std::map<std::string, std::string> kFaults = {
   {"F", "zun.fault.FileFault"},          {"D", "zun.fault.InvalidDatastore"},
   {"N", "zun.fault.NotFound"},           {"S", "zun.fault.InvalidState"},
   {"T", "zun.fault.TaskInProgress"},     {"A", "zun.fault.AlreadyExists"},
   {"K", "zun.fault.KeyNotFound"},        {"V", "zun.fault.VmConfigFault"},
   {"C", "zun.fault.InvalidController"},  {"M", "zun.fault.MissingController"},
   {"U", "zun.fault.DeviceUnsupportedForVmVersion"}, {"I", "ostra.fault.InvalidArgument"},
   {"DF", "drav.fault.DravFault"},        {"SF", "drav.fault.SyncFault"},
};

// Turns a method's fault list into letters from kFaults, joined by commas in descriptor order:
// createDisk's FileFault, InvalidDatastore and DravFault give "F,D,DF". A fault missing from
// kFaults shows as "?", so the comparison fails and points at the unlisted name.
std::string FaultLetters(const Ovrel::MethodTypeInfo& m) {
   std::string out;
   for (auto* f = m.faults; *f; ++f) {
      std::string letter = "?";
      // Scans the whole map; the fault names in kFaults are distinct, so at most one letter
      // matches.
      for (const auto& [l, name] : kFaults)
         if (name == (*f)->name) letter = l;
      out += (out.empty() ? "" : ",") + letter;
   }
   return out;
}

// Fixture whose Info returns the manager's managed-type descriptor through the typed lookup.
class VsoManager : public TypeLibraryTest::Registered {
protected:
   static const Ovrel::ManagedTypeInfo* Info() { return Ovrel::GetMoType<Vsom>()->GetInfo(); }
};

TEST_F(VsoManager, MethodDescriptorsAreTheTable) {
   // One row per method, in table order: wire name, privilege, task flag, the suffix of the drav
   // version that introduced it, parameter count, result type name, result flags, result version
   // and fault letters.
   struct Row {
      const char* name;
      const char* wire;
      const char* priv;
      int flags;
      const char* since;
      int params;
      const char* result;  // "" = none
      int resultFlags;
      const char* resultVersion;
      const char* faults;
   } rows[] = {
      {"createDisk", "DravCreateDisk_Task", "System.View", 1, "version14", 1, "zun.drav.VStorageObject", 0, "zun.version.version11", "F,D,DF"},
      {"registerDisk", "DravRegisterDisk", "System.View", 0, "version14", 2, "zun.drav.VStorageObject", 0, "zun.version.version11", "F,D,A,SF,DF"},
      {"extendDisk", "DravExtendDisk_Task", "System.View", 1, "version14", 2, "", 0, "ostra.version.version0", "F,N,D,S,T,DF"},
      {"inflateDisk", "DravInflateDisk_Task", "System.View", 1, "version14", 1, "", 0, "ostra.version.version0", "F,N,D,S,T,DF"},
      {"renameVStorageObject", "DravRenameVStorageObject", "System.View", 0, "version14", 2, "", 0, "ostra.version.version0", "F,D,N,SF,DF"},
      {"updateVStorageObjectPolicy", "DravUpdateVstorageObjectPolicy_Task", "System.View", 1, "version14", 2, "", 0, "ostra.version.version0", "F,D,N,T,DF"},
      {"updateVStorageObjectCrypto", "DravUpdateVstorageObjectCrypto_Task", "System.View", 1, "v7_0", 3, "", 0, "ostra.version.version0", "F,D,N,T,DF"},
      {"updateVStorageInfrastructureObjectPolicy", "DravUpdateVStorageInfrastructureObjectPolicy_Task", "System.View", 1, "version14", 1, "", 0, "ostra.version.version0", "D,N,S,T,DF"},
      {"retrieveVStorageInfrastructureObjectPolicy", "DravRetrieveVStorageInfrastructureObjectPolicy", "System.View", 0, "version14", 1, "zun.drav.InfrastructureObjectPolicy", 3, "zun.version.version12", "D,N,S,DF"},
      {"deleteVStorageObject", "DravDeleteVStorageObject_Task", "System.View", 1, "version14", 1, "", 0, "ostra.version.version0", "F,D,S,N,T,DF"},
      {"retrieveVStorageObject", "DravRetrieveVStorageObject", "System.View", 0, "version14", 1, "zun.drav.VStorageObject", 0, "zun.version.version11", "F,D,N,DF"},
      {"retrieveVStorageObjectState", "DravRetrieveVStorageObjectState", "System.View", 0, "version14", 1, "zun.drav.StateInfo", 0, "zun.version.version11", "F,D,N,DF"},
      {"retrieveVStorageObjectAssociations", "DravRetrieveVStorageObjectAssociations", "System.View", 0, "version14", 1, "drav.vso.VStorageObjectAssociations", 3, "drav.version.version14", ""},
      {"listVStorageObjectsForSpec", "DravListVStorageObjectForSpec", "System.View", 0, "version14", 2, "drav.vso.VStorageObjectQueryResult", 2, "drav.version.version14", ""},
      {"cloneVStorageObject", "DravCloneVStorageObject_Task", "System.View", 1, "version14", 2, "zun.drav.VStorageObject", 0, "zun.version.version11", "F,D,N,DF"},
      {"relocateVStorageObject", "DravRelocateVStorageObject_Task", "System.View", 1, "version14", 2, "zun.drav.VStorageObject", 0, "zun.version.version11", "F,D,S,N,DF"},
      {"setVStorageObjectControlFlags", "DravSetVStorageObjectControlFlags", "System.View", 0, "version14", 2, "", 0, "ostra.version.version0", "D,S,N,DF"},
      {"clearVStorageObjectControlFlags", "DravClearVStorageObjectControlFlags", "System.View", 0, "version14", 2, "", 0, "ostra.version.version0", "D,S,N,DF"},
      {"attachTagToVStorageObject", "DravAttachTagToVStorageObject", "System.Read", 0, "version14", 3, "", 0, "ostra.version.version0", "N,DF"},
      {"detachTagFromVStorageObject", "DravDetachTagFromVStorageObject", "System.Read", 0, "version14", 3, "", 0, "ostra.version.version0", "N,DF"},
      {"listVStorageObjectsAttachedToTag", "DravListVStorageObjectsAttachedToTag", "System.Read", 0, "version14", 2, "zun.drav.ID", 3, "zun.version.version11", "N,DF"},
      {"listTagsAttachedToVStorageObject", "DravListTagsAttachedToVStorageObject", "System.Read", 0, "version14", 1, "zun.drav.TagEntry", 3, "zun.version.version11", "N,DF"},
      {"reconcileDatastoreInventory", "DravReconcileDatastoreInventory_Task", "System.View", 1, "version14", 1, "", 0, "ostra.version.version0", "D,N,DF"},
      {"scheduleReconcileDatastoreInventory", "DravScheduleReconcileDatastoreInventory", "System.View", 0, "version14", 1, "", 0, "ostra.version.version0", "D,N,DF"},
      {"createSnapshot", "DravCreateSnapshot_Task", "System.View", 1, "version14", 2, "zun.drav.ID", 0, "zun.version.version11", "D,N,F,S,DF"},
      {"deleteSnapshot", "DravDeleteSnapshot_Task", "System.View", 1, "version14", 2, "", 0, "ostra.version.version0", "D,N,F,S,DF"},
      {"retrieveSnapshotInfo", "DravRetrieveSnapshotInfo", "System.View", 0, "version14", 1, "zun.drav.VStorageObjectSnapshotInfo", 0, "zun.version.version12", "D,N,F,S,DF"},
      {"createDiskFromSnapshot", "DravCreateDiskFromSnapshot_Task", "System.View", 1, "version14", 6, "zun.drav.VStorageObject", 0, "zun.version.version11", "D,N,F,S,DF"},
      {"revertVStorageObject", "DravRevertVStorageObject_Task", "System.View", 1, "version14", 2, "", 0, "ostra.version.version0", "D,N,F,S,DF"},
      {"retrieveSnapshotDetails", "DravRetrieveSnapshotDetails", "System.View", 0, "version14", 2, "zun.drav.VStorageObjectSnapshotDetails", 0, "zun.version.version12", "D,N,F,S,DF"},
      {"queryChangedDiskAreas", "DravQueryChangedDiskAreas", "System.View", 0, "version14", 4, "zun.VirtualMachine.DiskChangeInfo", 0, "zun.version.version5", "D,N,F,S,I,DF"},
      {"queryGlobalCatalogSyncStatus", "DravQueryGlobalCatalogSyncStatus", "System.View", 0, "version14", 0, "drav.vso.DatastoreSyncStatus", 3, "drav.version.version14", ""},
      {"queryGlobalCatalogSyncStatusForDatastore", "DravQueryGlobalCatalogSyncStatusForDatastore", "System.View", 0, "version14", 1, "drav.vso.DatastoreSyncStatus", 2, "drav.version.version14", "N,DF"},
      {"updateVStorageObjectMetadata", "DravUpdateVStorageObjectMetadata_Task", "System.View", 1, "version14", 3, "", 0, "ostra.version.version0", "D,S,N,DF"},
      {"retrieveVStorageObjectMetadata", "DravRetrieveVStorageObjectMetadata", "System.View", 0, "version14", 3, "zun.KeyValue", 3, "zun.version.version2", "D,S,N,DF"},
      {"retrieveVStorageObjectMetadataValue", "DravRetrieveVStorageObjectMetadataValue", "System.View", 0, "version14", 3, "string", 0, "ostra.version.version0", "D,S,N,K,DF"},
      {"retrieveVStorageObjects", "DravRetrieveVStorageObjects", "System.View", 0, "version14", 1, "drav.vso.VStorageObjectResult", 3, "drav.version.version14", ""},
      {"attachDisk", "DravAttachDisk_Task", "VirtualMachine.Config.AddExistingDisk", 1, "version14", 4, "", 0, "ostra.version.version0", "N,V,F,S,D,C,M,U,DF"},
   };
   // The methods table is walked by position, so row i must describe method i.
   const Ovrel::MethodTypeInfo* m = Info()->methods;
   int i = 0;
   for (const Row& row : rows) {
      // If the table ends early, ASSERT stops the test instead of reading past its null-named
      // terminator.
      ASSERT_NE(m[i].name, nullptr) << i;
      // The row stores only the suffix; "version14" becomes "drav.version.version14".
      const std::string since = std::string("drav.version.") + row.since;
      EXPECT_STREQ(m[i].name, row.name) << i;
      EXPECT_STREQ(m[i].wsdlName, row.wire) << row.name;
      EXPECT_STREQ(m[i].privilege, row.priv) << row.name;
      EXPECT_EQ(m[i].flags, row.flags) << row.name;
      EXPECT_EQ(m[i].version, since) << row.name;
      int params = 0;
      // Counts parameters up to the entry whose type is null and checks that each carries the
      // method's own version: updateVStorageObjectCrypto, introduced at v7_0, has three
      // parameters, all at "drav.version.v7_0".
      for (auto* p = m[i].params; p->type; ++p, ++params) EXPECT_EQ(p->version, since) << row.name << "." << p->name;
      EXPECT_EQ(params, row.params) << row.name;
      // A method without a result has a null result type, which is compared as "" to match the
      // rows.
      EXPECT_EQ(std::string(m[i].result.type ? m[i].result.type->name : ""), row.result) << row.name;
      EXPECT_EQ(m[i].result.flags, static_cast<uint32_t>(row.resultFlags)) << row.name;
      EXPECT_STREQ(m[i].result.version, row.resultVersion) << row.name;
      EXPECT_EQ(FaultLetters(m[i]), row.faults) << row.name;
      // a task method's wire name ends in "_Task", no other does
      const std::string wire = row.wire;
      // Ties the task flag to the wire name: flags are 1 exactly when the name ends in "_Task".
      // The size check comes first because size() - 5 would wrap around for a shorter name, and
      // compare would then throw.
      EXPECT_EQ(row.flags == 1, wire.size() > 5 && wire.compare(wire.size() - 5, 5, "_Task") == 0) << row.name;
      ++i;
   }
   // After the 38 rows the next entry must be the terminator, so the table has neither fewer nor
   // more methods.
   EXPECT_EQ(m[i].name, nullptr);
   EXPECT_EQ(i, 38);
   // The properties table starts with its terminator, and there is no property lookup function:
   // the manager has no properties.
   EXPECT_EQ(Info()->properties[0].type, nullptr);
   EXPECT_EQ(Info()->findPropertyIndex, nullptr);
   EXPECT_STREQ(Vsom::METHOD_ATTACHDISK, "drav.vso.VStorageObjectManager.attachDisk");
   EXPECT_STREQ(Vsom::METHOD_CREATEDISK, "drav.vso.VStorageObjectManager.createDisk");
   // The method-object list has one entry per method, with attachDisk last at 37, and a null at 38
   // ends it.
   EXPECT_EQ(gDravVsoVStorageObjectManagerMethodObjects[37]->GetName(), "attachDisk");
   EXPECT_EQ(gDravVsoVStorageObjectManagerMethodObjects[38], nullptr);
}

// Every task method, called through its stub, hands back the "drav.Task"
// reference the call answers, whatever its declared result; an answer of the
// declared result's class instead is refused.
TEST_F(VsoManager, TaskMethodsAnswerTaskReferences) {
   // Adapter that keeps the method and boxed arguments of the last call and answers with whatever
   // its answer holds at that moment.
   Ref<RecordingAdapter> adapter(new RecordingAdapter());
   Ref<Ovrel::MoRef> self(new Ovrel::MoRef("drav.vso.VStorageObjectManager", "vsom"));
   // A stub built directly over the manager's reference and the recording adapter, so no
   // implementation takes part.
   Ref<Drav::Vso::VStorageObjectManagerStub> stub(new Drav::Vso::VStorageObjectManagerStub(self.get(), adapter.get(), nullptr));
   Ref<Zun::Drav::ID> id = Id("disk-1");
   using Call = std::function<void(Ref<Ovrel::MoRef>&)>;
   Vsom* s = stub.get();
   // Each entry pairs the method's index in the descriptor table with a call of that method
   // through the stub; the arguments are nulls or the one id, since only the answer matters here.
   const std::vector<std::pair<int, Call>> tasks = {
      {0, [&](Ref<Ovrel::MoRef>& r) { s->CreateDisk(nullptr, r); }},
      {2, [&](Ref<Ovrel::MoRef>& r) { s->ExtendDisk(id.get(), 2048, r); }},
      {3, [&](Ref<Ovrel::MoRef>& r) { s->InflateDisk(id.get(), r); }},
      {5, [&](Ref<Ovrel::MoRef>& r) { s->UpdateVStorageObjectPolicy(id.get(), nullptr, r); }},
      {6, [&](Ref<Ovrel::MoRef>& r) { s->UpdateVStorageObjectCrypto(id.get(), nullptr, nullptr, r); }},
      {7, [&](Ref<Ovrel::MoRef>& r) { s->UpdateVStorageInfrastructureObjectPolicy(nullptr, r); }},
      {9, [&](Ref<Ovrel::MoRef>& r) { s->DeleteVStorageObject(id.get(), r); }},
      {14, [&](Ref<Ovrel::MoRef>& r) { s->CloneVStorageObject(id.get(), nullptr, r); }},
      {15, [&](Ref<Ovrel::MoRef>& r) { s->RelocateVStorageObject(id.get(), nullptr, r); }},
      {22, [&](Ref<Ovrel::MoRef>& r) { s->ReconcileDatastoreInventory(nullptr, r); }},
      {24, [&](Ref<Ovrel::MoRef>& r) { s->CreateSnapshot(id.get(), "before upgrade", r); }},
      {25, [&](Ref<Ovrel::MoRef>& r) { s->DeleteSnapshot(id.get(), id.get(), r); }},
      {27, [&](Ref<Ovrel::MoRef>& r) { s->CreateDiskFromSnapshot(id.get(), id.get(), "copy", nullptr, nullptr, Optional<std::string>(), r); }},
      {28, [&](Ref<Ovrel::MoRef>& r) { s->RevertVStorageObject(id.get(), id.get(), r); }},
      {33, [&](Ref<Ovrel::MoRef>& r) { s->UpdateVStorageObjectMetadata(id.get(), nullptr, nullptr, r); }},
      {37, [&](Ref<Ovrel::MoRef>& r) { s->AttachDisk(id.get(), nullptr, Optional<int32_t>(), Optional<int32_t>(), r); }},
   };
   // Sixteen calls are listed and sixteen methods carry the task flag, so the list covers every
   // task method.
   ASSERT_EQ(tasks.size(), 16u);
   int taskFlagged = 0;
   for (const auto* m = Info()->methods; m->name; ++m) taskFlagged += (m->flags & 1);
   EXPECT_EQ(taskFlagged, 16);
   for (const auto& [index, call] : tasks) {
      const char* name = Info()->methods[index].name;
      EXPECT_EQ(Info()->methods[index].flags, 1) << name;
      // A distinct answer per method, such as "task-createDisk", so a stale answer from an earlier
      // round cannot pass.
      adapter->answer = TaskRef(std::string("task-") + name);
      Ref<Ovrel::MoRef> task;
      call(task);
      // The call reached the adapter as the method object at the same index.
      EXPECT_EQ(adapter->method, gDravVsoVStorageObjectManagerMethodObjects[index]) << name;
      ASSERT_NE(task, nullptr) << name;
      EXPECT_EQ(task->GetTypeName(), "drav.Task") << name;
      EXPECT_EQ(task->GetId(), std::string("task-") + name);
      // no answer: no task; the declared result's class: refused, out ref kept
      adapter->answer = nullptr;
      call(task);
      EXPECT_EQ(task, nullptr) << name;
      // The same VStorageObject answer is tried on all sixteen methods, including those that
      // declare no result or an ID.
      adapter->answer = Ref<Ovrel::Any>(new Zun::Drav::VStorageObject());
      Ref<Ovrel::MoRef> kept = TaskRef("kept");
      Ref<Ovrel::MoRef> out = kept;
      EXPECT_THROW(call(out), Kelvo::TypeMismatchException) << name;
      EXPECT_EQ(out, kept) << name;
   }
}

TEST_F(VsoManager, StubBoxesArgumentsAndNarrowsResults) {
   Ref<RecordingAdapter> adapter(new RecordingAdapter());
   Ref<Ovrel::MoRef> self(new Ovrel::MoRef("drav.vso.VStorageObjectManager", "vsom"));
   Ref<Drav::Vso::VStorageObjectManagerStub> stub(new Drav::Vso::VStorageObjectManagerStub(self.get(), adapter.get(), nullptr));
   Ref<Zun::Drav::ID> id = Id("disk-1");
   Ref<Ovrel::MoRef> vm(new Ovrel::MoRef("zun.VirtualMachine", "vm-7"));
   Ref<Ovrel::MoRef> task;

   // Reference arguments reach the adapter as the same pointers the caller passed; the two unset
   // optionals still take their slots, as nulls, so there are always four arguments.
   stub->AttachDisk(id.get(), vm.get(), Optional<int32_t>(), Optional<int32_t>(), task);
   ASSERT_EQ(adapter->args.size(), 4u);
   EXPECT_EQ(adapter->args[0].get(), id.get());
   EXPECT_EQ(adapter->args[1].get(), vm.get());
   EXPECT_EQ(adapter->args[2], nullptr);
   EXPECT_EQ(adapter->args[3], nullptr);
   // A set optional integer is boxed as Primitive<int32_t> holding 3; the unset one beside it
   // stays null.
   stub->AttachDisk(id.get(), vm.get(), Optional<int32_t>(), Optional<int32_t>(3), task);
   EXPECT_EQ(adapter->args[2], nullptr);
   auto* unit = dynamic_cast<Ovrel::Primitive<int32_t>*>(adapter->args[3].get());
   ASSERT_NE(unit, nullptr);
   EXPECT_EQ(unit->GetValue(), 3);

   Ref<Zun::Drav::VStorageObject> registered;
   // The unset optional name becomes a null second argument.
   stub->RegisterDisk("[ds] disks/a.vmdk", Optional<std::string>(), registered);
   ASSERT_EQ(adapter->args.size(), 2u);
   EXPECT_EQ(adapter->args[1], nullptr);
   // 1 << 40 = 1099511627776 lies beyond 32 bits; it arrives boxed as Primitive<int64_t> with the
   // full value.
   stub->ExtendDisk(id.get(), int64_t(1) << 40, task);
   auto* capacity = dynamic_cast<Ovrel::Primitive<int64_t>*>(adapter->args[1].get());
   ASSERT_NE(capacity, nullptr);
   EXPECT_EQ(capacity->GetValue(), int64_t(1) << 40);

   // array results: no answer is an empty array (blocking form), nothing in the callback form
   adapter->answer = nullptr;
   Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectResult>> results;
   // Blocking form: the null answer becomes a new empty array, not a null reference.
   stub->RetrieveVStorageObjects(nullptr, results);
   ASSERT_NE(results, nullptr);
   EXPECT_EQ(results->GetCollectionLength(), 0u);
   // A non-null sentinel: seen becomes nullptr only if the callback runs and stores its null
   // result.
   Ovrel::Any* seen = reinterpret_cast<Ovrel::Any*>(1);
   Ref<Kelvo::System::ScheduledItem> item;
   // Callback form of the same method: the raw null answer is handed to the callback unchanged,
   // with no empty array made for it.
   stub->RetrieveVStorageObjects(nullptr, [&](Kelvo::System::ScheduledItem*, Kelvo::Exception*, Ovrel::Any* r) { seen = r; }, item);
   EXPECT_EQ(seen, nullptr);
   // Index 36 is retrieveVStorageObjects in the descriptor table, so the callback form dispatched
   // the same method.
   EXPECT_EQ(adapter->method, gDravVsoVStorageObjectManagerMethodObjects[36]);
   Ref<Ovrel::DataArray<Drav::Vso::DatastoreSyncStatus>> statuses;
   // A method without parameters sends an empty argument list, and its array result again comes
   // back non-null.
   stub->QueryGlobalCatalogSyncStatus(statuses);
   EXPECT_TRUE(adapter->args.empty());
   ASSERT_NE(statuses, nullptr);
   // an optional object result stays null
   Ref<Drav::Vso::VStorageObjectQueryResult> queried(new Drav::Vso::VStorageObjectQueryResult());
   // The preset object is replaced: with no answer, an optional object result becomes null, unlike
   // an array result.
   stub->ListVStorageObjectsForSpec(nullptr, 10, queried);
   EXPECT_EQ(queried, nullptr);

   // the required string result: a copy of the boxed string; no value at all is refused
   adapter->answer = Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>("gold"));
   // The boxed "gold" is unboxed and returned by value.
   EXPECT_EQ(stub->RetrieveVStorageObjectMetadataValue(id.get(), nullptr, "tier"), "gold");
   adapter->answer = nullptr;
   // No answer for a required string is refused with TypeMismatchException rather than turned into
   // "".
   EXPECT_THROW(stub->RetrieveVStorageObjectMetadataValue(id.get(), nullptr, "tier"), Kelvo::TypeMismatchException);
   adapter->answer = TaskRef("t");
   // A task reference is not a boxed string either, and it is refused the same way.
   EXPECT_THROW(stub->RetrieveVStorageObjectMetadataValue(id.get(), nullptr, "tier"), Kelvo::TypeMismatchException);
}

// An implementation that records each operation as "Name:arguments".
class ManagerImpl : public Vsom, public Ovrel::ManagedObjectImpl {
public:
   ManagerImpl() : Ovrel::ManagedObjectImpl("vsom") {}
   std::vector<std::string> calls;
   // Text for an id in the log, or "-" for null.
   static std::string S(Zun::Drav::ID* id) { return id ? id->id : "-"; }
   // Logs what and answers "task-N", where N is the log length after logging: the third logged
   // call gets "task-3", so task ids follow the log positions.
   void Task(const std::string& what, Ref<Ovrel::MoRef>& r) {
      calls.push_back(what);
      r = TaskRef("task-" + std::to_string(calls.size()));
   }
   void CreateDisk(Zun::Drav::CreateSpec* spec, Ref<Ovrel::MoRef>& r) override { Task("CreateDisk:" + (spec ? spec->name : "-"), r); }
   void RegisterDisk(const std::string& path, const Optional<std::string>& name, Ref<Zun::Drav::VStorageObject>& r) override {
      // An unset optional shows as "unset", so the log can tell it from an empty string.
      calls.push_back("RegisterDisk:" + path + ":" + (name.IsSet() ? name.GetValue() : "unset"));
      r = new Zun::Drav::VStorageObject();
      r->id = Id("registered");
      // The answer's name is the path the caller gave, which the round trip checks.
      r->name = path;
   }
   void ExtendDisk(Zun::Drav::ID* id, int64_t mb, Ref<Ovrel::MoRef>& r) override { Task("ExtendDisk:" + S(id) + ":" + std::to_string(mb), r); }
   void InflateDisk(Zun::Drav::ID* id, Ref<Ovrel::MoRef>& r) override { Task("InflateDisk:" + S(id), r); }
   void RenameVStorageObject(Zun::Drav::ID* id, const std::string& name) override { calls.push_back("Rename:" + S(id) + ":" + name); }
   void UpdateVStorageObjectPolicy(Zun::Drav::ID* id, Ovrel::DataArray<Zun::Vm::ProfileSpec>* p, Ref<Ovrel::MoRef>& r) override {
      // An absent profile list logs 99 and an empty one logs 0, so the log shows whether an empty
      // array arrived as empty or as null; the round trip expects 0.
      Task("UpdatePolicy:" + S(id) + ":" + std::to_string(p ? p->GetCollectionLength() : 99), r);
   }
   void UpdateVStorageObjectCrypto(Zun::Drav::ID* id, Ovrel::DataArray<Zun::Vm::ProfileSpec>*, Zun::Drav::DiskCryptoSpec* c,
                                   Ref<Ovrel::MoRef>& r) override {
      Task("UpdateCrypto:" + S(id) + ":" + (c ? "crypto" : "-"), r);
   }
   void UpdateVStorageInfrastructureObjectPolicy(Zun::Drav::InfrastructureObjectPolicySpec*, Ref<Ovrel::MoRef>& r) override { Task("UpdateInfra", r); }
   void RetrieveVStorageInfrastructureObjectPolicy(Ovrel::MoRef* ds, Ref<Ovrel::DataArray<Zun::Drav::InfrastructureObjectPolicy>>& r) override {
      calls.push_back("RetrieveInfra:" + (ds ? ds->GetId() : "-"));
      r = new Ovrel::DataArray<Zun::Drav::InfrastructureObjectPolicy>();
      r->Append(new Zun::Drav::InfrastructureObjectPolicy());
   }
   void DeleteVStorageObject(Zun::Drav::ID* id, Ref<Ovrel::MoRef>& r) override { Task("Delete:" + S(id), r); }
   // Always throws a SyncFault carrying a message and the id asked for; the out reference is never
   // set.
   void RetrieveVStorageObject(Zun::Drav::ID* id, Ref<Zun::Drav::VStorageObject>&) override {
      calls.push_back("Retrieve:" + S(id));
      Ref<Drav::Fault::SyncFault> f(new Drav::Fault::SyncFault());
      f->msg.SetValue("catalog out of sync");
      f->id = Id(S(id));
      f->Throw();
   }
   void RetrieveVStorageObjectState(Zun::Drav::ID* id, Ref<Zun::Drav::StateInfo>& r) override {
      calls.push_back("State:" + S(id));
      r = new Zun::Drav::StateInfo();
   }
   void RetrieveVStorageObjectAssociations(Ovrel::DataArray<Zun::Drav::ID>* ids,
                                           Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectAssociations>>& r) override {
      calls.push_back("Associations");
      r = new Ovrel::DataArray<Drav::Vso::VStorageObjectAssociations>();
      // The null check on ids sits in the loop condition, so null gives an empty array. For
      // position i, the association gets vmId "vm-i" and diskKey 2000 + i: "b" at position 1 gets
      // "vm-1" and 2001.
      for (size_t i = 0; ids && i < ids->GetCollectionLength(); ++i) {
         auto* a = new Drav::Vso::VStorageObjectAssociations();
         a->id = ids->Get(i);
         auto* disk = new Drav::Vso::VStorageObjectAssociations::VmDiskAssociation();
         disk->vmId = "vm-" + std::to_string(i);
         disk->diskKey = 2000 + static_cast<int32_t>(i);
         a->GetVmDiskAssociation()->Append(disk);
         r->Append(a);
      }
   }
   void ListVStorageObjectsForSpec(Ovrel::DataArray<Drav::Vso::VStorageObjectQuerySpec>* q, int32_t max,
                                   Ref<Drav::Vso::VStorageObjectQueryResult>& r) override {
      // Logs the number of queries, 0 for null, and the maximum.
      calls.push_back("List:" + std::to_string(q ? q->GetCollectionLength() : 0) + ":" + std::to_string(max));
      r = new Drav::Vso::VStorageObjectQueryResult();
      r->allRecordsReturned = true;
      r->GetId()->Append(new Zun::Drav::ID("found"));
   }
   void CloneVStorageObject(Zun::Drav::ID* id, Zun::Drav::CloneSpec*, Ref<Ovrel::MoRef>& r) override { Task("Clone:" + S(id), r); }
   void RelocateVStorageObject(Zun::Drav::ID* id, Zun::Drav::RelocateSpec*, Ref<Ovrel::MoRef>& r) override { Task("Relocate:" + S(id), r); }
   void SetVStorageObjectControlFlags(Zun::Drav::ID* id, Ovrel::Array<std::string>* f) override {
      // Logs the first flag, or "-" for a null or empty array.
      calls.push_back("SetFlags:" + S(id) + ":" + (f && f->GetCollectionLength() ? f->Get(0) : "-"));
   }
   void ClearVStorageObjectControlFlags(Zun::Drav::ID* id, Ovrel::Array<std::string>*) override { calls.push_back("ClearFlags:" + S(id)); }
   void AttachTagToVStorageObject(Zun::Drav::ID* id, const std::string& c, const std::string& t) override {
      calls.push_back("AttachTag:" + S(id) + ":" + c + "/" + t);
   }
   void DetachTagFromVStorageObject(Zun::Drav::ID* id, const std::string& c, const std::string& t) override {
      calls.push_back("DetachTag:" + S(id) + ":" + c + "/" + t);
   }
   void ListVStorageObjectsAttachedToTag(const std::string& c, const std::string& t, Ref<Ovrel::DataArray<Zun::Drav::ID>>& r) override {
      calls.push_back("ListByTag:" + c + "/" + t);
      r = new Ovrel::DataArray<Zun::Drav::ID>();
      r->Append(new Zun::Drav::ID("tagged"));
   }
   // Leaves r unset, so the implementation answers null.
   void ListTagsAttachedToVStorageObject(Zun::Drav::ID* id, Ref<Ovrel::DataArray<Zun::Drav::TagEntry>>&) override {
      calls.push_back("ListTags:" + S(id));
   }
   void ReconcileDatastoreInventory(Ovrel::MoRef* ds, Ref<Ovrel::MoRef>& r) override { Task("Reconcile:" + (ds ? ds->GetId() : "-"), r); }
   void ScheduleReconcileDatastoreInventory(Ovrel::MoRef* ds) override { calls.push_back("ScheduleReconcile:" + (ds ? ds->GetId() : "-")); }
   void CreateSnapshot(Zun::Drav::ID* id, const std::string& d, Ref<Ovrel::MoRef>& r) override { Task("CreateSnapshot:" + S(id) + ":" + d, r); }
   void DeleteSnapshot(Zun::Drav::ID* id, Zun::Drav::ID* s, Ref<Ovrel::MoRef>& r) override { Task("DeleteSnapshot:" + S(id) + ":" + S(s), r); }
   void RetrieveSnapshotInfo(Zun::Drav::ID* id, Ref<Zun::Drav::VStorageObjectSnapshotInfo>& r) override {
      calls.push_back("SnapshotInfo:" + S(id));
      r = new Zun::Drav::VStorageObjectSnapshotInfo();
   }
   void CreateDiskFromSnapshot(Zun::Drav::ID* id, Zun::Drav::ID* s, const std::string& name, Ovrel::DataArray<Zun::Vm::ProfileSpec>*,
                               Zun::Encryption::CryptoSpec*, const Optional<std::string>& path, Ref<Ovrel::MoRef>& r) override {
      Task("FromSnapshot:" + S(id) + ":" + S(s) + ":" + name + ":" + (path.IsSet() ? path.GetValue() : "unset"), r);
   }
   void RevertVStorageObject(Zun::Drav::ID* id, Zun::Drav::ID* s, Ref<Ovrel::MoRef>& r) override { Task("Revert:" + S(id) + ":" + S(s), r); }
   // Leaves r unset: the caller's preset object must come back null.
   void RetrieveSnapshotDetails(Zun::Drav::ID* id, Zun::Drav::ID* s, Ref<Zun::Drav::VStorageObjectSnapshotDetails>&) override {
      calls.push_back("SnapshotDetails:" + S(id) + ":" + S(s));
   }
   void QueryChangedDiskAreas(Zun::Drav::ID* id, Zun::Drav::ID*, int64_t offset, const std::string& change,
                              Ref<Zun::VirtualMachine::DiskChangeInfo>& r) override {
      // Logs the offset in decimal: 1 << 33 shows as 8589934592.
      calls.push_back("ChangedAreas:" + S(id) + ":" + std::to_string(offset) + ":" + change);
      r = new Zun::VirtualMachine::DiskChangeInfo();
      r->startOffset = offset;
   }
   // Leaves r unset: the caller must still receive an empty array.
   void QueryGlobalCatalogSyncStatus(Ref<Ovrel::DataArray<Drav::Vso::DatastoreSyncStatus>>&) override { calls.push_back("SyncStatus"); }
   void QueryGlobalCatalogSyncStatusForDatastore(const std::string& url, Ref<Drav::Vso::DatastoreSyncStatus>& r) override {
      calls.push_back("SyncStatusFor:" + url);
      r = new Drav::Vso::DatastoreSyncStatus();
      r->datastoreURL = url;
      r->syncVClock = 7;
   }
   void UpdateVStorageObjectMetadata(Zun::Drav::ID* id, Ovrel::DataArray<Zun::KeyValue>* kv, Ovrel::Array<std::string>*,
                                     Ref<Ovrel::MoRef>& r) override {
      // Logs the first key, or "-" for a null or empty array.
      Task("UpdateMetadata:" + S(id) + ":" + (kv && kv->GetCollectionLength() ? kv->Get(0)->key : "-"), r);
   }
   void RetrieveVStorageObjectMetadata(Zun::Drav::ID* id, Zun::Drav::ID* s, const Optional<std::string>& prefix,
                                       Ref<Ovrel::DataArray<Zun::KeyValue>>& r) override {
      calls.push_back("Metadata:" + S(id) + ":" + S(s) + ":" + (prefix.IsSet() ? prefix.GetValue() : "unset"));
      r = new Ovrel::DataArray<Zun::KeyValue>();
      r->Append(new Zun::KeyValue("tier", "gold"));
   }
   std::string RetrieveVStorageObjectMetadataValue(Zun::Drav::ID* id, Zun::Drav::ID*, const std::string& key) override {
      calls.push_back("MetadataValue:" + S(id) + ":" + key);
      // Only the key "tier" has a value; any other key answers the empty string, which reaches the
      // caller as "" rather than being refused.
      return key == "tier" ? "gold" : "";
   }
   void RetrieveVStorageObjects(Ovrel::DataArray<Zun::Drav::ID>* ids, Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectResult>>& r) override {
      calls.push_back("Objects:" + std::to_string(ids ? ids->GetCollectionLength() : 0));
      r = new Ovrel::DataArray<Drav::Vso::VStorageObjectResult>();
      auto* one = new Drav::Vso::VStorageObjectResult();
      one->id = Id("obj");
      one->capacityInMB = 10;
      // The optional used capacity is set to 4 so that the round trip can read it back.
      one->usedCapacityInMB.SetValue(4);
      r->Append(one);
   }
   void AttachDisk(Zun::Drav::ID* id, Ovrel::MoRef* vm, const Optional<int32_t>& ck, const Optional<int32_t>& un,
                   Ref<Ovrel::MoRef>& r) override {
      // Logs id, vm id and both optionals, each shown as "unset" when not set: the unit set to 1
      // logs "AttachDisk:d1:vm-7:unset:1".
      Task("AttachDisk:" + S(id) + ":" + (vm ? vm->GetId() : "-") + ":" + (ck.IsSet() ? std::to_string(ck.GetValue()) : "unset") + ":" +
              (un.IsSet() ? std::to_string(un.GetValue()) : "unset"),
           r);
   }
};

// Every operation through stub, in-process adapter and dispatcher.
TEST_F(VsoManager, EveryOperationRoundTrips) {
   // The implementation is registered under "vsom", the same id it was constructed with.
   Ref<Ovrel::InProcessStubAdapter> adapter(new Ovrel::InProcessStubAdapter());
   Ref<ManagerImpl> impl(new ManagerImpl());
   adapter->Register("vsom", impl.get());
   Ref<Ovrel::Stub> made;
   // CreateStub builds a generic stub for the implementation's reference over the adapter; the
   // stub is then narrowed to the manager interface.
   Ovrel::GetMoType<Vsom>()->CreateStub(impl->_GetRef(), adapter.get(), nullptr, made);
   Ref<Vsom> stub(dynamic_cast<Vsom*>(made.get()));
   ASSERT_NE(stub, nullptr);

   Ref<Zun::Drav::ID> id = Id("d1");
   Ref<Zun::Drav::ID> snap = Id("s1");
   Ref<Ovrel::MoRef> ds(new Ovrel::MoRef("zun.Datastore", "datastore-3"));
   Ref<Ovrel::MoRef> vm(new Ovrel::MoRef("zun.VirtualMachine", "vm-7"));
   Ref<Zun::Drav::CreateSpec> spec(new Zun::Drav::CreateSpec());
   spec->name = "new";
   Ref<Ovrel::DataArray<Zun::Drav::ID>> ids(new Ovrel::DataArray<Zun::Drav::ID>());
   ids->Append(new Zun::Drav::ID("a"));
   ids->Append(new Zun::Drav::ID("b"));
   Ref<Ovrel::DataArray<Zun::Vm::ProfileSpec>> profiles(new Ovrel::DataArray<Zun::Vm::ProfileSpec>());
   Ref<Ovrel::Array<std::string>> flags(new Ovrel::Array<std::string>());
   flags->Append("enableChangedBlockTracking");
   Ref<Ovrel::DataArray<Zun::KeyValue>> kv(new Ovrel::DataArray<Zun::KeyValue>());
   kv->Append(new Zun::KeyValue("owner", "ops"));
   Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectQuerySpec>> query(new Ovrel::DataArray<Drav::Vso::VStorageObjectQuerySpec>());
   // One query on the name field with the starts-with operator and a null third member.
   query->Append(new Drav::Vso::VStorageObjectQuerySpec(Drav::Vso::VStorageObjectQuerySpec::QUERYFIELDENUM_NAME,
                                                         Drav::Vso::VStorageObjectQuerySpec::QUERYOPERATORENUM_STARTSWITH, nullptr));

   std::vector<std::string> tasks;
   // Runs one task call and records its answer as "type/id", or "null" when none came back.
   auto task = [&](const std::function<void(Ref<Ovrel::MoRef>&)>& call) {
      Ref<Ovrel::MoRef> t;
      call(t);
      tasks.push_back(t ? t->GetTypeName() + "/" + t->GetId() : "null");
   };
   task([&](auto& t) { stub->CreateDisk(spec.get(), t); });
   Ref<Zun::Drav::VStorageObject> object;
   stub->RegisterDisk("[ds] a.vmdk", Optional<std::string>(), object);
   EXPECT_EQ(object->name, "[ds] a.vmdk");
   task([&](auto& t) { stub->ExtendDisk(id.get(), 4096, t); });
   task([&](auto& t) { stub->InflateDisk(id.get(), t); });
   stub->RenameVStorageObject(id.get(), "renamed");
   task([&](auto& t) { stub->UpdateVStorageObjectPolicy(id.get(), profiles.get(), t); });
   task([&](auto& t) { stub->UpdateVStorageObjectCrypto(id.get(), nullptr, nullptr, t); });
   task([&](auto& t) { stub->UpdateVStorageInfrastructureObjectPolicy(nullptr, t); });
   Ref<Ovrel::DataArray<Zun::Drav::InfrastructureObjectPolicy>> infra;
   stub->RetrieveVStorageInfrastructureObjectPolicy(ds.get(), infra);
   EXPECT_EQ(infra->GetCollectionLength(), 1u);
   task([&](auto& t) { stub->DeleteVStorageObject(id.get(), t); });
   // The fault thrown inside the implementation reaches the caller as DravFault::Exception, and
   // its fault is still a SyncFault with message and id intact.
   try {
      stub->RetrieveVStorageObject(id.get(), object);
      // Reached only if the call returned normally.
      ADD_FAILURE() << "no fault";
   } catch (Drav::Fault::DravFault::Exception& e) {
      auto* fault = dynamic_cast<Drav::Fault::SyncFault*>(e.GetFault());
      ASSERT_NE(fault, nullptr);
      EXPECT_EQ(fault->msg.GetValue(), "catalog out of sync");
      EXPECT_EQ(fault->id->id, "d1");
   }
   Ref<Zun::Drav::StateInfo> state;
   stub->RetrieveVStorageObjectState(id.get(), state);
   EXPECT_NE(state, nullptr);
   Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectAssociations>> associations;
   // Two ids go in and two associations come out, in the same order.
   stub->RetrieveVStorageObjectAssociations(ids.get(), associations);
   ASSERT_EQ(associations->GetCollectionLength(), 2u);
   EXPECT_EQ(associations->Get(1)->id->id, "b");
   EXPECT_EQ(associations->Get(1)->GetVmDiskAssociation()->Get(0)->diskKey, 2001);
   Ref<Drav::Vso::VStorageObjectQueryResult> found;
   stub->ListVStorageObjectsForSpec(query.get(), 50, found);
   EXPECT_TRUE(found->allRecordsReturned);
   EXPECT_EQ(found->GetId()->Get(0)->id, "found");
   task([&](auto& t) { stub->CloneVStorageObject(id.get(), nullptr, t); });
   task([&](auto& t) { stub->RelocateVStorageObject(id.get(), nullptr, t); });
   stub->SetVStorageObjectControlFlags(id.get(), flags.get());
   stub->ClearVStorageObjectControlFlags(id.get(), nullptr);
   stub->AttachTagToVStorageObject(id.get(), "tier", "gold");
   stub->DetachTagFromVStorageObject(id.get(), "tier", "gold");
   Ref<Ovrel::DataArray<Zun::Drav::ID>> tagged;
   stub->ListVStorageObjectsAttachedToTag("tier", "gold", tagged);
   EXPECT_EQ(tagged->Get(0)->id, "tagged");
   Ref<Ovrel::DataArray<Zun::Drav::TagEntry>> tags;
   stub->ListTagsAttachedToVStorageObject(id.get(), tags);
   ASSERT_NE(tags, nullptr);  // answered null: the blocking form gives an empty array
   EXPECT_EQ(tags->GetCollectionLength(), 0u);
   task([&](auto& t) { stub->ReconcileDatastoreInventory(ds.get(), t); });
   stub->ScheduleReconcileDatastoreInventory(ds.get());
   task([&](auto& t) { stub->CreateSnapshot(id.get(), "nightly", t); });
   task([&](auto& t) { stub->DeleteSnapshot(id.get(), snap.get(), t); });
   Ref<Zun::Drav::VStorageObjectSnapshotInfo> info;
   stub->RetrieveSnapshotInfo(id.get(), info);
   EXPECT_NE(info, nullptr);
   task([&](auto& t) { stub->CreateDiskFromSnapshot(id.get(), snap.get(), "copy", nullptr, nullptr, Optional<std::string>("[ds] c"), t); });
   task([&](auto& t) { stub->RevertVStorageObject(id.get(), snap.get(), t); });
   Ref<Zun::Drav::VStorageObjectSnapshotDetails> details(new Zun::Drav::VStorageObjectSnapshotDetails());
   stub->RetrieveSnapshotDetails(id.get(), snap.get(), details);
   // The implementation left the result null, so the preset object became null.
   EXPECT_EQ(details, nullptr);
   Ref<Zun::VirtualMachine::DiskChangeInfo> changes;
   stub->QueryChangedDiskAreas(id.get(), snap.get(), int64_t(1) << 33, "*", changes);
   // The 64-bit offset survives both directions.
   EXPECT_EQ(changes->startOffset, int64_t(1) << 33);
   Ref<Ovrel::DataArray<Drav::Vso::DatastoreSyncStatus>> statuses;
   stub->QueryGlobalCatalogSyncStatus(statuses);
   EXPECT_EQ(statuses->GetCollectionLength(), 0u);
   Ref<Drav::Vso::DatastoreSyncStatus> status;
   stub->QueryGlobalCatalogSyncStatusForDatastore("ds:///vol/1/", status);
   EXPECT_EQ(status->syncVClock, 7);
   task([&](auto& t) { stub->UpdateVStorageObjectMetadata(id.get(), kv.get(), nullptr, t); });
   Ref<Ovrel::DataArray<Zun::KeyValue>> metadata;
   stub->RetrieveVStorageObjectMetadata(id.get(), nullptr, Optional<std::string>("ti"), metadata);
   EXPECT_EQ(metadata->Get(0)->value, "gold");
   EXPECT_EQ(stub->RetrieveVStorageObjectMetadataValue(id.get(), snap.get(), "tier"), "gold");
   // An empty string answer passes through without being refused.
   EXPECT_EQ(stub->RetrieveVStorageObjectMetadataValue(id.get(), snap.get(), "none"), "");
   Ref<Ovrel::DataArray<Drav::Vso::VStorageObjectResult>> results;
   stub->RetrieveVStorageObjects(ids.get(), results);
   EXPECT_EQ(results->Get(0)->usedCapacityInMB.GetValue(), 4);
   task([&](auto& t) { stub->AttachDisk(id.get(), vm.get(), Optional<int32_t>(), Optional<int32_t>(1), t); });

   // The log in call order. The failed Retrieve:d1 is in it, and values such as 8589934592 and the
   // 2 of Objects:2 show what crossed the adapter.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{
                             "CreateDisk:new", "RegisterDisk:[ds] a.vmdk:unset", "ExtendDisk:d1:4096", "InflateDisk:d1", "Rename:d1:renamed",
                             "UpdatePolicy:d1:0", "UpdateCrypto:d1:-", "UpdateInfra", "RetrieveInfra:datastore-3", "Delete:d1", "Retrieve:d1",
                             "State:d1", "Associations", "List:1:50", "Clone:d1", "Relocate:d1", "SetFlags:d1:enableChangedBlockTracking",
                             "ClearFlags:d1", "AttachTag:d1:tier/gold", "DetachTag:d1:tier/gold", "ListByTag:tier/gold", "ListTags:d1",
                             "Reconcile:datastore-3", "ScheduleReconcile:datastore-3", "CreateSnapshot:d1:nightly", "DeleteSnapshot:d1:s1",
                             "SnapshotInfo:d1", "FromSnapshot:d1:s1:copy:[ds] c", "Revert:d1:s1", "SnapshotDetails:d1:s1",
                             "ChangedAreas:d1:8589934592:*", "SyncStatus", "SyncStatusFor:ds:///vol/1/", "UpdateMetadata:d1:owner",
                             "Metadata:d1:-:ti", "MetadataValue:d1:tier", "MetadataValue:d1:none", "Objects:2", "AttachDisk:d1:vm-7:unset:1"}));
   // each task method answered the task its implementation made, as a "drav.Task"
   ASSERT_EQ(tasks.size(), 16u);
   // Only the prefix is checked, since the number after "task-" is the log position of each call:
   // CreateDisk got task-1 and ExtendDisk task-3.
   for (const auto& t : tasks) EXPECT_EQ(t.rfind("drav.Task/task-", 0), 0u) << t;
}

// The dispatcher refuses what the runtime must never pass: missing required
// scalars, foreign indexes, arguments of another class.
TEST_F(VsoManager, DispatcherRefusesMissingAndForeignArguments) {
   // The implementation's log must stay empty, since none of these calls may reach it.
   Ref<ManagerImpl> impl(new ManagerImpl());
   auto* type = Ovrel::GetMoType<Vsom>();
   Ref<Ovrel::Any> result;
   // A refused call: its label, the method index and the raw arguments.
   struct Case {
      const char* what;
      int index;
      Args args;
   } refused[] = {
      {"extendDisk without newCapacityInMB", 2, {Ref<Ovrel::Any>(Id("d1")), nullptr}},
      {"queryChangedDiskAreas without startOffset", 30, {Ref<Ovrel::Any>(Id("d1")), Ref<Ovrel::Any>(Id("s")), nullptr, Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>("*"))}},
      {"listVStorageObjectsForSpec without maxResult", 13, {nullptr, nullptr}},
      {"renameVStorageObject without name", 4, {Ref<Ovrel::Any>(Id("d1")), nullptr}},
      {"inflateDisk with too many arguments", 3, {Ref<Ovrel::Any>(Id("d1")), Ref<Ovrel::Any>(Id("d2"))}},
      {"index 38", 38, {}},
      {"index -1", -1, {}},
   };
   for (auto& c : refused) {
      // Each case is refused with InvalidArgument: a null where a required scalar or string is
      // needed, two arguments for the one-parameter inflateDisk, and the indexes just past each
      // end of the 38-entry table.
      EXPECT_THROW(type->Invoke(impl.get(), c.index, c.args, result), Ovrel::Fault::InvalidArgument::Exception) << c.what;
   }
   // A CloneSpec where inflateDisk expects an ID: the argument count is right, so the class check
   // refuses it, with TypeMismatchException rather than InvalidArgument.
   Args wrongClass{Ref<Ovrel::Any>(new Zun::Drav::CloneSpec())};
   EXPECT_THROW(type->Invoke(impl.get(), 3, wrongClass, result), Kelvo::TypeMismatchException);
   // None of the refused calls reached the implementation.
   EXPECT_TRUE(impl->calls.empty());
}

// SOAP round trip with the fixture's default template arguments.
class VsoManagerOverSoap : public TypeLibraryTest::SoapRoundTrip<> {};

// Task methods declaring an object and none answer, through the SOAP server
// and client, the task the implementation started.
TEST_F(VsoManagerOverSoap, TaskMethodsAnswerTheirTask) {
   Ref<ManagerImpl> impl(new ManagerImpl());
   // The stub reaches impl through the SOAP client and server.
   Ref<Vsom> stub = Serve<Vsom>(impl.get());
   ASSERT_NE(stub, nullptr);
   Ref<Zun::Drav::CreateSpec> spec(new Zun::Drav::CreateSpec());
   spec->name = "new";
   spec->capacityInMB = 1024;
   Ref<Zun::Drav::ID> id = Id("d1");
   std::vector<std::string> tasks;
   auto task = [&](const std::function<void(Ref<Ovrel::MoRef>&)>& call) {
      Ref<Ovrel::MoRef> t;
      call(t);
      tasks.push_back(t ? t->GetTypeName() + "/" + t->GetId() : "null");
   };
   task([&](auto& t) { stub->CreateDisk(spec.get(), t); });               // declares a VStorageObject
   task([&](auto& t) { stub->CreateSnapshot(id.get(), "nightly", t); });  // declares an ID
   task([&](auto& t) { stub->ExtendDisk(id.get(), 4096, t); });           // declares nothing
   // The ids follow the implementation's log: its first, second and third calls answered task-1,
   // task-2 and task-3, whatever result each method declares.
   EXPECT_EQ(tasks, (std::vector<std::string>{"drav.Task/task-1", "drav.Task/task-2", "drav.Task/task-3"}));
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"CreateDisk:new", "CreateSnapshot:d1:nightly", "ExtendDisk:d1:4096"}));
}

}  // namespace
