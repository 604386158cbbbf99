// Storage-monitoring data objects beyond the generic pattern: device
// identifiers and their bases, replication-group results, optional members,
// comparison and difference order across module and library boundaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Fendro/Types.h"
#include "TypeLibraryTest.h"
#include "Zun/Types.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using Ovrel::Any;
using TypeLibraryTest::Diff;
using TypeLibraryTest::FindProperty;
using TypeLibraryTest::IsSet;
using TypeLibraryTest::SetProperty;
namespace R = Fendro::Storage::Replication;
namespace P = Fendro::Provider;

// An empty fixture. Every test here takes its setup and teardown unchanged from
// TypeLibraryTest::Registered.
class FendroData : public TypeLibraryTest::Registered {};

// Builds a replication group id whose fault-domain id is the argument with "-fd" appended and
// whose device-group id is the argument itself. For example, Group("g-1") gives "g-1-fd" and
// "g-1". Group("g-1") and Group("g-2") therefore differ in both leaves, and a diff between them
// reports two paths.
Ref<Zun::Vm::Replication::ReplicationGroupId> Group(const std::string& id) {
   Ref<Zun::Vm::Replication::ReplicationGroupId> g(new Zun::Vm::Replication::ReplicationGroupId());
   g->faultDomainId = new Zun::Vm::Replication::FaultDomainId(id + "-fd");
   g->deviceGroupId = new Zun::Vm::Replication::DeviceGroupId(id);
   return g;
}

// Every device-identifier kind is a DeviceId (through VirtualMachineId where
// it names a virtual machine); replica ids are not.
TEST_F(FendroData, DeviceIdentifiersDeriveFromTheirBases) {
   // Both bases are looked up once and tested with IsA against each case. vmId is also listed as a
   // case with vm true, so IsA must hold for a type against itself.
   auto* deviceId = Ovrel::GetDoType<R::DeviceId>();
   auto* vmId = Ovrel::GetDoType<R::VirtualMachineId>();
   // ownProperties counts only the properties a type declares, not those it inherits. That is why
   // VirtualMachineId expects 0 while its derived identifiers expect 1 to 3.
   struct Case {
      Ovrel::DataObjectType* type;
      bool device, vm;
      int ownProperties;
   } cases[] = {
      {Ovrel::GetDoType<R::VirtualMachineUUID>(), true, true, 1},
      {Ovrel::GetDoType<R::VirtualMachineMoId>(), true, true, 2},
      {Ovrel::GetDoType<R::VirtualMachineFilePath>(), true, true, 3},
      {Ovrel::GetDoType<R::OmbrilId>(), true, false, 1},
      {Ovrel::GetDoType<R::VirtualDiskId>(), true, false, 1},
      {Ovrel::GetDoType<R::VirtualDiskKey>(), true, false, 2},
      {Ovrel::GetDoType<R::VirtualDiskMoId>(), true, false, 3},
      {Ovrel::GetDoType<R::ReplicaId>(), false, false, 1},
      {Ovrel::GetDoType<R::PointInTimeReplicaId>(), false, false, 1},
      {vmId, true, true, 0},
   };
   for (const auto& c : cases) {
      ASSERT_NE(c.type, nullptr);
      EXPECT_EQ(c.type->IsA(deviceId), c.device) << c.type->GetName();
      EXPECT_EQ(c.type->IsA(vmId), c.vm) << c.type->GetName();
      int own = 0;
      // The property table is walked until an entry with a null type ends it. A null table counts
      // as zero properties.
      for (auto* p = c.type->GetInfo()->properties; p && p->type; ++p) ++own;
      EXPECT_EQ(own, c.ownProperties) << c.type->GetName();
   }
   // Two identifiers without properties are always equal and never differ.
   Ref<R::VirtualMachineId> a(new R::VirtualMachineId()), b(new R::VirtualMachineId());
   // Equality and diff both walk the declared properties. A type that declares none gives true
   // here and an empty path list below.
   EXPECT_TRUE(a->_IsEqual(b.get(), false));
   EXPECT_TRUE(Diff(a.get(), b.get()).empty());
   // A device id property holds any derived kind and keeps its class through a copy.
   Ref<R::SourceGroupMemberInfo> member(new R::SourceGroupMemberInfo());
   // The property is set by name through the reflection helper. This shows that a DeviceId-typed
   // slot accepts a value of a class derived from it.
   SetProperty(member.get(), "deviceId", new R::VirtualMachineUUID("vm-uuid"));
   Ref<R::SourceGroupMemberInfo> copy(static_cast<R::SourceGroupMemberInfo*>(member->_Clone()));
   // The clone holds its own deviceId object rather than sharing the pointer. The next line checks
   // that the dynamic type survives the copy as well.
   ASSERT_NE(copy->deviceId, member->deviceId);
   EXPECT_EQ(copy->deviceId->_GetType(), Ovrel::GetDoType<R::VirtualMachineUUID>());
   EXPECT_EQ(static_cast<R::VirtualMachineUUID*>(copy->deviceId.get())->vmInstanceUUID, "vm-uuid");
   // A replica id is no device id: the setter refuses it and keeps the old value.
   Ref<R::TargetGroupMemberInfo> target(new R::TargetGroupMemberInfo());
   SetProperty(target.get(), "sourceId", new R::OmbrilId("vvol-1"));
   // ReplicaId does not derive from DeviceId, so the typed setter throws TypeMismatchException.
   // The assertion after it shows the throw happens before the stored value is replaced.
   EXPECT_THROW(SetProperty(target.get(), "sourceId", new R::ReplicaId("r-1")), Kelvo::TypeMismatchException);
   EXPECT_EQ(static_cast<R::OmbrilId*>(target->sourceId.get())->id, "vvol-1");
   // Required references count as unset while null.
   Ref<R::TargetGroupMemberInfo> fresh(new R::TargetGroupMemberInfo());
   // A freshly built member has every required reference null, so none of the three names counts
   // as set.
   for (const char* name : {"replicaId", "sourceId", "targetDatastore"}) EXPECT_FALSE(IsSet(fresh.get(), name)) << name;
   // Device-id arrays of faults and their copies.
   Ref<Fendro::Fault::ResourceInUse> inUse(new Fendro::Fault::ResourceInUse());
   // GetDeviceIds creates the array on first call, which allows appending to a fault that starts
   // with no array. The key 2000 is checked on the copy below.
   inUse->GetDeviceIds()->Append(new R::VirtualDiskKey("vm", 2000));
   Ref<Fendro::Fault::ResourceInUse> inUseCopy(static_cast<Fendro::Fault::ResourceInUse*>(inUse->_Clone()));
   // The copy owns a separate array, not the same pointer.
   EXPECT_NE(inUseCopy->deviceIds, inUse->deviceIds);
   EXPECT_EQ(static_cast<R::VirtualDiskKey*>(inUseCopy->GetDeviceIds()->Get(0))->deviceKey, 2000);
   Ref<Fendro::Fault::ResourceInUse> empty(new Fendro::Fault::ResourceInUse());
   Ref<Fendro::Fault::ResourceInUse> emptyCopy(static_cast<Fendro::Fault::ResourceInUse*>(empty->_Clone()));
   // An array that was never requested stays null through _Clone; no empty array is allocated for
   // it.
   EXPECT_EQ(emptyCopy->deviceIds, nullptr);
}

