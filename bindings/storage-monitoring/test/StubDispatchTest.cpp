// Storage-monitoring client stubs (slots, argument boxing, task references,
// result narrowing), server dispatchers (index and argument checks), round
// trips through the in-process stub adapter for each module with interfaces,
// and task methods through the SOAP client and server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Fendro/Types.h"
#include "TypeLibraryTest.h"
#include "TypeLibraryTest/SoapRoundTrip.h"
#include "Zun/Types.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::Args;
using TypeLibraryTest::MakeStub;
using TypeLibraryTest::RecordingAdapter;
using TypeLibraryTest::Str;
namespace R = Fendro::Storage::Replication;
namespace P = Fendro::Provider;

// Records every call and answers with a preset value.
Ref<Ovrel::Any> Task(const std::string& id) { return Ref<Ovrel::Any>(new Ovrel::MoRef("fendro.Task", id)); }

class FendroStubs : public TypeLibraryTest::RecordingStubs {};

TEST_F(FendroStubs, OperationsUseTheirSlotAndArgumentCount) {
   RecordingAdapter* a = adapter.get();
   // Each factory builds a fresh stub on every call, so every case starts from a new stub bound to
   // the same recording adapter; the lambdas keep the raw adapter pointer, which stays valid only
   // while the fixture owns the adapter.
   auto manager = [a] { return MakeStub<Fendro::StorageManagerStub>("fendro.StorageManager", a); };
   auto pelun = [a] { return MakeStub<P::PelunProviderStub>("fendro.provider.PelunProvider", a); };
   // Each entry pairs a label and a call with the method object from the generated table and the
   // argument count expected for that call. The inherited queryProviderInfo is checked against
   // index 0 of the base Provider table, not the PelunProvider table. queryProviderUuid first sets
   // the answer to a string, because a required string answered by nothing is refused, as the
   // refusal cases below show.
   ExpectSlots({
      {"ServiceInstance.querySessionManager",
       [a] { Ref<Ovrel::MoRef> r; MakeStub<Fendro::ServiceInstanceStub>("fendro.ServiceInstance", a)->QuerySessionManager(r); },
       gFendroServiceInstanceMethodObjects[1], 0},
      {"Task.cancel", [a] { MakeStub<Fendro::TaskStub>("fendro.Task", a)->Cancel(); }, gFendroTaskMethodObjects[2], 0},
      {"StorageManager.queryProviderUuid", [&] { a->answer = Str("u"); manager()->QueryProviderUuid("p", "ns"); },
       gFendroStorageManagerMethodObjects[21], 2},
      {"StorageManager.prepareForBindingChange",
       [&] { Ref<Ovrel::DataArray<Fendro::Storage::BatchReturnStatus>> r; manager()->PrepareForBindingChange(nullptr, "h", r); },
       gFendroStorageManagerMethodObjects[24], 2},
      {"StorageManager.queryReplicationGroupInfo",
       [&] { Ref<Ovrel::DataArray<R::GroupOperationResult>> r; manager()->QueryReplicationGroupInfo(nullptr, r); },
       gFendroStorageManagerMethodObjects[31], 1},
      {"PelunProvider.queryProviderInfo (inherited)",
       [&] { Ref<P::ProviderInfo> r; pelun()->QueryProviderInfo(r); }, gFendroProviderProviderMethodObjects[0], 0},
      {"PelunProvider.queryPointInTimeReplica",
       [&] { Ref<Ovrel::DataArray<R::GroupOperationResult>> r; pelun()->QueryPointInTimeReplica(nullptr, nullptr, r); },
       gFendroProviderPelunProviderMethodObjects[7], 2},
      {"PelunProvider.queryActiveAlarm",
       [&] { Ref<P::AlarmResult> r; pelun()->QueryActiveAlarm(nullptr, r); }, gFendroProviderPelunProviderMethodObjects[15], 1},
      {"SessionManager.logout", [a] { MakeStub<Fendro::Auth::SessionManagerStub>("fendro.auth.SessionManager", a)->Logout(); },
       gFendroAuthSessionManagerMethodObjects[1], 0},
   });
   // LoginByToken is called on its own after ExpectSlots, so that the recorded arguments belong to
   // this call alone.
   Ref<Fendro::Auth::SessionManagerStub> sessions =
      MakeStub<Fendro::Auth::SessionManagerStub>("fendro.auth.SessionManager", a);
   sessions->LoginByToken("<token/>");
   // Earlier calls recorded two arguments, so a size of exactly 1 shows that the adapter replaces
   // its argument list on each call rather than appending to it.
   ASSERT_EQ(adapter->args.size(), 1u);
   // The unchecked static_cast depends on the stub boxing a string argument as a Primitive of
   // std::string.
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(adapter->args[0].get())->GetValue(), "<token/>");
}

