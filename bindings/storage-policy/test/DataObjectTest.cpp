// Storage-policy data objects and faults beyond the generic pattern: lazily
// created arrays, optional members, zeroed required scalars, comparison and
// difference order across module boundaries, deep copies, narrowing setters
// and redaction of credentials.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Ovrel/RuntimeData.h"
#include "Qor/Types.h"
#include "TypeLibraryTest.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using Ovrel::Any;
using TypeLibraryTest::Diff;
using TypeLibraryTest::FindProperty;
using TypeLibraryTest::IsSet;

// The fixture adds nothing of its own; all registration comes from the base fixture.
class QorData : public TypeLibraryTest::Registered {};

// Builds a server object reference with object type "datastore", the given key and an unset server
// uuid. The tests use it as a referenced entity and as a value of the wrong class for setters.
Ref<Qor::ServerObjectRef> Obj(const std::string& key) {
   return Ref<Qor::ServerObjectRef>(new Qor::ServerObjectRef("datastore", key, Optional<std::string>()));
}
// Builds a placement hub of type "Datastore" with the given id. Like Obj, it serves both as an
// array element and as a wrong-class value.
Ref<Qor::Placement::PlacementHub> Hub(const std::string& id) {
   return Ref<Qor::Placement::PlacementHub>(new Qor::Placement::PlacementHub("Datastore", id));
}