TEST_F(FendroData, IdentifierComparisonAndDifference) {
   Ref<R::VirtualDiskMoId> set(new R::VirtualDiskMoId(Optional<std::string>("tlr"), "vm-1", "2000"));
   Ref<R::VirtualDiskMoId> unset(new R::VirtualDiskMoId(Optional<std::string>(), "vm-1", "2000"));
   // With true as the second argument, an unset optional on the argument side is skipped. So set
   // compared to unset is equal, unset compared to set is not, and with false the unset tlrUuid
   // makes them differ in both directions.
   EXPECT_TRUE(set->_IsEqual(unset.get(), true));
   EXPECT_FALSE(unset->_IsEqual(set.get(), true));
   EXPECT_FALSE(set->_IsEqual(unset.get(), false));
   // Diff paths start at the root name "x". Only the differing member, the optional tlrUuid, is
   // reported, even though both objects share the two later strings.
   EXPECT_EQ(Diff(set.get(), unset.get()), std::vector<std::string>{"x.tlrUuid"});
   Ref<R::VirtualDiskKey> k1(new R::VirtualDiskKey("vm", 1)), k2(new R::VirtualDiskKey("vm", 2));
   EXPECT_FALSE(k1->_IsEqual(k2.get(), true));
   // Two keys that differ only in the integer deviceKey yield exactly one path.
   EXPECT_EQ(Diff(k1.get(), k2.get()), std::vector<std::string>{"x.deviceKey"});
   Ref<R::VirtualMachineMoId> fresh(new R::VirtualMachineMoId());
   // On a fresh object the optional tlrUuid counts as unset, while the required string vmMoid
   // already counts as set.
   EXPECT_FALSE(IsSet(fresh.get(), "tlrUuid"));
   EXPECT_TRUE(IsSet(fresh.get(), "vmMoid"));
   // A default-built key starts its deviceKey at 0.
   EXPECT_EQ(R::VirtualDiskKey().deviceKey, 0);
}