// A task method answers the task's reference, also when its declared result
// is void or a provider or a result array; the callback form converts nothing.
TEST_F(FendroStubs, TaskMethodsAnswerTheTaskReference) {
   RecordingAdapter* a = adapter.get();
   auto manager = MakeStub<Fendro::StorageManagerStub>("fendro.StorageManager", a);
   auto pelun = MakeStub<P::PelunProviderStub>("fendro.provider.PelunProvider", a);
   Ref<P::PelunProviderSpec> spec(new P::PelunProviderSpec());
   // The call takes the out reference as a parameter, so the loop can run the same call three
   // times against one task variable with different preset answers.
   struct Case {
      const char* what;
      std::function<void(Ref<Ovrel::MoRef>&)> call;
   } cases[] = {
      {"registerProvider (declares a provider)", [&](Ref<Ovrel::MoRef>& r) { manager->RegisterProvider(spec.get(), r); }},
      {"unregisterProvider (void)", [&](Ref<Ovrel::MoRef>& r) { manager->UnregisterProvider("p-1", r); }},
      {"resyncZeltaProviders (void)", [&](Ref<Ovrel::MoRef>& r) { manager->ResyncZeltaProviders(nullptr, r); }},
      {"resyncInternalPelunProvider (void)", [&](Ref<Ovrel::MoRef>& r) { manager->ResyncInternalPelunProvider(r); }},
      {"refreshCACertificatesAndCRLs (void)", [&](Ref<Ovrel::MoRef>& r) { manager->RefreshCACertificatesAndCRLs(nullptr, r); }},
      {"sync", [&](Ref<Ovrel::MoRef>& r) { pelun->Sync(Optional<std::string>(), r); }},
      {"disconnect (257)", [&](Ref<Ovrel::MoRef>& r) { pelun->Disconnect(r); }},
      {"promoteReplicationGroup (declares group results)", [&](Ref<Ovrel::MoRef>& r) { pelun->PromoteReplicationGroup(nullptr, r); }},
      {"failoverReplicationGroup (declares group results)", [&](Ref<Ovrel::MoRef>& r) { pelun->FailoverReplicationGroup(nullptr, r); }},
   };
   // Each case runs three times: once answered by a task reference, once answered by nothing, and
   // once answered by a data object of an unrelated class.
   for (auto& c : cases) {
      // The answer is reset on each pass because the end of the loop body leaves it holding a
      // GroupOperationResult.
      adapter->answer = Task("task-7");
      Ref<Ovrel::MoRef> task;
      c.call(task);
      ASSERT_NE(task, nullptr) << c.what;
      EXPECT_EQ(task->GetTypeName(), "fendro.Task") << c.what;
      EXPECT_EQ(task->GetId(), "task-7") << c.what;
      // The adapter records the method object of the latest call; IsTask holds even for the cases
      // whose declared result is void.
      EXPECT_TRUE(adapter->method->IsTask()) << c.what;
      // No value gives a null reference; a value of another class is refused.
      adapter->answer = nullptr;
      // The task variable still holds the reference from the previous call, so getting null here
      // shows that the stub overwrites the out reference instead of leaving it as it was.
      c.call(task);
      EXPECT_EQ(task, nullptr) << c.what;
      adapter->answer = Ref<Ovrel::Any>(new R::GroupOperationResult());
      // Even for promote and failover, which declare group results, the task form narrows the
      // answer to a managed-object reference, so a GroupOperationResult is refused with
      // TypeMismatchException.
      EXPECT_THROW(c.call(task), Kelvo::TypeMismatchException) << c.what;
   }
   adapter->answer = Task("task-8");
   Ovrel::Any* seen = nullptr;
   Ref<Kelvo::System::ScheduledItem> item;
   // The callback form hands back the answer through its third parameter; the scheduled item and
   // the exception pointer are not looked at here.
   manager->RegisterProvider(spec.get(), [&](Kelvo::System::ScheduledItem*, Kelvo::Exception*, Ovrel::Any* r) { seen = r; }, item);
   // Comparing pointers shows that the callback got the very object the adapter answered, not a
   // narrowed copy.
   EXPECT_EQ(seen, adapter->answer.get());
}

TEST_F(FendroStubs, ArgumentsAreBoxedAndResultsNarrowedByKind) {
   RecordingAdapter* a = adapter.get();
   auto pelun = MakeStub<P::PelunProviderStub>("fendro.provider.PelunProvider", a);
   Ref<Ovrel::MoRef> task;
   // An unset optional string is sent as a null argument, not as a boxed empty string.
   pelun->Sync(Optional<std::string>(), task);
   ASSERT_EQ(adapter->args.size(), 1u);
   EXPECT_EQ(adapter->args[0], nullptr);
   pelun->Sync(Optional<std::string>("a1"), task);
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(adapter->args[0].get())->GetValue(), "a1");
   pelun->TestFailoverReplicationGroupStop(nullptr, false, task);
   ASSERT_EQ(adapter->args.size(), 2u);
   // The false flag is boxed as the shared sFalse instance, so a pointer comparison is enough;
   // index 1 holds it because index 0 is the null group array.
   EXPECT_EQ(adapter->args[1].get(), Ovrel::Primitive<bool>::Factory::sFalse);
   pelun->SyncReplicationGroup(nullptr, "pit-1", task);
   // The pit name sits at index 1 behind the null group array, and it replaces the flag recorded
   // by the previous call.
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(adapter->args[1].get())->GetValue(), "pit-1");

   // No answer: replication queries give an empty array, the alarm query null.
   adapter->answer = nullptr;
   // Unlike the managed-object and alarm results, a missing answer for these replication arrays
   // becomes an empty array rather than null.
   Ref<Ovrel::DataArray<R::GroupOperationResult>> groups;
   pelun->QueryReplicationGroup(nullptr, groups);
   ASSERT_NE(groups, nullptr);
   EXPECT_EQ(groups->GetCollectionLength(), 0u);
   Ref<Ovrel::DataArray<R::QueryReplicationPeerResult>> peers;
   pelun->QueryReplicationPeer(nullptr, peers);
   ASSERT_NE(peers, nullptr);
   // The alarm result starts out non-null, so the null after the call shows that the stub clears
   // it when there is no answer.
   Ref<P::AlarmResult> alarms(new P::AlarmResult());
   pelun->QueryActiveAlarm(nullptr, alarms);
   EXPECT_EQ(alarms, nullptr);

   auto manager = MakeStub<Fendro::StorageManagerStub>("fendro.StorageManager", a);
   // Each entry sets the adapter's answer to the given value and expects the call to be refused.
   // The boolean query returns its result directly, with no out reference, so "nothing" has no
   // value it could stand for. The last case shows that array elements are checked by class, not
   // only that the answer is an array.
   ExpectRefused({
      {"required boolean answered by nothing", nullptr,
       [&] { manager->QueryTrelbMigrationCapabilityForPerformance(nullptr, nullptr); }},
      {"required string answered by nothing", nullptr, [&] { manager->QueryProviderUuid("p", "ns"); }},
      {"required string answered by a boolean", Ref<Ovrel::Any>(Ovrel::Primitive<bool>::Get(true)),
       [&] { manager->QueryProviderUuid("p", "ns"); }},
      {"provider description answered by a spec", Ref<Ovrel::Any>(new P::ProviderSpec()),
       [&] { Ref<P::ProviderInfo> r; pelun->QueryProviderInfo(r); }},
      {"group results answered by peer results", Ref<Ovrel::Any>(new Ovrel::DataArray<R::QueryReplicationPeerResult>()),
       [&] { pelun->QueryReplicationGroup(nullptr, groups); }},
   });
   // A derived description narrows to its declared base.
   adapter->answer = Ref<Ovrel::Any>(new P::PelunProviderInfo());
   Ref<P::ProviderInfo> info;
   pelun->QueryProviderInfo(info);
   // The answer is narrowed to the declared ProviderInfo but keeps its dynamic PelunProviderInfo
   // class.
   EXPECT_NE(dynamic_cast<P::PelunProviderInfo*>(info.get()), nullptr);
   // Both provider stubs are provider stubs.
   P::ProviderStub* base = pelun.get();
   // The implicit upcast on the line above is the real check, since it only compiles if
   // PelunProviderStub derives from ProviderStub; the runtime expectation just uses the pointer.
   EXPECT_NE(base, nullptr);
}

