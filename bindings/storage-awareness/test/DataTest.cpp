// Storage-awareness data objects, enums and faults beyond the generic
// pattern: ids and their bases across libraries, string-held enum tags,
// optional arrays, faults caught through their bases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pelun/Types.h"
#include "TypeLibraryTest.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::CaughtAs;
using Ovrel::Any;
using TypeLibraryTest::Diff;
using TypeLibraryTest::IsSet;
namespace Policy = Pelun::Data::Policy;

class PelunData : public TypeLibraryTest::Registered {};

// Table-driven check of IsA across namespaces. FileShareId reaching DeviceId only through
// StorageObjectId checks that IsA follows the chain transitively. The single false row expects
// PelunContainerId to be a ContainerId without also being a DeviceId.
TEST_F(PelunData, IdentifiersDeriveFromTheirBasesAcrossLibraries) {
   // One row per check: the type under test, the candidate base, and the result IsA must return.
   struct Case {
      Ovrel::DataObjectType* type;
      Ovrel::DataObjectType* base;
      bool is;
   } cases[] = {
      {Ovrel::GetDoType<Policy::StorageObjectId>(), Ovrel::GetDoType<Fendro::Storage::Replication::DeviceId>(), true},
      {Ovrel::GetDoType<Policy::FileShareId>(), Ovrel::GetDoType<Policy::StorageObjectId>(), true},
      {Ovrel::GetDoType<Policy::FileShareId>(), Ovrel::GetDoType<Fendro::Storage::Replication::DeviceId>(), true},
      {Ovrel::GetDoType<Policy::DatastoreId>(), Ovrel::GetDoType<Policy::ContainerId>(), true},
      {Ovrel::GetDoType<Policy::PelunContainerId>(), Ovrel::GetDoType<Policy::ContainerId>(), true},
      {Ovrel::GetDoType<Policy::PelunContainerId>(), Ovrel::GetDoType<Fendro::Storage::Replication::DeviceId>(), false},
      {Ovrel::GetDoType<Policy::ReconfiguredDiskInfo>(), Ovrel::GetDoType<Policy::ReconfiguredObjectInfo>(), true},
      {Ovrel::GetDoType<Pelun::Data::Notification::ComplianceAlarm>(), Ovrel::GetDoType<Fendro::Storage::StorageAlarm>(), true},
      {Ovrel::GetDoType<Policy::Compliance::ZeltaComplianceResult>(), Ovrel::GetDoType<Policy::Compliance::ComplianceResult>(), true},
   };
   // The streamed type names label a failing row, because the loop itself reports no row index.
   for (const auto& c : cases) EXPECT_EQ(c.type->IsA(c.base), c.is) << c.type->GetName() << " / " << c.base->GetName();

   // A file-share id stands where a storage-monitoring device id is expected
   // and keeps its class through a copy.
   Ref<Policy::Compliance::ComplianceSubject> subject(new Policy::Compliance::ComplianceSubject());
   // The raw pointer is handed to the array on Append and is kept here only to compare identity
   // after the clone.
   auto* share = new Policy::FileShareId();
   share->id = "share-1";
   subject->GetSubjectId()->Append(share);
   // _Clone returns the base pointer type, so it is cast back. The next two checks expect a deep
   // copy: the element keeps its FileShareId class rather than the array's declared element class,
   // and it is a new object, not the one appended.
   Ref<Policy::Compliance::ComplianceSubject> copy(static_cast<Policy::Compliance::ComplianceSubject*>(subject->_Clone()));
   EXPECT_EQ(copy->GetSubjectId()->Get(0)->_GetType(), Ovrel::GetDoType<Policy::FileShareId>());
   EXPECT_NE(copy->GetSubjectId()->Get(0), share);
   // Containers carry no properties of their own; ids compare by their own.
   Ref<Policy::ContainerId> c1(new Policy::ContainerId()), c2(new Policy::ContainerId());
   // Two default-built ContainerIds are expected to compare equal even with the second argument
   // false, which makes every difference count (see the StorageEvent checks below).
   EXPECT_TRUE(c1->_IsEqual(c2.get(), false));
   Ref<Policy::DatastoreId> d1(new Policy::DatastoreId("ds:///a", "u1")), d2(new Policy::DatastoreId("ds:///a", "u2"));
   // Diff reports differing property names prefixed with "x.". Both ids share the first
   // constructor argument and differ only in the second, which the result shows is stored in
   // tlrUuid.
   EXPECT_EQ(Diff(d1.get(), d2.get()), std::vector<std::string>{"x.tlrUuid"});
   // A compliance alarm compares its storage-monitoring part first.
   Ref<Pelun::Data::Notification::ComplianceAlarm> a1(new Pelun::Data::Notification::ComplianceAlarm()),
      a2(new Pelun::Data::Notification::ComplianceAlarm());
   a2->alarmId = 7;
   a2->profileId = "gold";
   // a1 stays default. Only the order of this vector, a base field before the alarm's own field,
   // shows the comparison order.
   EXPECT_EQ(Diff(a1.get(), a2.get()), (std::vector<std::string>{"x.alarmId", "x.profileId"}));
   // GetViolatedPolicy creates the array on first use, so a1 has a one-element array before it is
   // cloned.
   a1->GetViolatedPolicy()->Append(new Qor::Compliance::PolicyStatus());
   Ref<Pelun::Data::Notification::ComplianceAlarm> a3(static_cast<Pelun::Data::Notification::ComplianceAlarm*>(a1->_Clone()));
   // The clone holds its own array rather than sharing a1's pointer, yet it keeps the one element.
   EXPECT_NE(a3->violatedPolicy, a1->violatedPolicy);
   EXPECT_EQ(a3->GetViolatedPolicy()->GetCollectionLength(), 1u);
}