TEST_F(FendroData, GroupResultsAndFaultDomains) {
   // A required array counts as set only once it holds an element.
   Ref<R::GroupErrorResult> error(new R::GroupErrorResult());
   EXPECT_FALSE(IsSet(error.get(), "error"));
   // Calling the getter alone creates the array but leaves it empty, so the property still counts
   // as unset.
   error->GetError();
   EXPECT_FALSE(IsSet(error.get(), "error"));
   error->GetError()->Append(new Fendro::Fault::ProviderBusy());
   EXPECT_TRUE(IsSet(error.get(), "error"));
   // Base properties differ first.
   Ref<R::GroupErrorResult> other(new R::GroupErrorResult());
   other->groupId = Group("g-2");
   error->groupId = Group("g-1");
   other->GetError()->Append(new Fendro::Fault::ProviderBusy());
   other->GetError()->Append(new Fendro::Fault::ProviderBusy());
   // Nested ids are reported leaf by leaf in the declared order, fault domain before device group.
   // The error arrays, holding one element against two, are reported only as the array path, with
   // no per-element paths.
   auto paths = Diff(error.get(), other.get());
   ASSERT_EQ(paths.size(), 3u);
   EXPECT_EQ(paths[0], "x.groupId.faultDomainId.id");
   EXPECT_EQ(paths[1], "x.groupId.deviceGroupId.id");
   EXPECT_EQ(paths[2], "x.error");
   // An array of group results holds every derived result class side by side.
   Ref<Ovrel::DataArray<R::GroupOperationResult>> results(new Ovrel::DataArray<R::GroupOperationResult>());
   // Appending the raw pointer puts error into the array. The clone then copies each element
   // deeply, which is why Get(0) on the copy is a different object.
   results->Append(error.get());
   results->Append(new R::FailoverSuccessResult());
   Ref<Ovrel::DataArray<R::GroupOperationResult>> copy(static_cast<Ovrel::DataArray<R::GroupOperationResult>*>(results->_Clone()));
   EXPECT_EQ(copy->Get(0)->_GetType(), Ovrel::GetDoType<R::GroupErrorResult>());
   EXPECT_EQ(copy->Get(1)->_GetType(), Ovrel::GetDoType<R::FailoverSuccessResult>());
   EXPECT_NE(copy->Get(0), results->Get(0));
   // The group query's result keeps the derived group class through a copy.
   Ref<R::QueryReplicationGroupSuccessResult> found(new R::QueryReplicationGroupSuccessResult());
   auto* target = new R::TargetGroupInfo();
   // isPromoteCapable is an optional boolean. Setting it to false still marks it set, which makes
   // it the only path in the diff against blank.
   target->isPromoteCapable.SetValue(false);
   found->rgInfo = target;
   Ref<R::QueryReplicationGroupSuccessResult> foundCopy(static_cast<R::QueryReplicationGroupSuccessResult*>(found->_Clone()));
   // rgInfo is declared with a base group type, and _Clone keeps the TargetGroupInfo class.
   EXPECT_NE(dynamic_cast<R::TargetGroupInfo*>(foundCopy->rgInfo.get()), nullptr);
   Ref<R::TargetGroupInfo> blank(new R::TargetGroupInfo());
   EXPECT_FALSE(IsSet(blank.get(), "isPromoteCapable"));
   EXPECT_TRUE(IsSet(target, "isPromoteCapable"));
   EXPECT_EQ(Diff(target, blank.get()), std::vector<std::string>{"x.isPromoteCapable"});
   // A fault-domain description stands where a manager fault-domain id is expected.
   Ref<R::FaultDomainInfo> domain(new R::FaultDomainInfo());
   domain->id = "fd-1";
   domain->description.SetValue("rack 1");
   domain->provider = new Ovrel::MoRef("fendro.provider.Provider", "p");
   // A Fendro type derives from a Zun type here. That is why a FaultDomainInfo can be appended to
   // an array of Zun FaultDomainId below.
   EXPECT_TRUE(Ovrel::GetDoType<R::FaultDomainInfo>()->IsA(Ovrel::GetDoType<Zun::Vm::Replication::FaultDomainId>()));
   Ref<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>> ids(new Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>());
   ids->Append(domain.get());
   Ref<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>> idsCopy(
      static_cast<Ovrel::DataArray<Zun::Vm::Replication::FaultDomainId>*>(ids->_Clone()));
   auto* domainCopy = dynamic_cast<R::FaultDomainInfo*>(idsCopy->Get(0));
   ASSERT_NE(domainCopy, nullptr);
   EXPECT_EQ(domainCopy->id, "fd-1");
   EXPECT_EQ(domainCopy->description.GetValue(), "rack 1");
   // The provider MoRef is copied deeply along with the rest of the domain.
   EXPECT_NE(domainCopy->provider, domain->provider);
   Ref<R::FaultDomainInfo> renamed(static_cast<R::FaultDomainInfo*>(domain->_Clone()));
   renamed->id = "fd-2";
   renamed->name.SetValue("n");
   // Paths follow declaration order, with id from the inherited FaultDomainId before the info's
   // own name. Assignment order does not affect them.
   EXPECT_EQ(Diff(domain.get(), renamed.get()), (std::vector<std::string>{"x.id", "x.name"}));
}