// Array members are created empty on first use of their getter, once; an
// empty array still counts as not set, one element makes it set.
TEST_F(QorData, ArraysAreCreatedLazilyAndCountAsSetOnlyWithElements) {
   // Each case names the property for IsSet, makes a fresh owner, reaches the array through its
   // getter and appends exactly one element.
   struct Case {
      const char* property;
      std::function<Ref<Any>()> make;
      std::function<Ovrel::Collection*(Any*)> get;
      std::function<void(Ovrel::Collection*)> add;
   };
   // Data-object arrays are filled through the untyped append of the runtime's array base class.
   // String arrays take a plain string instead (see text).
   auto data = [](Ovrel::Collection* c, Any* e) { static_cast<Ovrel::DataArrayBase*>(c)->AppendAny(e); };
   auto text = [](Ovrel::Collection* c) { static_cast<Ovrel::Array<std::string>*>(c)->Append("v"); };
   Case cases[] = {
      {"messageArg", [] { return Ref<Any>(new Qor::ExtendedElementDescription()); },
       [](Any* o) { return static_cast<Qor::ExtendedElementDescription*>(o)->GetMessageArg(); },
       [&](Ovrel::Collection* c) { data(c, new Ovrel::KeyAnyValue()); }},
      {"hubs", [] { return Ref<Any>(new Qor::Fault::NonExistentHubs()); },
       [](Any* o) { return static_cast<Qor::Fault::NonExistentHubs*>(o)->GetHubs(); },
       [&](Ovrel::Collection* c) { data(c, Hub("h").get()); }},
      {"hubs", [] { return Ref<Any>(new Qor::Fault::LegacyHubsNotSupported()); },
       [](Any* o) { return static_cast<Qor::Fault::LegacyHubsNotSupported*>(o)->GetHubs(); },
       [&](Ovrel::Collection* c) { data(c, Hub("h").get()); }},
      {"subjectAssignment", [] { return Ref<Any>(new Qor::Placement::PlacementSolution()); },
       [](Any* o) { return static_cast<Qor::Placement::PlacementSolution*>(o)->GetSubjectAssignment(); },
       [&](Ovrel::Collection* c) { data(c, new Qor::Placement::SubjectAssignment()); }},
      {"profileType", [] { return Ref<Any>(new Qor::Profile::Provider::ProfileProviderInfo()); },
       [](Any* o) { return static_cast<Qor::Profile::Provider::ProfileProviderInfo*>(o)->GetProfileType(); },
       [&](Ovrel::Collection* c) { data(c, new Qor::Profile::ProfileType("p")); }},
      {"profileParams", [] { return Ref<Any>(new Qor::Profile::QueryProfileResultInternal()); },
       [](Any* o) { return static_cast<Qor::Profile::QueryProfileResultInternal*>(o)->GetProfileParams(); },
       [&](Ovrel::Collection* c) { data(c, new Zun::KeyValue("k", "v")); }},
      {"violatedPolicies", [] { return Ref<Any>(new Qor::Compliance::ComplianceResult()); },
       [](Any* o) { return static_cast<Qor::Compliance::ComplianceResult*>(o)->GetViolatedPolicies(); },
       [&](Ovrel::Collection* c) { data(c, new Qor::Compliance::PolicyStatus()); }},
      {"errorCause", [] { return Ref<Any>(new Qor::Compliance::RollupComplianceResult()); },
       [](Any* o) { return static_cast<Qor::Compliance::RollupComplianceResult*>(o)->GetErrorCause(); },
       [&](Ovrel::Collection* c) { data(c, new Qor::Fault::NotFound()); }},
      {"warning", [] { return Ref<Any>(new Qor::Placement::CompatibilityResult()); },
       [](Any* o) { return static_cast<Qor::Placement::CompatibilityResult*>(o)->GetWarning(); },
       [&](Ovrel::Collection* c) { data(c, new Qor::Fault::DefaultProfileAppliesFault()); }},
      {"replicationGroup", [] { return Ref<Any>(new Qor::Placement::MatchingReplicationResources()); },
       [](Any* o) { return static_cast<Qor::Placement::MatchingReplicationResources*>(o)->GetReplicationGroup(); },
       [&](Ovrel::Collection* c) { data(c, new Zun::Vm::Replication::ReplicationGroupId()); }},
      {"ombrilType", [] { return Ref<Any>(new Qor::Profile::DefaultCapabilityBasedProfile()); },
       [](Any* o) { return static_cast<Qor::Profile::DefaultCapabilityBasedProfile*>(o)->GetOmbrilType(); }, text},
      {"nuskIds", [] { return Ref<Any>(new Qor::Capability::Provider::QuarnDataServiceInfo()); },
       [](Any* o) { return static_cast<Qor::Capability::Provider::QuarnDataServiceInfo*>(o)->GetNuskIds(); }, text},
      {"compatiblePersistenceSchemaNamespace",
       [] { return Ref<Any>(new Qor::Capability::Provider::PersistenceBasedDataServiceInfo()); },
       [](Any* o) {
          return static_cast<Qor::Capability::Provider::PersistenceBasedDataServiceInfo*>(o)
             ->GetCompatiblePersistenceSchemaNamespace();
       },
       text},
      {"values", [] { return Ref<Any>(new Qor::Capability::Types::DiscreteSet()); },
       [](Any* o) { return static_cast<Qor::Capability::Types::DiscreteSet*>(o)->GetValues(); },
       [&](Ovrel::Collection* c) { data(c, new Ovrel::Primitive<std::string>("a")); }},
   };
   // The order matters. IsSet is asked before the getter has ever run, then the getter creates the
   // array, a second getter call must return the same pointer, and only after the append does the
   // property count as set.
   for (auto& c : cases) {
      Ref<Any> object = c.make();
      // The runtime type name plus the property, for example a name ending in ".hubs", labels each
      // failure, since two cases share that property name.
      std::string what = object->_GetType()->GetName() + "." + c.property;
      EXPECT_FALSE(IsSet(object.get(), c.property)) << what;
      Ovrel::Collection* first = c.get(object.get());
      ASSERT_NE(first, nullptr) << what;
      EXPECT_EQ(first->GetCollectionLength(), 0u) << what;
      EXPECT_EQ(c.get(object.get()), first) << what << ": the getter created a second array";
      EXPECT_FALSE(IsSet(object.get(), c.property)) << what << ": empty array counts as set";
      c.add(first);
      EXPECT_TRUE(IsSet(object.get(), c.property)) << what;
   }
   // The string arrays and the any array are the runtime's classes.
   Qor::Capability::Types::DiscreteSet set;
   // The dynamic_cast yields null unless the values array is the runtime's generic DataArray of
   // Any.
   EXPECT_NE(dynamic_cast<Ovrel::DataArray<Any>*>(set.GetValues()), nullptr);
}

