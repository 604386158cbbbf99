// Storage-policy enumerations (value positions, exported constants, string
// conversions) and faults (exception classes caught through their bases).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Qor/Types.h"
#include "TypeLibraryTest.h"

namespace {

using Kelvo::Ref;
using TypeLibraryTest::CaughtAs;
using TypeLibraryTest::Enum;

// Adds nothing to the registration setup; QorFaults derives from it to share that setup.
class QorEnums : public TypeLibraryTest::Registered {};

// Tags of each enumeration are checked against numbers held by the registered type.
TEST_F(QorEnums, ValuesHaveTheirPositions) {
   // Each entry names an enumeration, one of its tags and two numbers the helper checks for that
   // tag.
   TypeLibraryTest::ExpectEnumPositions({
      {"qor.LoggingConfiguration.Component", "ovrel", 7, 8},
      {"qor.LoggingConfiguration.LogLevel", "TRACE", 2, 3},
      {"qor.ServerObjectRef.ObjectType", "unknown", 9, 10},
      {"qor.ServerObjectRef.OmbrilType", "Swap", 2, 3},
      {"qor.QorDebugManager.KeystoreName", "TRUSTED_ROOTS", 1, 2},
      {"qor.capability.Operator", "NOT", 0, 1},
      {"qor.capability.provider.LineOfServiceInfo.LineOfServiceEnum", "DATASTORE_IO_CONTROL", 7, 9},
      {"qor.capability.types.BuiltinTypesEnum", "HVX_POLICY", 9, 10},
      {"qor.capability.types.BuiltinGenericTypesEnum", "HVX_SET", 1, 2},
      {"qor.capability.types.TimeUnitEnum", "YEARS", 6, 7},
      {"qor.compliance.ComplianceResult.ComplianceStatus", "nonCompliant", 1, 5},
      {"qor.compliance.ComplianceResult.ComplianceTaskStatus", "failed", 2, 3},
      {"qor.compliance.EntityHealthStatus.HealthStatus", "unknown", 3, 4},
      {"qor.compliance.EntityHealthStatus.DatastoreAccessibilityStatus", "notApplicable", 3, 4},
      {"qor.placement.CapacityRequirement.DiskProvisioningType", "per_policy", 2, 3},
      {"qor.profile.EntityAssociations.Operation", "REGISTER", 1, 5},
      {"qor.profile.VmAssociations.Operation", "RECONFIGURE", 1, 4},
      {"qor.profile.IofilterInfo.FilterType", "DATASTOREIOCONTROL", 6, 7},
      {"qor.profile.CapabilityBasedProfile.SystemCreatedProfileType", "ZeltaPMemDefaultProfile", 4, 5},
      {"qor.provider.AtomFeedQsProviderType", "REQUIREMENTS_PROFILE", 4, 5},
   });
   // The C++ enumerator's value equals the position 7 registered for "ovrel" above.
   EXPECT_EQ(static_cast<int>(Qor::LoggingConfiguration::Component::ovrel), 7);
   EXPECT_EQ(static_cast<int>(Qor::Capability::Types::BuiltinTypesEnum::HVX_POLICY), 9);
}

// The exported constants hold either an enumeration tag's text or a method's full
// "interface.method" name.
TEST_F(QorEnums, ConstantsHoldTheValueAndMethodNames) {
   // Pairs a constant with the text it must hold.
   struct Case {
      const char* constant;
      const char* text;
   } cases[] = {
      {Qor::ServerObjectRef::OBJECTTYPE_DATASTORE, "datastore"},
      {Qor::ServerObjectRef::OBJECTTYPE_VIRTUALDISKUUID, "virtualDiskUUID"},
      {Qor::ServerObjectRef::OMBRILTYPE_CONFIG, "Config"},
      {Qor::QorDebugManager::KEYSTORENAME_TRUSTED_ROOTS, "TRUSTED_ROOTS"},
      {Qor::LoggingConfiguration::COMPONENT_HTTPCLIENT_HEADER, "httpclient_header"},
      {Qor::LoggingConfiguration::LOGLEVEL_DEBUG, "DEBUG"},
      {Qor::Capability::OPERATOR_NOT, "NOT"},
      {Qor::Capability::Provider::LineOfServiceInfo::LINEOFSERVICEENUM_DATA_PROTECTION, "DATA_PROTECTION"},
      {Qor::Capability::Types::TIMEUNITENUM_SECONDS, "SECONDS"},
      {Qor::Compliance::ComplianceResult::COMPLIANCESTATUS_NONCOMPLIANT, "nonCompliant"},
      {Qor::Placement::CapacityRequirement::DISKPROVISIONINGTYPE_PER_POLICY, "per_policy"},
      {Qor::Profile::RESOURCETYPEENUM_STORAGE, "STORAGE"},
      {Qor::Profile::PolicyAssociation::PROVISIONINGTYPE_EAGERZEROEDTHICK, "eagerZeroedThick"},
      {Qor::Profile::CapabilityBasedProfile::PROFILECATEGORYENUM_DATA_SERVICE_POLICY, "DATA_SERVICE_POLICY"},
      {Qor::Provider::ATOMFEEDQSPROVIDERTYPE_CAPABILITY_METADATA, "CAPABILITY_METADATA"},
      {Qor::ServiceInstance::METHOD_RETRIEVECONTENT, "qor.ServiceInstance.retrieveContent"},
      {Qor::Auth::SessionManager::METHOD_LOGINBYTOKEN, "qor.auth.SessionManager.loginByToken"},
      {Qor::Compliance::ComplianceManager::METHOD_ZELTAENTITIESCHECKCOMPLIANCE,
       "qor.compliance.ComplianceManager.zeltaEntitiesCheckCompliance"},
      {Qor::Compliance::Provider::ComplianceProvider::METHOD_CHECKCOMPLIANCE,
       "qor.compliance.provider.ComplianceProvider.checkCompliance"},
      {Qor::Profile::ProfileManager::METHOD_DELETE, "qor.profile.ProfileManager.delete"},
      {Qor::Placement::PlacementSolver::METHOD_QUERYMATCHINGHUB, "qor.placement.PlacementSolver.queryMatchingHub"},
      {Qor::Replication::ReplicationManager::METHOD_QUERYREPLICATIONGROUPS,
       "qor.replication.ReplicationManager.queryReplicationGroups"},
   };
   // STREQ compares contents, so only the text, not the storage, of each constant is checked.
   for (const auto& c : cases) EXPECT_STREQ(c.constant, c.text);
}

// The same tag can convert differently in different enumerations.
TEST_F(QorEnums, StringConversionsUseTheEnumsOwnList) {
   // CLONE is given 4 for EntityAssociations and 3 for VmAssociations, while CREATE is 0 in both.
   TypeLibraryTest::ExpectEnumConversions({
      {"qor.profile.EntityAssociations.Operation", {"CREATE", "CLONE"}, {0, 4}},
      {"qor.profile.VmAssociations.Operation", {"CREATE", "CLONE"}, {0, 3}},
      {"qor.ServerObjectRef.ObjectType", {"cluster", "virtualMachine"}, {8, 0}},
   });
   // A tag of another enumeration is refused, not mapped to some number.
   Ref<Ovrel::Array<std::string>> reg(new Ovrel::Array<std::string>());
   // REGISTER is a tag of EntityAssociations, not of VmAssociations.
   reg->Append("REGISTER");
   auto* vm = Enum("qor.profile.VmAssociations.Operation");
   // The result is wrapped in a Ref so it is released should the call return instead of throwing.
   EXPECT_THROW(Ref<Ovrel::Any>(vm->GetFuncs().fromStrings(reg.get(), vm)), Ovrel::Fault::InvalidArgument::Exception);
   // Tags match case-sensitively: "clone" is refused though "CLONE" is accepted.
   EXPECT_THROW(vm->GetValue("clone"), Ovrel::Fault::InvalidArgument::Exception);
   // 4 is refused here, although CLONE has 4 in EntityAssociations.
   EXPECT_THROW(vm->GetTag(4), Ovrel::Fault::InvalidArgument::Exception);
   // A boxed value of another enumeration is a type mismatch.
   Ref<Ovrel::Any> other(new Ovrel::Primitive<Qor::Profile::EntityAssociations::Operation>(
      Qor::Profile::EntityAssociations::Operation::CREATE));
   // The check is on the boxed value's type, not its number: CREATE exists in both enumerations
   // yet is refused.
   EXPECT_THROW(vm->GetFuncs().toInt(other.get()), Kelvo::TypeMismatchException);
   // box wraps a bare integer in the enumeration's own boxed type.
   Ref<Ovrel::Any> own(vm->GetFuncs().box(3));
   EXPECT_EQ(vm->GetFuncs().toInt(own.get()), 3);
   // The boxed value reports vm as its type, so toInt accepts it.
   EXPECT_EQ(own->_GetType(), vm);
}

// Shares the fixture's setup; used only to group the fault tests.
class QorFaults : public QorEnums {};

// Each row states whether an exception thrown for a fault is caught by a given exception class.
TEST_F(QorFaults, FaultsAreCaughtThroughTheirBases) {
   using namespace Qor::Fault;
   // A row holds a label, a newly allocated fault, a probe that tries one catch type and whether
   // that catch must succeed.
   TypeLibraryTest::ExpectCaughtAsStated({
      {"DefaultProfileAppliesFault as CompatibilityCheckFault", new DefaultProfileAppliesFault(),
       CaughtAs<CompatibilityCheckFault::Exception>, true},
      {"DefaultProfileAppliesFault as PropertyMismatchFault", new DefaultProfileAppliesFault(),
       CaughtAs<PropertyMismatchFault::Exception>, false},
      {"NotFound as CompatibilityCheckFault", new NotFound(), CaughtAs<CompatibilityCheckFault::Exception>, false},
      {"NotFound as InvalidLogin", new NotFound(), CaughtAs<InvalidLogin::Exception>, false},
      {"NotFound as QORFault", new NotFound(), CaughtAs<QORFault::Exception>, true},
      {"IncompatibleVendorSpecificRuleSet as PropertyMismatchFault", new IncompatibleVendorSpecificRuleSet(),
       CaughtAs<PropertyMismatchFault::Exception>, true},
      {"IncompatibleVendorSpecificRuleSet as CapabilityProfilePropertyMismatchFault",
       new IncompatibleVendorSpecificRuleSet(), CaughtAs<CapabilityProfilePropertyMismatchFault::Exception>, true},
      {"IncompatibleVendorSpecificRuleSet as MethodFault", new IncompatibleVendorSpecificRuleSet(),
       CaughtAs<Ovrel::MethodFault::Exception>, true},
      {"IncompatibleVendorSpecificRuleSet as DefaultProfileAppliesFault", new IncompatibleVendorSpecificRuleSet(),
       CaughtAs<DefaultProfileAppliesFault::Exception>, false},
      {"qor ResourceInUse as the manager API's ResourceInUse", new ResourceInUse(),
       CaughtAs<Zun::Fault::ResourceInUse::Exception>, false},
      {"qor NotFound as the manager API's NotFound", new NotFound(), CaughtAs<Zun::Fault::NotFound::Exception>, false},
      {"QORFault as RuntimeFault", new QORFault(), CaughtAs<Ovrel::RuntimeFault::Exception>, false},
      {"InvalidLogin as QORFault", new InvalidLogin(), CaughtAs<QORFault::Exception>, true},
      {"NonExistentHubs as LegacyHubsNotSupported", new NonExistentHubs(),
       CaughtAs<LegacyHubsNotSupported::Exception>, false},
   });
}

// A fault thrown through its root class is caught by a base exception type and still refers to the
// same fault object.
TEST_F(QorFaults, ExceptionsShareTheirFaultAndNameIt) {
   Ref<Qor::Fault::DefaultProfileAppliesFault> fault(new Qor::Fault::DefaultProfileAppliesFault());
   // The hub is set on the derived fault and read back below through CompatibilityCheckFault.
   fault->hub = new Qor::Placement::PlacementHub("Datastore", "ds-1");
   // Throwing through the root pointer shows Throw raises the exception of the fault's dynamic
   // type.
   Ovrel::MethodFault* asRoot = fault.get();
   try {
      asRoot->Throw();
      // Reached only if Throw returned.
      FAIL() << "no exception";
   } catch (Qor::Fault::CompatibilityCheckFault::Exception& e) {
      // The exception refers to the very fault that was thrown, not a copy.
      EXPECT_EQ(e.GetFault(), fault.get());
      auto* f = static_cast<Qor::Fault::CompatibilityCheckFault*>(e.GetFault());
      EXPECT_EQ(f->hub->hubId, "ds-1");
      // The message names the fault's dynamic type even though it was caught through a base.
      EXPECT_EQ(std::string(e.what()), "Fault cause: qor.fault.DefaultProfileAppliesFault\n");
      // The clone keeps the derived exception type, not the type it was caught as.
      std::unique_ptr<Kelvo::Exception> clone(e.Clone());
      EXPECT_NE(dynamic_cast<Qor::Fault::DefaultProfileAppliesFault::Exception*>(clone.get()), nullptr);
   }
   // CreateException builds the exception without throwing it; the test owns and deletes the
   // result.
   std::unique_ptr<Ovrel::MethodFault::Exception> created(fault->CreateException());
   EXPECT_NE(dynamic_cast<Qor::Fault::DefaultProfileAppliesFault::Exception*>(created.get()), nullptr);
}

}  // namespace