// ---- server side ----

Ref<Zun::Vm::Replication::ReplicationGroupId> Group(const std::string& id) {
   // Builds a replication group id from one name, with the fault domain named after the group:
   // "g-1" gives device group "g-1" and fault domain "g-1-fd".
   Ref<Zun::Vm::Replication::ReplicationGroupId> g(new Zun::Vm::Replication::ReplicationGroupId());
   g->faultDomainId = new Zun::Vm::Replication::FaultDomainId(id + "-fd");
   g->deviceGroupId = new Zun::Vm::Replication::DeviceGroupId(id);
   return g;
}

// Root object of the in-process server; it answers fixed references whose type names and ids match
// the other implementations below, and an about record with the optional API version set.
class ServiceInstanceImpl : public Fendro::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   ServiceInstanceImpl() : Ovrel::ManagedObjectImpl("ServiceInstance") {}
   void QueryStorageManager(Ref<Ovrel::MoRef>& r) override { r = new Ovrel::MoRef("fendro.StorageManager", "StorageManager"); }
   void QuerySessionManager(Ref<Ovrel::MoRef>& r) override { r = new Ovrel::MoRef("fendro.auth.SessionManager", "SessionManager"); }
   void QueryAboutInfo(Ref<Fendro::AboutInfo>& r) override {
      r = new Fendro::AboutInfo();
      r->name = "storage monitoring";
      r->pelunApiVersion.SetValue("5.0");
   }
};