// Optional members start unset, have no address while unset, and are set by
// any value, false and zero included; reset unsets them.
TEST_F(QorData, OptionalMembersAreUnsetUntilAssigned) {
   // Each case names an optional property, makes an owner and assigns it one value.
   struct Case {
      const char* property;
      std::function<Ref<Any>()> make;
      std::function<void(Any*)> assign;
   };
   // Most assigned values are empty, false, zero or the epoch. A set flag after assignment
   // therefore cannot come from the value being non-default.
   Case cases[] = {
      {"serverUuid", [] { return Ref<Any>(new Qor::ServerObjectRef()); },
       [](Any* o) { static_cast<Qor::ServerObjectRef*>(o)->serverUuid.SetValue(""); }},
      {"type", [] { return Ref<Any>(new Qor::Fault::ResourceInUse()); },
       [](Any* o) { static_cast<Qor::Fault::ResourceInUse*>(o)->type.SetValue("qor.profile.Profile"); }},
      {"name", [] { return Ref<Any>(new Qor::Fault::AlreadyExists()); },
       [](Any* o) { static_cast<Qor::Fault::AlreadyExists*>(o)->name.SetValue("n"); }},
      {"healthy", [] { return Ref<Any>(new Qor::Compliance::OperationalStatus()); },
       [](Any* o) { static_cast<Qor::Compliance::OperationalStatus*>(o)->healthy.SetValue(false); }},
      {"operationETA", [] { return Ref<Any>(new Qor::Compliance::OperationalStatus()); },
       [](Any* o) { static_cast<Qor::Compliance::OperationalStatus*>(o)->operationETA.SetValue(Ovrel::Gen::Epoch()); }},
      {"operationProgress", [] { return Ref<Any>(new Qor::Compliance::OperationalStatus()); },
       [](Any* o) { static_cast<Qor::Compliance::OperationalStatus*>(o)->operationProgress.SetValue(0); }},
      {"transitional", [] { return Ref<Any>(new Qor::Compliance::OperationalStatus()); },
       [](Any* o) { static_cast<Qor::Compliance::OperationalStatus*>(o)->transitional.SetValue(false); }},
      {"hint", [] { return Ref<Any>(new Qor::Capability::CapabilityMetadata()); },
       [](Any* o) { static_cast<Qor::Capability::CapabilityMetadata*>(o)->hint.SetValue(false); }},
      {"logicalLimitInMB", [] { return Ref<Any>(new Qor::Profile::Provider::DatastoreSpaceStatistics()); },
       [](Any* o) { static_cast<Qor::Profile::Provider::DatastoreSpaceStatistics*>(o)->logicalLimitInMB.SetValue(0); }},
      {"capacityInMB", [] { return Ref<Any>(new Qor::Placement::CapacityRequirement()); },
       [](Any* o) { static_cast<Qor::Placement::CapacityRequirement*>(o)->capacityInMB.SetValue(1); }},
      {"defaultPolicy", [] { return Ref<Any>(new Qor::Profile::QueryProfileResultInternal()); },
       [](Any* o) { static_cast<Qor::Profile::QueryProfileResultInternal*>(o)->defaultPolicy.SetValue(false); }},
      {"description", [] { return Ref<Any>(new Qor::Profile::Provider::ProfileProviderInfo()); },
       [](Any* o) { static_cast<Qor::Profile::Provider::ProfileProviderInfo*>(o)->description.SetValue(""); }},
      {"replicationManager", [] { return Ref<Any>(new Qor::ServiceInstanceContent()); },
       [](Any* o) {
          // This member is a reference rather than an Optional, so it has no SetValue. Assigning a
          // non-null reference is what marks it set.
          static_cast<Qor::ServiceInstanceContent*>(o)->replicationManager = new Ovrel::MoRef("qor.replication.ReplicationManager", "r");
       }},
   };
   for (auto& c : cases) {
      Ref<Any> object = c.make();
      std::string what = object->_GetType()->GetName() + "." + c.property;
      // FindProperty returns the type's info table and the property's index in it; a null info
      // means the name was not found.
      TypeLibraryTest::PropertySlot p = FindProperty(object.get(), c.property);
      ASSERT_NE(p.info, nullptr) << what;
      // Before assignment, both the set flag and the property address must show the member as
      // absent.
      EXPECT_FALSE(p.info->isPropertySet(object.get(), p.index)) << what;
      EXPECT_EQ(p.info->getPropertyAddress(object.get(), p.index), nullptr) << what;
      c.assign(object.get());
      EXPECT_TRUE(p.info->isPropertySet(object.get(), p.index)) << what;
      EXPECT_NE(p.info->getPropertyAddress(object.get(), p.index), nullptr) << what;
      // resetProperty is a function pointer that is null for types without optional own properties
      // (see the end of the next test), so it is checked before the call.
      ASSERT_NE(p.info->resetProperty, nullptr) << what;
      p.info->resetProperty(object.get(), p.index);
      EXPECT_FALSE(p.info->isPropertySet(object.get(), p.index)) << what;
   }
}