TEST_F(FendroData, RootAndProviderTypes) {
   // A fresh task state has nothing set.
   Ref<Fendro::TaskInfo> info(new Fendro::TaskInfo());
   EXPECT_TRUE(info->key.empty());
   EXPECT_TRUE(info->state.empty());
   EXPECT_EQ(info->task, nullptr);
   EXPECT_EQ(info->result, nullptr);
   EXPECT_FALSE(info->startTime.IsSet());
   EXPECT_FALSE(info->progress.IsSet());
   EXPECT_FALSE(info->cancelable.IsSet());
   EXPECT_FALSE(info->canceled.IsSet());
   Ref<Fendro::ResyncSpec> r1(new Fendro::ResyncSpec()), r2(new Fendro::ResyncSpec());
   // Two default specs are equal and produce no diff paths.
   EXPECT_TRUE(r1->_IsEqual(r2.get(), false));
   EXPECT_TRUE(Diff(r1.get(), r2.get()).empty());
   // The enum-typed property holds the value with an is-set flag.
   Ref<Fendro::EntityReference> entity(new Fendro::EntityReference());
   EXPECT_FALSE(entity->type.IsSet());
   entity->type.SetValue(Fendro::EntityReference::EntityType::nasMount);
   // The test fixes nasMount's underlying value at 12, so reordering the enum changes this result.
   EXPECT_EQ(static_cast<int>(entity->type.GetValue()), 12);

   // The base class of another module is compared and diffed first.
   Ref<Fendro::ProviderWithProviderInfo> a(new Fendro::ProviderWithProviderInfo());
   a->uid = "p-1";
   a->url = "https://a";
   a->provider = new Ovrel::MoRef("fendro.provider.PelunProvider", "p-1");
   Ref<Fendro::ProviderWithProviderInfo> b(static_cast<Fendro::ProviderWithProviderInfo*>(a->_Clone()));
   // A clone compares equal to its source before any member is changed.
   EXPECT_TRUE(a->_IsEqual(b.get(), false));
   b->uid = "p-2";
   b->url = "https://b";
   b->provider = new Ovrel::MoRef("fendro.provider.PelunProvider", "p-2");
   // With all three members changed, all three paths come back in declaration order, uid then url
   // then provider.
   EXPECT_EQ(Diff(a.get(), b.get()), (std::vector<std::string>{"x.uid", "x.url", "x.provider"}));
   EXPECT_TRUE(Ovrel::GetDoType<Fendro::ProviderWithProviderInfo>()->IsA(Ovrel::GetDoType<P::ProviderInfo>()));

   // Optional booleans: unset differs from false.
   Ref<P::PelunProviderInfo> fresh(new P::PelunProviderInfo()), withFalse(new P::PelunProviderInfo());
   withFalse->needsExplicitActivation.SetValue(false);
   EXPECT_FALSE(IsSet(fresh.get(), "needsExplicitActivation"));
   // An optional boolean set to false differs from an unset one, so the diff reports the path even
   // though false is the type's default value.
   EXPECT_EQ(Diff(withFalse.get(), fresh.get()), std::vector<std::string>{"x.needsExplicitActivation"});
   // As with the other getters, calling it only creates the array and does not mark the property
   // set.
   fresh->GetSupportedProfile();
   EXPECT_FALSE(IsSet(fresh.get(), "supportedProfile"));
   // Repeated calls to the getter return the same object.
   EXPECT_EQ(fresh->GetRelatedStorageArray(), fresh->GetRelatedStorageArray());
   Ref<P::ProviderInfo> described(new P::ProviderInfo()), bare(new P::ProviderInfo());
   described->description.SetValue("a");
   // This is the same one-sided rule as above: the receiver's set description matches the
   // argument's unset one only when the receiver holds the value.
   EXPECT_TRUE(described->_IsEqual(bare.get(), true));
   EXPECT_FALSE(bare->_IsEqual(described.get(), true));
   EXPECT_EQ(Diff(described.get(), bare.get()), std::vector<std::string>{"x.description"});

   // The password is compared by name but never formatted in clear.
   Ref<P::PelunProviderSpec> s1(new P::PelunProviderSpec()), s2(new P::PelunProviderSpec());
   s1->username = s2->username = "admin";
   s1->password = "SECRET-ONE";
   s2->password = "SECRET-TWO";
   // The two passwords differ, so equality fails and diff names the path.
   EXPECT_FALSE(s1->_IsEqual(s2.get(), true));
   EXPECT_EQ(Diff(s1.get(), s2.get()), std::vector<std::string>{"x.password"});
   // ToString leaves out the password value while still printing the username.
   EXPECT_EQ(s1->ToString().find("SECRET-ONE"), std::string::npos) << s1->ToString();
   EXPECT_NE(s1->ToString().find("admin"), std::string::npos) << s1->ToString();
}