// Keeps registered providers; each registration answers a task reference
// whose outcome the task object reports.
class StorageManagerImpl : public Fendro::StorageManager, public Ovrel::ManagedObjectImpl {
public:
   StorageManagerImpl() : Ovrel::ManagedObjectImpl("StorageManager") {}
   // Every call is logged before any fault is thrown, so refused registrations and unregistrations
   // appear in the log too.
   std::vector<std::string> calls;
   // Names of the registered providers in registration order; unregistering removes only the last
   // one, so the list acts as a stack.
   std::vector<std::string> providers;
   void RegisterProvider(P::ProviderSpec* spec, Ref<Ovrel::MoRef>& task) override {
      // Only a PelunProviderSpec adds "@" and its url to the log line; a plain ProviderSpec logs
      // its name alone.
      auto* pelunSpec = dynamic_cast<P::PelunProviderSpec*>(spec);
      calls.push_back("Register:" + spec->name + (pelunSpec ? "@" + pelunSpec->url : ""));
      // Duplicates are found by name: a second "array-provider" is logged and then faults with
      // AlreadyExists, leaving the list unchanged.
      for (const auto& p : providers)
         if (p == spec->name) Ref<Zun::Fault::AlreadyExists>(new Zun::Fault::AlreadyExists())->Throw();
      providers.push_back(spec->name);
      task = new Ovrel::MoRef("fendro.Task", "register-" + spec->name);
   }
   void UnregisterProvider(const std::string& id, Ref<Ovrel::MoRef>& task) override {
      calls.push_back("Unregister:" + id);
      // Only the most recently registered name can be removed. An empty list or any other name
      // faults with NotFound, and the fault comes after the log line.
      if (providers.empty() || providers.back() != id) Ref<Zun::Fault::NotFound>(new Zun::Fault::NotFound())->Throw();
      providers.pop_back();
      task = new Ovrel::MoRef("fendro.Task", "unregister-" + id);
   }
   void QueryProvider(Ref<Ovrel::DataArray<Ovrel::MoRef>>& r) override {
      // With no providers the out reference is left unset; over the round trip the caller still
      // gets an empty array, as the length-0 check after unregistering shows.
      if (providers.empty()) return;
      r = new Ovrel::DataArray<Ovrel::MoRef>();
      for (const auto& p : providers) r->Append(new Ovrel::MoRef("fendro.provider.PelunProvider", p));
   }
   void QueryAllProvidersWithInfos(Ref<Ovrel::DataArray<Fendro::ProviderWithProviderInfo>>&) override {
      // Always faults, with maxBatchSize set, so the test can see a fault's fields carried back to
      // the caller.
      Ref<Fendro::Fault::TooMany> f(new Fendro::Fault::TooMany());
      f->maxBatchSize.SetValue(512);
      f->Throw();
   }
   void QueryArray(Ovrel::Array<std::string>* ids, Ref<Ovrel::DataArray<Fendro::Storage::StorageArray>>& r) override {
      r = new Ovrel::DataArray<Fendro::Storage::StorageArray>();
      // A null id list gives an empty result array; otherwise there is one storage array per id,
      // each with the id as its uuid and a single block interface.
      for (size_t i = 0; ids && i < ids->GetCollectionLength(); ++i) {
         auto* array = new Fendro::Storage::StorageArray();
         array->uuid = ids->Get(i);
         // The enum constant arrives at the client as the string "iscsi".
         array->GetSupportedBlockInterface()->Append(Fendro::Storage::StorageArray::BLOCKDEVICEINTERFACE_ISCSI);
         r->Append(array);
      }
   }
   // The empty overrides below leave their out references unset and return nothing; the tests
   // never call them.
   void QueryProcessorAssociatedWithArray(const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StorageProcessor>>&) override {}
   void QueryPortAssociatedWithArray(const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StoragePort>>& r) override {
      r = new Ovrel::DataArray<Fendro::Storage::StoragePort>();
      // A derived FcStoragePort is placed in a StoragePort array so the round trip can show that
      // the element keeps its subclass and its own fields.
      auto* fc = new Fendro::Storage::FcStoragePort();
      fc->uuid = "port-1";
      fc->nodeWwn = "20:00";
      r->Append(fc);
   }
   void QueryPortAssociatedWithLun(const std::string&, const std::string&, Ref<Fendro::Storage::StoragePort>&) override {}
   void QueryLunAssociatedWithPort(const std::string&, const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StorageLun>>&) override {}
   void QueryArrayAssociatedWithLun(const std::string&, Ref<Fendro::Storage::StorageArray>&) override {}
   void QueryPortAssociatedWithProcessor(const std::string&, const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StoragePort>>&) override {}
   void QueryLunAssociatedWithArray(const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StorageLun>>&) override {}
   void QueryFileSystemAssociatedWithArray(const std::string&, Ref<Ovrel::DataArray<Fendro::Storage::StorageFileSystem>>&) override {}
   void QueryDatastoreCapability(Ovrel::MoRef*, Ref<Fendro::Storage::StorageCapability>&) override {}
   void QueryHostAssociatedWithLun(const std::string&, const std::string&, Ref<Ovrel::DataArray<Ovrel::MoRef>>&) override {}
   void QueryYarfinDatastoreAssociatedWithLun(const std::string&, const std::string&, Ref<Ovrel::MoRef>&) override {}
   void QueryNfsDatastoreAssociatedWithFileSystem(const std::string&, const std::string&, Ref<Ovrel::MoRef>&) override {}
   bool QueryTrelbMigrationCapabilityForPerformance(Ovrel::MoRef* src, Ovrel::MoRef* dst) override {
      // True only when both references are given and their ids differ: ds-1 against ds-2 gives
      // true, ds-1 against itself gives false.
      return src && dst && src->GetId() != dst->GetId();
   }
   void QueryTrelbMigrationCapabilityForPerformanceEx(Ovrel::DataArray<Ovrel::MoRef>*,
                                                      Ref<Fendro::Storage::TrelbMigrationCapabilityResult>&) override {}
   void QueryTrelbMigrationCapability(Ovrel::DataArray<Ovrel::MoRef>*, Ref<Fendro::Storage::TrelbMigrationCapabilityResultEx>&) override {}
   void QueryStorageContainer(Fendro::Storage::StorageContainerSpec*, Ref<Fendro::Storage::StorageContainerResult>&) override {}
   // Joins the namespace and the id: ("p", "ns") gives "ns/p".
   std::string QueryProviderUuid(const std::string& id, const std::string& ns) override { return ns + "/" + id; }
   void ResyncZeltaProviders(Fendro::ResyncSpec*, Ref<Ovrel::MoRef>& task) override { task = new Ovrel::MoRef("fendro.Task", "resync"); }
   void ResyncInternalPelunProvider(Ref<Ovrel::MoRef>&) override {
      Ref<Fendro::Fault::InternalPelunProviderResyncFailed> f(new Fendro::Fault::InternalPelunProviderResyncFailed());
      // The fault carries a list of provider urls; the test catches it by its FendroFault base
      // class.
      f->GetProviderUrl()->Append("https://p");
      f->Throw();
   }
   void PrepareForBindingChange(Fendro::Storage::OmbrilRebindSpec*, const std::string&,
                                Ref<Ovrel::DataArray<Fendro::Storage::BatchReturnStatus>>&) override {}
   void CancelBindingChange(Fendro::Storage::OmbrilRebindSpec*, Ref<Ovrel::DataArray<Fendro::Storage::BatchReturnStatus>>&) override {}
   void BindingChangeComplete(Fendro::Storage::OmbrilRebindSpec*, Ref<Ovrel::DataArray<Fendro::Storage::BatchReturnStatus>>&) override {}
   void QueryAssociatedBackingStoragePool(const Optional<std::string>& id, const Optional<std::string>& type,
                                          Ref<Ovrel::DataArray<Fendro::Storage::BackingStoragePool>>&) override {
      // Unset optionals are logged as "-": ("e-1", unset) logs "Pools:e-1/-".
      calls.push_back("Pools:" + (id.IsSet() ? id.GetValue() : std::string("-")) + "/" + (type.IsSet() ? type.GetValue() : "-"));
   }
   void QueryDatastoreBackingPoolMapping(Ovrel::DataArray<Ovrel::MoRef>*,
                                         Ref<Ovrel::DataArray<Fendro::Storage::DatastoreBackingPoolMapping>>&) override {}
   void RefreshCACertificatesAndCRLs(Ovrel::Array<std::string>*, Ref<Ovrel::MoRef>&) override {}
   void QueryFaultDomain(Fendro::FaultDomainFilter*, Ref<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>>& r) override {
      r = new Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>();
      // The array mixes a derived FaultDomainInfo with a plain FaultDomainId, to show that each
      // element keeps its own class.
      auto* info = new R::FaultDomainInfo();
      info->id = "fd-1";
      info->name.SetValue("primary");
      r->Append(info);
      r->Append(new Zun::Vm::Replication::FaultDomainId("fd-2"));
   }
   void QueryReplicationGroupInfo(Fendro::ReplicationGroupFilter* filter,
                                  Ref<Ovrel::DataArray<R::GroupOperationResult>>& r) override {
      r = new Ovrel::DataArray<R::GroupOperationResult>();
      // A null filter gives an empty array.
      if (!filter) return;
      auto* groups = filter->GetGroupId();
      for (size_t i = 0; i < groups->GetCollectionLength(); ++i) {
         // Odd positions give an error result with one PeerNotReachable fault, and even positions
         // give a success result: groups g-0, g-1, g-2 yield success, error, success.
         if (i % 2) {
            auto* error = new R::GroupErrorResult();
            error->groupId = groups->Get(i);
            error->GetError()->Append(new Fendro::Fault::Replication::PeerNotReachable());
            r->Append(error);
         } else {
            auto* ok = new R::QueryReplicationGroupSuccessResult();
            ok->groupId = groups->Get(i);
            auto* source = new R::SourceGroupInfo();
            // The success result and its source info both point at the same group id taken from
            // the filter.
            source->groupId = groups->Get(i);
            source->state = R::REPLICATIONSTATE_SOURCE;
            ok->rgInfo = source;
            r->Append(ok);
         }
      }
   }
};

// Server task whose answers come from info, which the test must set before the first call because
// QueryResult and QueryInfo read it.
class TaskImpl : public Fendro::Task, public Ovrel::ManagedObjectImpl {
public:
   explicit TaskImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   Ref<Fendro::TaskInfo> info;
   // Counts every Cancel, including the ones refused with InvalidState, since the count goes up
   // before the state check.
   int cancels = 0;
   void QueryResult(Ref<Ovrel::Any>& r) override { r = info->result; }
   void QueryInfo(Ref<Fendro::TaskInfo>& r) override { r = info; }
   void Cancel() override {
      ++cancels;
      // A task in the success state cannot be cancelled; any other state returns normally.
      if (info->state == Fendro::TaskInfo::STATE_SUCCESS) Ref<Zun::Fault::InvalidState>(new Zun::Fault::InvalidState())->Throw();
   }
};