// Plain required values count as set from construction, while required references count as set
// only when non-null.
TEST_F(QorData, RequiredMembersReportSetByKind) {
   // Plain required values are always set, an empty string included.
   Qor::Fault::DuplicateName dup;
   EXPECT_TRUE(IsSet(&dup, "name"));
   Qor::ServerObjectRef ref;
   EXPECT_TRUE(IsSet(&ref, "objectType"));
   // A required reference is set only when present.
   Qor::Association::Provider::AssociationProviderInfo info;
   EXPECT_FALSE(IsSet(&info, "provider"));
   EXPECT_TRUE(IsSet(&info, "uniqueId"));
   info.provider = new Ovrel::MoRef("qor.association.provider.AssociationProvider", "p");
   EXPECT_TRUE(IsSet(&info, "provider"));
   // Types without own properties answer true for any index.
   for (Ref<Any> o : {Ref<Any>(new Qor::Fault::NotFound()), Ref<Any>(new Qor::Placement::Requirement()),
                      Ref<Any>(new Qor::Profile::UserAuth())}) {
      // The info table is reached through the data object type, so the cast assumes every object
      // in the list is a data object type.
      auto* i = static_cast<Ovrel::DataObjectType*>(o->_GetType())->GetInfo();
      EXPECT_EQ(i->getProperty, nullptr) << o->_GetType()->GetName();
      EXPECT_EQ(i->resetProperty, nullptr) << o->_GetType()->GetName();
      // Index 5 lies beyond any property these types have, yet isPropertySet still answers true.
      EXPECT_TRUE(i->isPropertySet(o.get(), 0)) << o->_GetType()->GetName();
      EXPECT_TRUE(i->isPropertySet(o.get(), 5)) << o->_GetType()->GetName();
   }
   // reset exists exactly where the type has an optional own property
   EXPECT_EQ(Ovrel::GetDoType<Qor::Fault::CompatibilityCheckFault>()->GetInfo()->resetProperty, nullptr);
   EXPECT_NE(Ovrel::GetDoType<Qor::Fault::ResourceInUse>()->GetInfo()->resetProperty, nullptr);
}

// Required numbers and booleans start zeroed rather than unassigned; dates at
// the epoch.
TEST_F(QorData, RequiredScalarsStartZeroed) {
   // All objects are default-constructed and never assigned, so every value checked below is the
   // constructor's default.
   Qor::Capability::PropertyMetadata pm;
   Qor::Capability::Types::TimeSpan span;
   Qor::Placement::HubCapacityInfo capacity;
   Qor::Compliance::ComplianceResult result;
   Qor::Compliance::RollupComplianceResult rollup;
   Qor::Profile::PmemPolicyInfo pmem;
   Qor::Profile::PolicyAssociation association;
   Qor::Profile::ProfileDetails details;
   Qor::Profile::CapabilityBasedProfile profile;
   Qor::Profile::Provider::DatastoreSpaceStatistics stats;
   EXPECT_FALSE(pm.mandatory);
   EXPECT_EQ(span.value, 0);
   EXPECT_EQ(capacity.percentageRemaining, 0);
   EXPECT_FALSE(result.mismatch);
   EXPECT_FALSE(rollup.profileMismatch);
   EXPECT_FALSE(pmem.pmemPolicy);
   EXPECT_FALSE(association.defaultPolicy);
   EXPECT_FALSE(details.isReplicationPolicy);
   EXPECT_FALSE(profile.isDefault);
   for (int64_t v : {stats.physicalTotalInMB, stats.physicalFreeInMB, stats.physicalUsedInMB, stats.logicalFreeInMB,
                     stats.logicalUsedInMB})
      EXPECT_EQ(v, 0);
   // Each default date is 1970-01-01. The sum covers hour, minute, second and microsecond in one
   // check and is zero when each of them is zero.
   for (const auto& d : {profile.creationTime, profile.lastUpdatedTime, result.checkTime}) {
      EXPECT_EQ(d.year, 1970);
      EXPECT_EQ(d.month, 1);
      EXPECT_EQ(d.day, 1);
      EXPECT_EQ(d.hour + d.minute + d.second + d.microsecond, 0);
   }
}