// Optional scalars start unset, optional arrays start null, and the getter creates an array on
// demand. An array that exists but is empty still counts as unset.
TEST_F(PelunData, OptionalArraysAndOptionalMembers) {
   Ref<Pelun::Data::Notification::StorageEvent> event(new Pelun::Data::Notification::StorageEvent());
   EXPECT_FALSE(event->objectId.IsSet());
   // No array exists until the first getter call.
   EXPECT_EQ(event->parameterList, nullptr);
   auto* list = event->GetParameterList();
   // A second getter call returns the same array instead of replacing it.
   EXPECT_EQ(list, event->GetParameterList());
   // The array now exists but is empty, so the helper still reports it unset.
   EXPECT_FALSE(IsSet(event.get(), "parameterList"));
   list->Append(new Fendro::Storage::NameValuePair("k", "v"));
   EXPECT_TRUE(IsSet(event.get(), "parameterList"));
   // The clone is taken before objectId is set, so event and other differ only in that one
   // optional member.
   Ref<Pelun::Data::Notification::StorageEvent> other(static_cast<Pelun::Data::Notification::StorageEvent*>(event->_Clone()));
   event->objectId.SetValue("obj-1");
   // With true, the comparison passes when only the receiver has the extra set member. It fails in
   // the reverse direction, and with false any difference fails. So _IsEqual is not symmetric.
   EXPECT_TRUE(event->_IsEqual(other.get(), true));
   EXPECT_FALSE(other->_IsEqual(event.get(), true));
   EXPECT_FALSE(event->_IsEqual(other.get(), false));

   Ref<Policy::QueryPolicyResult> result(new Policy::QueryPolicyResult());
   // The warning getter is stable across calls, and nothing appended means the warning stays
   // unset.
   EXPECT_EQ(result->GetWarning(), result->GetWarning());
   EXPECT_FALSE(IsSet(result.get(), "warning"));
   Ref<Pelun::Data::PelunProviderInfo> p1(new Pelun::Data::PelunProviderInfo()), p2(new Pelun::Data::PelunProviderInfo());
   p2->uid = "u";
   p2->arrayIndependentProvider = true;
   // Only p2 changes two members, and Diff is expected to name exactly those two, in this order.
   EXPECT_EQ(Diff(p1.get(), p2.get()), (std::vector<std::string>{"x.uid", "x.arrayIndependentProvider"}));
   // The two policy-association orders of uuids and type.
   auto names = [](Ovrel::DataObjectType* t) {
      std::vector<std::string> out;
      // The property table ends with an entry whose type is null. The loop stops there and returns
      // names in table order.
      for (auto* p = t->GetInfo()->properties; p->type; ++p) out.push_back(p->name);
      return out;
   };
   // Both association result types are expected to list the same fields in a different order. The
   // fourth entry is objectType in one and objectUuids in the other.
   EXPECT_EQ(names(Ovrel::GetDoType<Policy::Association::AssociatedObjectResult>())[3], "objectType");
   EXPECT_EQ(names(Ovrel::GetDoType<Policy::Association::AssociatedPolicyResult>())[3], "objectUuids");
}