class PelunProviderImpl : public P::PelunProvider, public Ovrel::ManagedObjectImpl {
public:
   PelunProviderImpl() : Ovrel::ManagedObjectImpl("provider-1") {}
   std::vector<std::string> calls;
   // The result is a PelunProviderInfo sent through a ProviderInfo reference.
   // needsExplicitActivation is set explicitly to false, so it reads as set even though its value
   // is false; retainPelunProviderCertificate is never set.
   void QueryProviderInfo(Ref<P::ProviderInfo>& r) override {
      auto* info = new P::PelunProviderInfo();
      info->uid = "provider-1";
      info->url = "https://provider";
      info->needsExplicitActivation.SetValue(false);
      r = info;
   }
   void Sync(const Optional<std::string>& arrayId, Ref<Ovrel::MoRef>& task) override {
      // An unset array id is logged as "all".
      calls.push_back("Sync:" + (arrayId.IsSet() ? arrayId.GetValue() : std::string("all")));
      task = new Ovrel::MoRef("fendro.Task", "sync");
   }
   void RefreshCertificate(Ref<Ovrel::MoRef>&) override {}
   void RevokeCertificate(Ref<Ovrel::MoRef>&) override {}
   void Reconnect(Ref<Ovrel::MoRef>&) override {
      // Faults with a certificate field; the test catches it through the ProviderRegistrationFault
      // exception class.
      Ref<Fendro::Fault::InvalidCertificate> f(new Fendro::Fault::InvalidCertificate());
      f->certificate = "pem";
      f->Throw();
   }
   void Disconnect(Ref<Ovrel::MoRef>& task) override { task = new Ovrel::MoRef("fendro.Task", "disconnect"); }
   void QueryReplicationPeer(Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>* domains,
                             Ref<Ovrel::DataArray<R::QueryReplicationPeerResult>>& r) override {
      r = new Ovrel::DataArray<R::QueryReplicationPeerResult>();
      // One peer result per given domain, each with the same single target domain "remote"; a null
      // list gives an empty array.
      for (size_t i = 0; domains && i < domains->GetCollectionLength(); ++i) {
         auto* peer = new R::QueryReplicationPeerResult();
         peer->sourceDomain = domains->Get(i);
         peer->GetTargetDomain()->Append(new Zun::Vm::Replication::FaultDomainId("remote"));
         r->Append(peer);
      }
   }
   void QueryReplicationGroup(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*,
                              Ref<Ovrel::DataArray<R::GroupOperationResult>>&) override {}
   void QueryPointInTimeReplica(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*, R::QueryPointInTimeReplicaParam* param,
                                Ref<Ovrel::DataArray<R::GroupOperationResult>>& r) override {
      r = new Ovrel::DataArray<R::GroupOperationResult>();
      auto* summary = new R::QueryPointInTimeReplicaSummaryResult();
      auto* interval = new R::QueryPointInTimeReplicaSummaryResult::ReplicaIntervalQueryResult();
      // The interval number comes from the nested query parameter when it is present and set,
      // otherwise it is -1: a number of 3 gives 3, a null param gives -1.
      interval->number = param && param->replicaTimeQueryParam && param->replicaTimeQueryParam->number.IsSet()
                            ? param->replicaTimeQueryParam->number.GetValue()
                            : -1;
      summary->GetIntervalResults()->Append(interval);
      r->Append(summary);
   }
   void TestFailoverReplicationGroupStart(R::TestFailoverParam* param, Ref<Ovrel::MoRef>& task) override {
      calls.push_back(std::string("TestFailover:") + (param->checkOnly ? "check" : "run"));
      task = new Ovrel::MoRef("fendro.Task", "test-failover");
   }
   void TestFailoverReplicationGroupStop(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*, bool force,
                                         Ref<Ovrel::MoRef>&) override {
      // Logs the force flag before it always faults, so the log shows that dispatch reached the
      // implementation.
      calls.push_back(std::string("Stop:") + (force ? "force" : "gentle"));
      Ref<Fendro::Fault::NotSupportedByProvider>(new Fendro::Fault::NotSupportedByProvider())->Throw();
   }
   void PromoteReplicationGroup(R::PromoteParam* param, Ref<Ovrel::MoRef>& task) override {
      // A null param counts as 0 groups; one appended group logs "Promote:1".
      size_t groups = param ? param->GetReplicationGroupsToPromote()->GetCollectionLength() : 0;
      calls.push_back("Promote:" + std::to_string(groups));
      task = new Ovrel::MoRef("fendro.Task", "promote");
   }
   void SyncReplicationGroup(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*, const std::string& pitName,
                             Ref<Ovrel::MoRef>& task) override {
      calls.push_back("SyncGroup:" + pitName);
      task = new Ovrel::MoRef("fendro.Task", "sync-group");
   }
   void PrepareFailoverReplicationGroup(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*, Ref<Ovrel::MoRef>&) override {}
   void FailoverReplicationGroup(R::FailoverParam*, Ref<Ovrel::MoRef>&) override {}
   void ReverseReplicateGroup(Ovrel::DataArray<Zun::Vm::Replication::ReplicationGroupId>*, Ref<Ovrel::MoRef>&) override {}
   void QueryActiveAlarm(P::AlarmFilter* filter, Ref<P::AlarmResult>& r) override {
      r = new P::AlarmResult();
      auto* alarm = new Fendro::Storage::StorageAlarm();
      alarm->alarmId = 42;
      // The status comes from the filter when it is set, otherwise "none"; the alarm id is always
      // 42.
      alarm->status = filter && filter->alarmStatus.IsSet() ? filter->alarmStatus.GetValue() : "none";
      r->GetStorageAlarm()->Append(alarm);
   }
};

class SessionManagerImpl : public Fendro::Auth::SessionManager, public Ovrel::ManagedObjectImpl {
public:
   SessionManagerImpl() : Ovrel::ManagedObjectImpl("SessionManager") {}
   std::vector<std::string> calls;
   void LoginByToken(const std::string& token) override {
      calls.push_back("Login");
      // The call is logged before an empty token is refused, so a refused login still appears in
      // the log.
      if (token.empty()) Ref<Fendro::Fault::InvalidLogin>(new Fendro::Fault::InvalidLogin())->Throw();
   }
   void Logout() override { calls.push_back("Logout"); }
};

// In-process round trip; Serve from the base class returns a client stub for a server object.
class FendroRoundTrip : public TypeLibraryTest::InProcessRoundTrip<> {
protected:
   // Calls the interface's dispatcher directly with an index and arguments.
   template <class I>
   static void Dispatch(Ovrel::ManagedObjectImpl* impl, int index, Args args) {
      // The result slot starts non-null and is thrown away afterwards; callers only check what
      // Invoke throws.
      Ref<Ovrel::Any> result(new Ovrel::Primitive<int32_t>(1));
      Ovrel::GetMoType<I>()->Invoke(impl, index, args, result);
   }
};