TEST_F(FendroData, StorageTypes) {
   Ref<Fendro::Storage::StorageAlarm> alarm(new Fendro::Storage::StorageAlarm());
   EXPECT_TRUE(alarm->messageId.empty());
   EXPECT_FALSE(alarm->containerId.IsSet());
   EXPECT_EQ(alarm->parameterList, nullptr);
   EXPECT_EQ(alarm->alarmObject, nullptr);
   // A default timestamp starts at 1970-01-01 and alarmId starts at 0.
   EXPECT_EQ(alarm->alarmTimeStamp.year, 1970);
   EXPECT_EQ(alarm->alarmTimeStamp.month, 1);
   EXPECT_EQ(alarm->alarmTimeStamp.day, 1);
   EXPECT_EQ(alarm->alarmId, 0);
   alarm->GetParameterList()->Append(new Fendro::Storage::NameValuePair("capacity", "90"));
   Ref<Fendro::Storage::StorageAlarm> copy(static_cast<Fendro::Storage::StorageAlarm*>(alarm->_Clone()));
   // The cloned alarm keeps the pair appended through the lazily created parameter list.
   EXPECT_EQ(copy->GetParameterList()->Get(0)->parameterValue, "90");

   // Port kinds: same properties, distinct types; own properties after the base's.
   EXPECT_NE(Ovrel::GetDoType<Fendro::Storage::FcStoragePort>(), Ovrel::GetDoType<Fendro::Storage::FcoeStoragePort>());
   EXPECT_EQ(Ovrel::GetDoType<Fendro::Storage::FcoeStoragePort>()->GetWsdlName(), "FcoeStoragePort");
   Ref<Fendro::Storage::FcStoragePort> p1(new Fendro::Storage::FcStoragePort()), p2(new Fendro::Storage::FcStoragePort());
   p2->nodeWwn = "n";
   EXPECT_EQ(Diff(p1.get(), p2.get()), std::vector<std::string>{"x.nodeWwn"});
   p2->uuid = "u";
   // uuid is listed before nodeWwn even though it was assigned later. The order comes from where
   // each property is declared.
   EXPECT_EQ(Diff(p1.get(), p2.get()), (std::vector<std::string>{"x.uuid", "x.nodeWwn"}));
   Ref<Fendro::Storage::FcoeStoragePort> fcoe(new Fendro::Storage::FcoeStoragePort());
   // Both ports are empty, yet they are not equal, so the dynamic type takes part in equality.
   EXPECT_FALSE(p1->_IsEqual(fcoe.get(), false));
   // The processor's misspelt property keeps its spelling.
   Ref<Fendro::Storage::StorageProcessor> processor(new Fendro::Storage::StorageProcessor());
   auto* ids = processor->GetAlternateIdentifer();
   // The getter returns the same array on each call.
   EXPECT_EQ(ids, processor->GetAlternateIdentifer());
   // FindProperty finds the property under this spelling at index 1, so renaming it or reordering
   // the declarations changes this result.
   EXPECT_EQ(FindProperty(processor.get(), "alternateIdentifer").index, 1);
}

}  // namespace