// Enum tags travel in plain strings; the enums register the tags.
TEST_F(PelunData, EnumTagsAndTheirStringProperties) {
   // Each row gives the helper a full enum type name, one of its tags and two integers. Nested
   // enums are named by the dotted path through their enclosing type.
   TypeLibraryTest::ExpectEnumPositions({
      {"pelun.data.ProviderProfile", "ObjectStorageProfile", 2, 3},
      {"pelun.data.notification.EntityType", "StorageContainer", 2, 3},
      {"pelun.data.notification.ConfigEventType", "Delete", 2, 3},
      {"pelun.data.notification.AlarmType", "Compliance", 0, 1},
      {"pelun.data.policy.StorageObjectType", "ZELTA_OBJECT", 1, 2},
      {"pelun.data.policy.PolicyReconfigurationOperationType", "Delete", 2, 3},
      {"pelun.data.policy.compliance.ComplianceResult.ComplianceStatus", "outOfDate", 4, 5},
      {"pelun.data.policy.placement.MatchingSubjectType", "Swap", 3, 5},
      {"pelun.data.catalog.MessageCatalog.StorageCatalogEnum", "Policy", 3, 4},
   });
   Ref<Policy::Compliance::ZeltaComplianceResult> result(new Policy::Compliance::ZeltaComplianceResult());
   // The status constant is a plain string, so assigning it to the string member stores the tag
   // text itself.
   result->complianceStatus = Policy::Compliance::ComplianceResult::COMPLIANCESTATUS_NONCOMPLIANT;
   EXPECT_EQ(result->complianceStatus, "nonCompliant");
   Ref<Policy::Placement::MatchingSubject> subject(new Policy::Placement::MatchingSubject());
   // MatchingSubjectType constants sit at namespace scope, while ComplianceStatus constants are
   // scoped to ComplianceResult.
   subject->matchingSubjectType = Policy::Placement::MATCHINGSUBJECTTYPE_VIRTUALDISK;
   EXPECT_EQ(subject->matchingSubjectType, "VirtualDisk");
   // STREQ compares these C-string constants by content, not by pointer.
   EXPECT_STREQ(Pelun::Data::Catalog::MessageCatalog::STORAGECATALOGENUM_FAULT, "Fault");
   EXPECT_STREQ(Pelun::Data::Notification::CONFIGEVENTTYPE_NEW, "New");
   EXPECT_STREQ(Policy::STORAGEOBJECTTYPE_ZELTA_FILESHARE, "ZELTA_FILESHARE");
   // Any string is carried; the bindings do not check tags.
   subject->matchingSubjectType = "NotATag";
   // The clone carries the untagged value unchanged, so nothing along the copy path validates it.
   Ref<Policy::Placement::MatchingSubject> copy(static_cast<Policy::Placement::MatchingSubject*>(subject->_Clone()));
   EXPECT_EQ(copy->matchingSubjectType, "NotATag");
}

TEST_F(PelunData, FaultsAreCaughtThroughTheirBases) {
   using namespace Pelun::Fault;
   // Each row holds a label, a freshly built fault, a catcher for one exception class, and whether
   // that catcher must catch it. The false rows expect that same-named faults from the
   // storage-monitoring namespace are unrelated, that StorageFault is not a RuntimeFault, and that
   // LostEvent is not a LostAlarm even though both are StorageFaults.
   TypeLibraryTest::ExpectCaughtAsStated({
      {"StorageFault as MethodFault", new StorageFault(), CaughtAs<Ovrel::MethodFault::Exception>, true},
      {"StorageFault as RuntimeFault", new StorageFault(), CaughtAs<Ovrel::RuntimeFault::Exception>, false},
      {"ContainerNamespaceMismatch as StorageFault", new ContainerNamespaceMismatch(), CaughtAs<StorageFault::Exception>, true},
      {"InvalidLogin as StorageFault", new InvalidLogin(), CaughtAs<StorageFault::Exception>, true},
      {"InvalidLogin as the storage-monitoring InvalidLogin", new InvalidLogin(),
       CaughtAs<Fendro::Fault::InvalidLogin::Exception>, false},
      {"InvalidProfile as StorageFault", new InvalidProfile(), CaughtAs<StorageFault::Exception>, true},
      {"InvalidProfile as the storage-monitoring InvalidProfile", new InvalidProfile(),
       CaughtAs<Fendro::Fault::InvalidProfile::Exception>, false},
      {"LostAlarm as StorageFault", new LostAlarm(), CaughtAs<StorageFault::Exception>, true},
      {"LostEvent as StorageFault", new LostEvent(), CaughtAs<StorageFault::Exception>, true},
      {"LostEvent as LostAlarm", new LostEvent(), CaughtAs<LostAlarm::Exception>, false},
   });
   Ref<InvalidLogin> login(new InvalidLogin());
   // CreateException returns a new exception that the caller owns, hence the unique_ptr.
   std::unique_ptr<Ovrel::MethodFault::Exception> e(login->CreateException());
   // what() is expected to give the fault's full type name after a fixed prefix, ending with a
   // newline.
   EXPECT_EQ(std::string(e->what()), "Fault cause: pelun.fault.InvalidLogin\n");
   // The exception points back at the very fault object that created it, not at a copy.
   EXPECT_EQ(e->GetFault(), login.get());
   Ref<ContainerNamespaceMismatch> m1(new ContainerNamespaceMismatch()), m2(new ContainerNamespaceMismatch());
   // The member takes a trailing underscore because namespace is a C++ keyword.
   m1->namespace_ = "a";
   m2->namespace_ = "b";
   // Different namespace_ values make the faults unequal even with true passed.
   EXPECT_FALSE(m1->_IsEqual(m2.get(), true));
}

}  // namespace