TEST_F(FendroRoundTrip, ServiceInstanceAndStorageManager) {
   Ref<ServiceInstanceImpl> root(new ServiceInstanceImpl());
   auto rootStub = Serve<Fendro::ServiceInstance>(root.get());
   Ref<Ovrel::MoRef> managerRef;
   // The root hands out references only; the manager served below is a separate server object.
   rootStub->QueryStorageManager(managerRef);
   EXPECT_EQ(managerRef->GetTypeName(), "fendro.StorageManager");
   Ref<Ovrel::MoRef> sessions;
   rootStub->QuerySessionManager(sessions);
   EXPECT_EQ(sessions->GetTypeName(), "fendro.auth.SessionManager");
   Ref<Fendro::AboutInfo> about;
   rootStub->QueryAboutInfo(about);
   // The optional API version set by the implementation arrives as set, with its value.
   EXPECT_EQ(about->pelunApiVersion.GetValue(), "5.0");

   Ref<StorageManagerImpl> impl(new StorageManagerImpl());
   auto stub = Serve<Fendro::StorageManager>(impl.get());
   Ref<P::PelunProviderSpec> spec(new P::PelunProviderSpec());
   spec->name = "array-provider";
   spec->url = "https://provider";
   spec->password = "secret";
   Ref<Ovrel::MoRef> task;
   stub->RegisterProvider(spec.get(), task);
   EXPECT_EQ(task->GetId(), "register-array-provider");
   // A second registration with the same name arrives as the AlreadyExists exception class.
   EXPECT_THROW(stub->RegisterProvider(spec.get(), task), Zun::Fault::AlreadyExists::Exception);
   Ref<Ovrel::DataArray<Ovrel::MoRef>> providers;
   stub->QueryProvider(providers);
   ASSERT_EQ(providers->GetCollectionLength(), 1u);
   EXPECT_EQ(providers->Get(0)->GetId(), "array-provider");
   // "other" is not the last registered name, so NotFound comes back and the provider list is
   // unchanged.
   EXPECT_THROW(stub->UnregisterProvider("other", task), Zun::Fault::NotFound::Exception);
   stub->UnregisterProvider("array-provider", task);
   EXPECT_EQ(task->GetId(), "unregister-array-provider");
   // The implementation leaves the result unset when no provider is left, and the client sees an
   // empty array.
   stub->QueryProvider(providers);
   EXPECT_EQ(providers->GetCollectionLength(), 0u);
   // The log keeps the refused calls as well: the duplicate registration and the unknown
   // unregistration.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Register:array-provider@https://provider",
                                                    "Register:array-provider@https://provider", "Unregister:other",
                                                    "Unregister:array-provider"}));

   try {
      Ref<Ovrel::DataArray<Fendro::ProviderWithProviderInfo>> infos;
      stub->QueryAllProvidersWithInfos(infos);
      ADD_FAILURE() << "no fault";
   } catch (Fendro::Fault::TooMany::Exception& e) {
      // The fault's maxBatchSize of 512 survives the trip and is read after casting the carried
      // fault to its own class.
      EXPECT_EQ(static_cast<Fendro::Fault::TooMany*>(e.GetFault())->maxBatchSize.GetValue(), 512);
   }
   // The resync fault is caught through the FendroFault base exception class.
   EXPECT_THROW(stub->ResyncInternalPelunProvider(task), Fendro::Fault::FendroFault::Exception);
   EXPECT_EQ(stub->QueryProviderUuid("p", "ns"), "ns/p");
   Ref<Ovrel::MoRef> a(new Ovrel::MoRef("zun.Datastore", "ds-1")), b(new Ovrel::MoRef("zun.Datastore", "ds-2"));
   EXPECT_TRUE(stub->QueryTrelbMigrationCapabilityForPerformance(a.get(), b.get()));
   EXPECT_FALSE(stub->QueryTrelbMigrationCapabilityForPerformance(a.get(), a.get()));
   Ref<Ovrel::DataArray<Fendro::Storage::BackingStoragePool>> pools;
   // Only the first optional is set, so the implementation logs "-" for the second.
   stub->QueryAssociatedBackingStoragePool(Optional<std::string>("e-1"), Optional<std::string>(), pools);
   EXPECT_EQ(impl->calls.back(), "Pools:e-1/-");

   Ref<Ovrel::Array<std::string>> ids(new Ovrel::Array<std::string>());
   ids->Append("array-1");
   Ref<Ovrel::DataArray<Fendro::Storage::StorageArray>> arrays;
   stub->QueryArray(ids.get(), arrays);
   ASSERT_EQ(arrays->GetCollectionLength(), 1u);
   // The block interface enum constant arrives as the string "iscsi".
   EXPECT_EQ(arrays->Get(0)->GetSupportedBlockInterface()->Get(0), "iscsi");
   Ref<Ovrel::DataArray<Fendro::Storage::StoragePort>> ports;
   stub->QueryPortAssociatedWithArray("array-1", ports);
   // The element keeps its FcStoragePort class inside an array declared as StoragePort, together
   // with its nodeWwn field.
   auto* fc = dynamic_cast<Fendro::Storage::FcStoragePort*>(ports->Get(0));
   ASSERT_NE(fc, nullptr);
   EXPECT_EQ(fc->nodeWwn, "20:00");
   // Fault domains: an element may be the storage type derived from the id.
   Ref<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>> domains;
   stub->QueryFaultDomain(nullptr, domains);
   ASSERT_EQ(domains->GetCollectionLength(), 2u);
   auto* info = dynamic_cast<R::FaultDomainInfo*>(domains->Get(0));
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->id, "fd-1");
   EXPECT_EQ(info->name.GetValue(), "primary");
   // The second element stays a plain FaultDomainId and is not turned into the derived class.
   EXPECT_EQ(dynamic_cast<R::FaultDomainInfo*>(domains->Get(1)), nullptr);
}