// Comparison and difference: the optional-match asymmetry, base properties
// before own ones (also across modules), types without properties.
TEST_F(QorData, ComparisonAndDifferenceFollowPropertyOrderAndFlags) {
   // equal is the full comparison. partialAB is a compared to b with partial matching, and
   // partialBA is the reverse. diff lists the expected differing paths, rooted at "x".
   struct Case {
      const char* what;
      std::function<std::pair<Ref<Any>, Ref<Any>>()> make;
      bool equal, partialAB, partialBA;
      std::vector<std::string> diff;
   };
   // In partial matching, an optional member set in the receiver but unset in the argument still
   // matches, and the reverse does not. For example, a.hint = false against an unset b gives
   // partialAB true and partialBA false. The required sessionManager case further down shows no
   // such allowance.
   Case cases[] = {
      {"hint set false against unset",
       [] {
          auto a = Ref<Qor::Capability::CapabilityMetadata>(new Qor::Capability::CapabilityMetadata());
          auto b = Ref<Qor::Capability::CapabilityMetadata>(new Qor::Capability::CapabilityMetadata());
          a->hint.SetValue(false);
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, true, false, {"x.hint"}},
      {"logicalLimitInMB set against unset",
       [] {
          auto a = Ref<Qor::Profile::Provider::DatastoreSpaceStatistics>(new Qor::Profile::Provider::DatastoreSpaceStatistics());
          auto b = Ref<Qor::Profile::Provider::DatastoreSpaceStatistics>(new Qor::Profile::Provider::DatastoreSpaceStatistics());
          a->logicalLimitInMB.SetValue(10);
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, true, false, {"x.logicalLimitInMB"}},
      {"AlreadyExists name set against unset",
       [] {
          auto a = Ref<Qor::Fault::AlreadyExists>(new Qor::Fault::AlreadyExists());
          a->name.SetValue("n");
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(new Qor::Fault::AlreadyExists()));
       },
       false, true, false, {}},
      {"ZeltaComplianceResult: inherited mismatch before own status",
       [] {
          auto a = Ref<Qor::Compliance::ZeltaComplianceResult>(new Qor::Compliance::ZeltaComplianceResult());
          auto b = Ref<Qor::Compliance::ZeltaComplianceResult>(new Qor::Compliance::ZeltaComplianceResult());
          a->mismatch = true;
          a->zeltaKeshHealthStatus = "red";
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, false, false, {"x.mismatch", "x.zeltaKeshHealthStatus"}},
      {"ProfileInfo: ProfileId part (other module) first",
       [] {
          auto a = Ref<Qor::Placement::ProfileInfo>(new Qor::Placement::ProfileInfo("u1", "n1"));
          auto b = Ref<Qor::Placement::ProfileInfo>(new Qor::Placement::ProfileInfo("u2", "n2"));
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, false, false, {"x.uniqueId", "x.name"}},
      {"CapabilityBasedProfile: Profile name before isDefault",
       [] {
          auto a = Ref<Qor::Profile::CapabilityBasedProfile>(new Qor::Profile::CapabilityBasedProfile());
          auto b = Ref<Qor::Profile::CapabilityBasedProfile>(new Qor::Profile::CapabilityBasedProfile());
          a->isDefault = true;
          a->name = "gold";
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, false, false, {"x.name", "x.isDefault"}},
      {"TkdDeleteOp: entity then profile, nothing of its own",
       [] {
          auto a = Ref<Qor::Profile::TkdDeleteOp>(new Qor::Profile::TkdDeleteOp());
          auto b = Ref<Qor::Profile::TkdDeleteOp>(new Qor::Profile::TkdDeleteOp());
          a->profile = new Qor::Profile::ProfileId("p");
          b->profile = new Qor::Profile::ProfileId("q");
          a->entity = Obj("e1");
          b->entity = Obj("e2");
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, false, false, {"x.entity.key", "x.profile.uniqueId"}},
      {"ProfileProviderInfo: ProviderInfo part (other module) first",
       [] {
          auto a = Ref<Qor::Profile::Provider::ProfileProviderInfo>(new Qor::Profile::Provider::ProfileProviderInfo());
          auto b = Ref<Qor::Profile::Provider::ProfileProviderInfo>(new Qor::Profile::Provider::ProfileProviderInfo());
          a->uniqueId = "a";
          a->provider = new Ovrel::MoRef("qor.profile.provider.ProfileProvider", "p");
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(b.get()));
       },
       false, false, false, {"x.uniqueId", "x.provider"}},
      {"two Requirements",
       [] { return std::make_pair(Ref<Any>(new Qor::Placement::Requirement()), Ref<Any>(new Qor::Placement::Requirement())); },
       true, true, true, {}},
      {"CapacityRequirement compares its own properties",
       [] {
          auto a = Ref<Qor::Placement::CapacityRequirement>(new Qor::Placement::CapacityRequirement());
          a->provisioningType = Qor::Placement::CapacityRequirement::DISKPROVISIONINGTYPE_THIN;
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(new Qor::Placement::CapacityRequirement()));
       },
       false, false, false, {"x.provisioningType"}},
      {"two CapabilityConstraints",
       [] {
          return std::make_pair(Ref<Any>(new Qor::Profile::CapabilityConstraints()),
                                Ref<Any>(new Qor::Profile::CapabilityConstraints()));
       },
       true, true, true, {}},
      {"a Requirement and a CapacityRequirement",
       [] {
          return std::make_pair(Ref<Any>(new Qor::Placement::Requirement()),
                                Ref<Any>(new Qor::Placement::CapacityRequirement()));
       },
       false, false, false, {"x"}},
      {"service content: optional replicationManager set against unset",
       [] {
          auto a = Ref<Qor::ServiceInstanceContent>(new Qor::ServiceInstanceContent());
          a->replicationManager = new Ovrel::MoRef("qor.replication.ReplicationManager", "r");
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(new Qor::ServiceInstanceContent()));
       },
       false, true, false, {"x.replicationManager"}},
      {"service content: required sessionManager set against unset",
       [] {
          auto a = Ref<Qor::ServiceInstanceContent>(new Qor::ServiceInstanceContent());
          a->sessionManager = new Ovrel::MoRef("qor.auth.SessionManager", "s");
          return std::make_pair(Ref<Any>(a.get()), Ref<Any>(new Qor::ServiceInstanceContent()));
       },
       false, false, false, {"x.sessionManager"}},
   };
   // The diff expectation is checked only for data kinds; for other kinds the listed diff is not
   // used.
   for (auto& c : cases) {
      // make returns a fresh pair each time, so no case sees objects changed by another.
      auto [a, b] = c.make();
      EXPECT_EQ(a->_IsEqual(b.get(), false), c.equal) << c.what;
      EXPECT_EQ(a->_IsEqual(b.get(), true), c.partialAB) << c.what;
      EXPECT_EQ(b->_IsEqual(a.get(), true), c.partialBA) << c.what;
      if (a->_GetType()->GetKind() == Ovrel::kKindData) {
         EXPECT_EQ(Diff(a.get(), b.get()), c.diff) << c.what;
      }
   }
}

// _Clone copies deeply. Each referenced object in the copy is a new object that still compares
// equal, and an unset reference stays null.
TEST_F(QorData, CopiesCloneEveryReferencedObject) {
   Qor::ServiceInstanceContent content;
   content.aboutInfo = new Qor::AboutInfo("storage policy", "7.0", "uuid");
   content.sessionManager = new Ovrel::MoRef("qor.auth.SessionManager", "s");
   content.profileManager = new Ovrel::MoRef("qor.profile.ProfileManager", "p");
   Ref<Qor::ServiceInstanceContent> copy(static_cast<Qor::ServiceInstanceContent*>(content._Clone()));
   EXPECT_TRUE(copy->_IsEqual(&content, false));
   EXPECT_NE(copy->aboutInfo.get(), content.aboutInfo.get());
   EXPECT_NE(copy->sessionManager.get(), content.sessionManager.get());
   EXPECT_NE(copy->profileManager.get(), content.profileManager.get());
   EXPECT_EQ(copy->replicationManager, nullptr);

   Qor::Profile::CapabilityBasedProfile profile;
   profile.profileId = new Qor::Profile::ProfileId("p");
   // The constraints are held through their base member, so the copy must keep the subclass: the
   // dynamic_cast below fails if only the base part was copied.
   auto* sub = new Qor::Profile::SubProfileCapabilityConstraints();
   profile.constraints = sub;
   auto* part = new Qor::Profile::SubProfileCapabilityConstraints::SubProfile();
   sub->GetSubProfiles()->Append(part);
   Ref<Qor::Profile::CapabilityBasedProfile> p2(static_cast<Qor::Profile::CapabilityBasedProfile*>(profile._Clone()));
   EXPECT_TRUE(p2->_IsEqual(&profile, false));
   EXPECT_NE(p2->profileId.get(), profile.profileId.get());
   auto* sub2 = dynamic_cast<Qor::Profile::SubProfileCapabilityConstraints*>(p2->constraints.get());
   ASSERT_NE(sub2, nullptr);
   EXPECT_NE(sub2, sub);
   // Array elements are cloned too, so the copy's first sub-profile is a different object from the
   // original's.
   EXPECT_NE(sub2->GetSubProfiles()->Get(0), part);
}

// Each setter gets a value of the wrong class. It must throw TypeMismatchException, and the getter
// must return the same value afterwards as before.
TEST_F(QorData, SettersNarrowAndLeaveTheMemberOnMismatch) {
   struct Case {
      const char* property;
      Ref<Any> object;
      Ref<Any> wrong;
   } cases[] = {
      {"requirementPropertyInstance", Ref<Any>(new Qor::Fault::PropertyMismatchFault()), Ref<Any>(Hub("h").get())},
      {"hub", Ref<Any>(new Qor::Fault::DefaultProfileAppliesFault()), Ref<Any>(Obj("o").get())},
      {"hubs", Ref<Any>(new Qor::Fault::NonExistentHubs()), Ref<Any>(Hub("h").get())},
      {"provider", Ref<Any>(new Qor::Association::Provider::AssociationProviderInfo()), Ref<Any>(Obj("o").get())},
      {"metadata", Ref<Any>(new Qor::Compliance::Provider::ComplianceProviderInfo()), Ref<Any>(Obj("o").get())},
      {"finder", Ref<Any>(new Qor::Placement::PlacementHubFinder::Info()), Ref<Any>(Hub("h").get())},
      {"profileId", Ref<Any>(new Qor::Placement::CapabilityProfileRequirement()), Ref<Any>(Obj("o").get())},
   };
   for (auto& c : cases) {
      std::string what = c.object->_GetType()->GetName() + "." + c.property;
      TypeLibraryTest::PropertySlot p = FindProperty(c.object.get(), c.property);
      ASSERT_NE(p.info, nullptr) << what;
      Ref<Any> before;
      // getProperty writes the current value into the Ref given by address. The value read here is
      // the baseline that the value read after the failed set is compared with.
      p.info->getProperty(c.object.get(), p.index, &before);
      EXPECT_THROW(p.info->setProperty(c.object.get(), p.index, &c.wrong), Kelvo::TypeMismatchException) << what;
      Ref<Any> after;
      p.info->getProperty(c.object.get(), p.index, &after);
      EXPECT_EQ(after, before) << what;
   }
   // The right class is taken as it is.
   Qor::Fault::PropertyMismatchFault fault;
   Ref<Any> instance(new Qor::Capability::PropertyInstance());
   TypeLibraryTest::PropertySlot p = FindProperty(&fault, "requirementPropertyInstance");
   // A value of the right class is stored as given, without a copy, so the member holds the very
   // same pointer.
   p.info->setProperty(&fault, p.index, &instance);
   EXPECT_EQ(fault.requirementPropertyInstance.get(), instance.get());
}

// ToString must leave out the SSO token and the session id. The username is still printed, so only
// the credential fields are left out, not the whole object.
TEST_F(QorData, CredentialsAreNotFormattedInClear) {
   Qor::Profile::UserAuthSsoToken sso("<token>SECRET-SSO</token>");
   Qor::Profile::UserAuthTlrSessionId session;
   session.tlrSessionId = "SECRET-SESSION";
   session.username = "admin";
   EXPECT_EQ(sso.ToString().find("SECRET-SSO"), std::string::npos) << sso.ToString();
   EXPECT_EQ(session.ToString().find("SECRET-SESSION"), std::string::npos) << session.ToString();
   EXPECT_NE(session.ToString().find("admin"), std::string::npos) << session.ToString();
}

}  // namespace