TEST_F(FendroRoundTrip, ReplicationGroupResultsKeepTheirClasses) {
   Ref<StorageManagerImpl> impl(new StorageManagerImpl());
   auto stub = Serve<Fendro::StorageManager>(impl.get());
   Ref<Fendro::ReplicationGroupFilter> filter(new Fendro::ReplicationGroupFilter());
   // Three groups give success, error, success, following the even and odd rule in
   // QueryReplicationGroupInfo.
   for (const char* g : {"g-0", "g-1", "g-2"}) filter->GetGroupId()->Append(Group(g).get());
   Ref<Ovrel::DataArray<R::GroupOperationResult>> results;
   stub->QueryReplicationGroupInfo(filter.get(), results);
   ASSERT_EQ(results->GetCollectionLength(), 3u);
   auto* ok = dynamic_cast<R::QueryReplicationGroupSuccessResult*>(results->Get(0));
   ASSERT_NE(ok, nullptr);
   auto* source = dynamic_cast<R::SourceGroupInfo*>(ok->rgInfo.get());
   ASSERT_NE(source, nullptr);
   // REPLICATIONSTATE_SOURCE arrives as the string "SOURCE".
   EXPECT_EQ(source->state, "SOURCE");
   auto* error = dynamic_cast<R::GroupErrorResult*>(results->Get(1));
   ASSERT_NE(error, nullptr);
   // The error result's group id is the one built by Group, so its device group id is "g-1".
   EXPECT_EQ(error->groupId->deviceGroupId->id, "g-1");
   EXPECT_NE(dynamic_cast<Fendro::Fault::Replication::PeerNotReachable*>(error->GetError()->Get(0)), nullptr);
   // An exact type comparison, stronger than the dynamic_cast above: the element is a
   // GroupErrorResult itself, not some further subclass.
   EXPECT_EQ(results->Get(1)->_GetType(), Ovrel::GetDoType<R::GroupErrorResult>());
   // A filter of another class is refused before the implementation runs.
   EXPECT_THROW(Dispatch<Fendro::StorageManager>(impl.get(), 31, Args{Ref<Ovrel::Any>(new Fendro::FaultDomainFilter())}),
                Kelvo::TypeMismatchException);
}

TEST_F(FendroRoundTrip, TaskReportsTheOutcomeOfARegistration) {
   Ref<TaskImpl> impl(new TaskImpl("register-p"));
   impl->info = new Fendro::TaskInfo();
   impl->info->key = "register-p";
   // The task info points back at the task's own reference, as a registration outcome would.
   impl->info->task = impl->_GetRef();
   impl->info->state = Fendro::TaskInfo::STATE_SUCCESS;
   // The result is the registered provider's reference, which the client reads back both inside
   // the info and through QueryResult.
   impl->info->result = new Ovrel::MoRef("fendro.provider.PelunProvider", "p");
   auto stub = Serve<Fendro::Task>(impl.get());
   Ref<Fendro::TaskInfo> info;
   stub->QueryInfo(info);
   // STATE_SUCCESS arrives as "success", and the enum type gives that value the number 2.
   EXPECT_EQ(info->state, "success");
   EXPECT_EQ(Ovrel::GetEnumType<Fendro::TaskInfo::State>()->GetValue(info->state), 2);
   auto* provider = dynamic_cast<Ovrel::MoRef*>(info->result.get());
   ASSERT_NE(provider, nullptr);
   EXPECT_EQ(provider->GetTypeName(), "fendro.provider.PelunProvider");
   Ref<Ovrel::Any> result;
   stub->QueryResult(result);
   EXPECT_EQ(static_cast<Ovrel::MoRef*>(result.get())->GetId(), "p");
   // A successful task refuses Cancel; after the state is switched to running, Cancel succeeds,
   // and the counter shows both calls reached the implementation.
   EXPECT_THROW(stub->Cancel(), Zun::Fault::InvalidState::Exception);
   impl->info->state = Fendro::TaskInfo::STATE_RUNNING;
   stub->Cancel();
   EXPECT_EQ(impl->cancels, 2);
}

TEST_F(FendroRoundTrip, ProviderServesReplicationAndAlarms) {
   Ref<PelunProviderImpl> impl(new PelunProviderImpl());
   auto stub = Serve<P::PelunProvider>(impl.get());
   Ref<P::ProviderInfo> info;
   stub->QueryProviderInfo(info);
   auto* pelun = dynamic_cast<P::PelunProviderInfo*>(info.get());
   ASSERT_NE(pelun, nullptr);
   EXPECT_FALSE(pelun->needsExplicitActivation.GetValue());
   // needsExplicitActivation reads as set though its value is false, while
   // retainPelunProviderCertificate stays unset after the trip.
   EXPECT_TRUE(pelun->needsExplicitActivation.IsSet());
   EXPECT_FALSE(pelun->retainPelunProviderCertificate.IsSet());

   Ref<Ovrel::MoRef> task;
   stub->Sync(Optional<std::string>(), task);
   // Only the last task reference is checked; both Sync calls show up in the log as "Sync:all" and
   // "Sync:a1".
   stub->Sync(Optional<std::string>("a1"), task);
   EXPECT_EQ(task->GetId(), "sync");
   stub->SyncReplicationGroup(nullptr, "pit", task);
   EXPECT_EQ(task->GetId(), "sync-group");
   Ref<R::TestFailoverParam> test(new R::TestFailoverParam());
   test->checkOnly = true;
   stub->TestFailoverReplicationGroupStart(test.get(), task);
   // The stop call faults, yet "Stop:force" is in the log because the implementation writes it
   // before throwing.
   EXPECT_THROW(stub->TestFailoverReplicationGroupStop(nullptr, true, task), Fendro::Fault::NotSupportedByProvider::Exception);
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Sync:all", "Sync:a1", "SyncGroup:pit", "TestFailover:check", "Stop:force"}));
   try {
      stub->Reconnect(task);
      ADD_FAILURE() << "no fault";
   } catch (Fendro::Fault::ProviderRegistrationFault::Exception& e) {
      EXPECT_EQ(static_cast<Fendro::Fault::InvalidCertificate*>(e.GetFault())->certificate, "pem");
   }
   // A failover parameter is not a test-failover parameter.
   EXPECT_THROW(Dispatch<P::PelunProvider>(impl.get(), 8, Args{Ref<Ovrel::Any>(new R::FailoverParam())}),
                Kelvo::TypeMismatchException);

   Ref<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>> domains(new Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>());
   domains->Append(new Zun::Vm::Replication::FaultDomainId("local"));
   Ref<Ovrel::DataArray<R::QueryReplicationPeerResult>> peers;
   // One domain in gives one peer out, with the single target "remote".
   stub->QueryReplicationPeer(domains.get(), peers);
   ASSERT_EQ(peers->GetCollectionLength(), 1u);
   EXPECT_EQ(peers->Get(0)->GetTargetDomain()->Get(0)->id, "remote");

   Ref<R::QueryPointInTimeReplicaParam> param(new R::QueryPointInTimeReplicaParam());
   param->replicaTimeQueryParam = new R::QueryPointInTimeReplicaParam::ReplicaQueryIntervalParam();
   param->replicaTimeQueryParam->number.SetValue(3);
   Ref<Ovrel::DataArray<R::GroupOperationResult>> replicas;
   // The number 3 set in the nested interval parameter comes back as the interval result's number.
   stub->QueryPointInTimeReplica(nullptr, param.get(), replicas);
   auto* summary = dynamic_cast<R::QueryPointInTimeReplicaSummaryResult*>(replicas->Get(0));
   ASSERT_NE(summary, nullptr);
   EXPECT_EQ(summary->GetIntervalResults()->Get(0)->number, 3);

   Ref<P::AlarmFilter> filter(new P::AlarmFilter());
   filter->alarmStatus.SetValue(Fendro::Storage::ALARMSTATUS_RED);
   Ref<P::AlarmResult> alarms;
   stub->QueryActiveAlarm(filter.get(), alarms);
   ASSERT_EQ(alarms->GetStorageAlarm()->GetCollectionLength(), 1u);
   // ALARMSTATUS_RED arrives as the string "Red", read through the filter's optional status.
   EXPECT_EQ(alarms->GetStorageAlarm()->Get(0)->status, "Red");
   EXPECT_EQ(alarms->GetStorageAlarm()->Get(0)->alarmId, 42);

   // Indexes past the methods are refused instead of running one of them.
   impl->calls.clear();
   EXPECT_THROW(Dispatch<P::Provider>(impl.get(), 3, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   // Index 15 (queryActiveAlarm) is valid, so 16 is the first index past the PelunProvider
   // methods; -1 is refused too.
   EXPECT_THROW(Dispatch<P::PelunProvider>(impl.get(), 16, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Dispatch<P::PelunProvider>(impl.get(), -1, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   // The required pit name and force flag must be present.
   EXPECT_THROW(Dispatch<P::PelunProvider>(impl.get(), 11, Args{nullptr, nullptr}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Dispatch<P::PelunProvider>(impl.get(), 9, Args{nullptr, nullptr}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_TRUE(impl->calls.empty());
}

TEST_F(FendroRoundTrip, SessionManagerLogsInAndRejectsForeignIndexes) {
   Ref<SessionManagerImpl> impl(new SessionManagerImpl());
   auto stub = Serve<Fendro::Auth::SessionManager>(impl.get());
   stub->LoginByToken("<token/>");
   stub->Logout();
   // An empty token is refused with InvalidLogin after the call is logged, which is why the log
   // ends with a second "Login".
   EXPECT_THROW(stub->LoginByToken(""), Fendro::Fault::InvalidLogin::Exception);
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Login", "Logout", "Login"}));
   impl->calls.clear();
   // Index 1 is logout, so 2 is already past the session manager's methods; 5 and -1 are refused
   // as well.
   for (int index : {2, 5, -1})
      EXPECT_THROW(Dispatch<Fendro::Auth::SessionManager>(impl.get(), index, Args{}), Ovrel::Fault::InvalidArgument::Exception)
         << index;
   // At index 0, login, a missing token gives InvalidArgument, while a token of the wrong class
   // gives TypeMismatchException; the two kinds of refusal are told apart.
   EXPECT_THROW(Dispatch<Fendro::Auth::SessionManager>(impl.get(), 0, Args{nullptr}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Dispatch<Fendro::Auth::SessionManager>(impl.get(), 0, Args{Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(1))}),
                Kelvo::TypeMismatchException);
   EXPECT_TRUE(impl->calls.empty());
}

// ---- over SOAP ----

class FendroSoapRoundTrip : public TypeLibraryTest::SoapRoundTrip<> {};

// A task method of each shape (declaring a managed object, an array, nothing)
// answers, through the SOAP server and client, the task the implementation
// started.
TEST_F(FendroSoapRoundTrip, TaskMethodsAnswerTheirTask) {
   Ref<StorageManagerImpl> manager(new StorageManagerImpl());
   auto managerStub = Serve<Fendro::StorageManager>(manager.get());
   Ref<PelunProviderImpl> provider(new PelunProviderImpl());
   auto providerStub = Serve<P::PelunProvider>(provider.get());
   // Both stubs must exist before the cases run, since every case calls through one of them.
   ASSERT_TRUE(managerStub && providerStub);
   Ref<P::PelunProviderSpec> spec(new P::PelunProviderSpec());
   spec->name = "array-provider";
   spec->url = "https://provider";
   Ref<R::PromoteParam> promote(new R::PromoteParam());
   // One group to promote, so the provider logs "Promote:1".
   promote->GetReplicationGroupsToPromote()->Append(Group("g-1").get());
   struct Case {
      const char* what;
      std::function<void(Ref<Ovrel::MoRef>&)> call;
      const char* task;
   } cases[] = {
      {"registerProvider (declares a provider)",
       [&](Ref<Ovrel::MoRef>& r) { managerStub->RegisterProvider(spec.get(), r); }, "register-array-provider"},
      {"promoteReplicationGroup (declares group results)",
       [&](Ref<Ovrel::MoRef>& r) { providerStub->PromoteReplicationGroup(promote.get(), r); }, "promote"},
      {"sync (void)", [&](Ref<Ovrel::MoRef>& r) { providerStub->Sync(Optional<std::string>("a1"), r); }, "sync"},
      {"unregisterProvider (void)", [&](Ref<Ovrel::MoRef>& r) { managerStub->UnregisterProvider("array-provider", r); },
       "unregister-array-provider"},
   };
   for (auto& c : cases) {
      Ref<Ovrel::MoRef> task;
      c.call(task);
      ASSERT_NE(task, nullptr) << c.what;
      EXPECT_EQ(task->GetTypeName(), "fendro.Task") << c.what;
      EXPECT_EQ(task->GetId(), c.task) << c.what;
   }
   // Each manager call is logged once, which shows the SOAP path reached the implementation a
   // single time per call.
   EXPECT_EQ(manager->calls, (std::vector<std::string>{"Register:array-provider@https://provider",
                                                       "Unregister:array-provider"}));
   EXPECT_EQ(provider->calls, (std::vector<std::string>{"Promote:1", "Sync:a1"}));
   // A task method's faults still arrive as their own class.
   Ref<Ovrel::MoRef> task;
   // Every provider is unregistered by now, so the empty-list branch throws NotFound, and it
   // arrives as its own exception class.
   EXPECT_THROW(managerStub->UnregisterProvider("other", task), Zun::Fault::NotFound::Exception);
}

}  // namespace
