// Storage-monitoring enumerations (positions, constants, tag conversions) and
// faults (caught through their bases, also bases of the manager's library;
// optional members and their comparison).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fendro/Types.h"
#include "TypeLibraryTest.h"
#include "Zun/Types.h"

namespace {

using Kelvo::Ref;
using TypeLibraryTest::CaughtAs;
using TypeLibraryTest::Enum;
namespace R = Fendro::Storage::Replication;
namespace P = Fendro::Provider;

// Enumeration tests need only the registration done by the shared base fixture.
class FendroEnums : public TypeLibraryTest::Registered {};

TEST_F(FendroEnums, ValuesHaveTheirPositions) {
   // Each entry names an enumeration and one of its tags, with two numbers that
   // ExpectEnumPositions checks for that tag.
   TypeLibraryTest::ExpectEnumPositions({
      {"fendro.TaskInfo.State", "error", 3, 4},
      {"fendro.EntityReference.EntityType", "nasMount", 12, 13},
      {"fendro.storage.ThinProvisioningStatus", "GREEN", 2, 3},
      {"fendro.storage.AlarmStatus", "Green", 1, 3},
      {"fendro.storage.EntityType", "ReplicationGroupEntity", 17, 18},
      {"fendro.storage.AlarmType", "ReplicationAlarm", 6, 7},
      {"fendro.storage.StorageFileSystem.FileSystemInterfaceVersion", "NFSV3_0", 0, 1},
      {"fendro.storage.StorageArray.PelunProfile", "storageTrelbBlockDevice", 6, 8},
      {"fendro.storage.StorageArray.BlockDeviceInterface", "otherBlock", 3, 4},
      {"fendro.storage.BackingStoragePool.BackingStoragePoolType", "thinAndDeduplicationCombinedPool", 2, 3},
      {"fendro.storage.replication.ReplicationState", "REMOTE_FAILEDOVER", 4, 5},
      {"fendro.provider.PelunProviderInfo.PelunProviderStatus", "syncError", 2, 6},
      {"fendro.provider.PelunProviderInfo.CertificateStatus", "expiryHardLimitReached", 2, 5},
      {"fendro.provider.PelunProviderInfo.ProviderProfile", "Replication", 1, 2},
      {"fendro.provider.PelunProviderInfo.Type", "UNKNOWN", 2, 3},
      {"fendro.provider.OstraPelunProviderSpec.AuthenticationType", "UseSessionId", 1, 2},
   });
   // GetTag maps a position back to its text. Position 5 here is one past the "syncError" entry's
   // listed range above.
   EXPECT_EQ(Enum("fendro.provider.PelunProviderInfo.PelunProviderStatus")->GetTag(5), "disconnected");
   // Position 7 lies beyond storageTrelbBlockDevice at 6, so the profile list continues past the
   // entry checked above.
   EXPECT_EQ(Enum("fendro.storage.StorageArray.PelunProfile")->GetTag(7), "storageTrelbFileSystem");
   // The generated C++ enumerator's value equals the registered position 6, so casts and tag
   // lookups agree.
   EXPECT_EQ(static_cast<int>(Fendro::Storage::StorageArray::PelunProfile::storageTrelbBlockDevice), 6);
   // Same colours, other spelling and order.
   EXPECT_THROW(Enum("fendro.storage.AlarmStatus")->GetValue("GREEN"), Ovrel::Fault::InvalidArgument::Exception);
}

// Constants must hold exactly these texts. Enum constants hold bare tags, and method constants
// hold fully qualified method names.
TEST_F(FendroEnums, ConstantsHoldTheirTexts) {
   struct Case {
      const char* constant;
      const char* text;
   } cases[] = {
      {Fendro::TaskInfo::STATE_SUCCESS, "success"},
      {Fendro::EntityReference::ENTITYTYPE_NASMOUNT, "nasMount"},
      {Fendro::Storage::ALARMSTATUS_RED, "Red"},
      {Fendro::Storage::THINPROVISIONINGSTATUS_GREEN, "GREEN"},
      {Fendro::Storage::ENTITYTYPE_VIRTUALVOLUMEINFOENTITY, "VirtualVolumeInfoEntity"},
      {Fendro::Storage::StorageArray::PELUNPROFILE_BLOCKDEVICE, "blockDevice"},
      {Fendro::Storage::StorageFileSystem::FILESYSTEMINTERFACEVERSION_NFSV3_0, "NFSV3_0"},
      {Fendro::Storage::BackingStoragePool::BACKINGSTORAGEPOOLTYPE_DEDUPLICATIONPOOL, "deduplicationPool"},
      {R::REPLICATIONSTATE_REMOTE_FAILEDOVER, "REMOTE_FAILEDOVER"},
      {P::PelunProviderInfo::CERTIFICATESTATUS_EXPIRYSOFTLIMITREACHED, "expirySoftLimitReached"},
      {P::OstraPelunProviderSpec::AUTHENTICATIONTYPE_USESESSIONID, "UseSessionId"},
      {P::Provider::METHOD_QUERYPROVIDERINFO, "fendro.provider.Provider.queryProviderInfo"},
      {P::PelunProvider::METHOD_QUERYACTIVEALARM, "fendro.provider.PelunProvider.queryActiveAlarm"},
      {Fendro::Auth::SessionManager::METHOD_LOGINBYTOKEN, "fendro.auth.SessionManager.loginByToken"},
      {Fendro::StorageManager::METHOD_QUERYREPLICATIONGROUPINFO, "fendro.StorageManager.queryReplicationGroupInfo"},
   };
   // STREQ compares contents, so the constants may point at any storage holding the same text.
   for (const auto& c : cases) EXPECT_STREQ(c.constant, c.text);
}

// Tags are converted through the named enumeration's own list, in the given order.
TEST_F(FendroEnums, TagConversionsUseTheEnumsOwnList) {
   // For each enumeration, the tags are expected to map to the positions at the same index. For
   // example, "TARGET" maps to 1 and "INTEST" maps to 3.
   TypeLibraryTest::ExpectEnumConversions({
      {"fendro.storage.replication.ReplicationState", {"TARGET", "INTEST"}, {1, 3}},
      {"fendro.storage.BackingStoragePool.BackingStoragePoolType", {"thinAndDeduplicationCombinedPool", "thinProvisioningPool"}, {2, 0}},
      {"fendro.storage.AlarmType", {"CapabilityAlarm", "ComplianceAlarm"}, {1, 4}},
   });
   // Boxed values compare by value; their difference is the bare prefix.
   auto* alarmType = Enum("fendro.storage.AlarmType");
   // Each box call makes a separate boxed value, held by Ref so that it is released at the end of
   // the test.
   Ref<Ovrel::Any> three(alarmType->GetFuncs().box(3)), threeAgain(alarmType->GetFuncs().box(3)), four(alarmType->GetFuncs().box(4));
   // Two distinct boxes of 3 compare equal, so equality goes by value and not by identity.
   EXPECT_TRUE(three->_IsEqual(threeAgain.get(), false));
   Ovrel::PropertyDiffSet diffs;
   // Diffing boxes of 3 and 4 under the prefix "p" records a single difference at that prefix,
   // with no sub-path.
   three->_DiffProperties(four.get(), "p", diffs);
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{"p"});
   // A tag of another enumeration is refused.
   Ref<Ovrel::Array<std::string>> foreign(new Ovrel::Array<std::string>());
   // "Red" is a tag of AlarmStatus, which ALARMSTATUS_RED holds, and not of
   // ThinProvisioningStatus.
   foreign->Append("Red");
   auto* thin = Enum("fendro.storage.ThinProvisioningStatus");
   // The result is wrapped in Ref so that, if no exception came, the returned value would still be
   // released.
   EXPECT_THROW(Ref<Ovrel::Any>(thin->GetFuncs().fromStrings(foreign.get(), thin)), Ovrel::Fault::InvalidArgument::Exception);
}

// This reuses the enumeration fixture's registration, which the fault tests also need.
class FendroFaults : public FendroEnums {};

// Checks that each fault is or is not caught by each exception class, including classes from the
// manager's library.
TEST_F(FendroFaults, FaultsAreCaughtThroughTheirBases) {
   using namespace Fendro::Fault;
   // Each entry has a label, a fresh fault, a catch probe and whether that probe must catch it.
   // Note that InvalidSession is caught as RuntimeFault, while CertificateAuthorityFault and
   // ResourceInUse are not.
   TypeLibraryTest::ExpectCaughtAsStated({
      {"CertificateAuthorityFault as ProviderRegistrationFault", new CertificateAuthorityFault(),
       CaughtAs<ProviderRegistrationFault::Exception>, true},
      {"CertificateAuthorityFault as MethodFault", new CertificateAuthorityFault(), CaughtAs<Ovrel::MethodFault::Exception>, true},
      {"CertificateAuthorityFault as RuntimeFault", new CertificateAuthorityFault(), CaughtAs<Ovrel::RuntimeFault::Exception>, false},
      {"InvalidSession as the manager's NoPermission", new InvalidSession(), CaughtAs<Zun::Fault::NoPermission::Exception>, true},
      {"InvalidSession as SecurityError", new InvalidSession(), CaughtAs<Ovrel::Fault::SecurityError::Exception>, true},
      {"InvalidSession as RuntimeFault", new InvalidSession(), CaughtAs<Ovrel::RuntimeFault::Exception>, true},
      {"AuthConnectionFailed as the manager's NoPermission", new AuthConnectionFailed(),
       CaughtAs<Zun::Fault::NoPermission::Exception>, true},
      {"ResourceInUse as the manager's ResourceInUse", new ResourceInUse(), CaughtAs<Zun::Fault::ResourceInUse::Exception>, true},
      {"ResourceInUse as the manager's ZunFault", new ResourceInUse(), CaughtAs<Zun::Fault::ZunFault::Exception>, true},
      {"ResourceInUse as RuntimeFault", new ResourceInUse(), CaughtAs<Ovrel::RuntimeFault::Exception>, false},
      {"PeerNotReachable as ReplicationFault", new Replication::PeerNotReachable(),
       CaughtAs<Replication::ReplicationFault::Exception>, true},
      {"ReplicationFault as PeerNotReachable", new Replication::ReplicationFault(),
       CaughtAs<Replication::PeerNotReachable::Exception>, false},
      {"MultipleSortSpecsNotSupported as InvalidArgument", new MultipleSortSpecsNotSupported(),
       CaughtAs<Ovrel::Fault::InvalidArgument::Exception>, true},
      {"QueryNotSupported as InvalidArgument", new QueryNotSupported(), CaughtAs<Ovrel::Fault::InvalidArgument::Exception>, true},
      {"ProviderConnectionFailed as RuntimeFault", new ProviderConnectionFailed(), CaughtAs<Ovrel::RuntimeFault::Exception>, true},
      {"SyncInProgress as ProviderSyncFailed", new SyncInProgress(), CaughtAs<ProviderSyncFailed::Exception>, true},
      {"ProviderNotFound as QueryExecutionFault", new ProviderNotFound(), CaughtAs<QueryExecutionFault::Exception>, true},
      {"QsmProfileNotSupported as OmbrilRebindFault", new QsmProfileNotSupported(), CaughtAs<OmbrilRebindFault::Exception>, true},
      {"InternalPelunProviderResyncFailed as FendroFault", new InternalPelunProviderResyncFailed(),
       CaughtAs<FendroFault::Exception>, true},
      {"ZeltaProvidersResyncFailed as FendroFault", new ZeltaProvidersResyncFailed(), CaughtAs<FendroFault::Exception>, false},
      {"InvalidLogin as the manager's NoPermission", new InvalidLogin(), CaughtAs<Zun::Fault::NoPermission::Exception>, false},
   });
}

// Throwing through the base MethodFault pointer must still raise the most derived exception. The
// exception keeps the very fault object that was thrown.
TEST_F(FendroFaults, ExceptionsShareTheirFaultAndNameIt) {
   // Ref keeps the fault alive after the exception is gone, so the pointer comparison below is
   // meaningful.
   Ref<Fendro::Fault::CertificateAuthorityFault> fault(new Fendro::Fault::CertificateAuthorityFault());
   fault->faultCode = 7;
   try {
      // The call goes through the MethodFault base, so the exception type depends on the object,
      // not on the static type.
      static_cast<Ovrel::MethodFault*>(fault.get())->Throw();
      FAIL() << "no exception";
   } catch (Fendro::Fault::ProviderRegistrationFault::Exception& e) {
      // Identity check: the exception holds the same fault object, not a copy.
      EXPECT_EQ(e.GetFault(), fault.get());
      // what() names the most derived fault type and ends in a newline.
      EXPECT_EQ(std::string(e.what()), "Fault cause: fendro.fault.CertificateAuthorityFault\n");
      // Clone returns an owned pointer, held by unique_ptr, and must keep the derived exception
      // type.
      std::unique_ptr<Kelvo::Exception> clone(e.Clone());
      EXPECT_NE(dynamic_cast<Fendro::Fault::CertificateAuthorityFault::Exception*>(clone.get()), nullptr);
   }
   Ref<Fendro::Fault::Replication::SyncOngoing> ongoing(new Fendro::Fault::Replication::SyncOngoing());
   try {
      // This fault lives in the replication submodule, so the check shows that what() uses the
      // full nested name.
      ongoing->Throw();
   } catch (Ovrel::MethodFault::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Fault cause: fendro.fault.replication.SyncOngoing\n");
   }
}

// Optional members start unset, and equality with the flag set to true treats an unset value on
// one side specially.
TEST_F(FendroFaults, OptionalMembersAndTheirComparison) {
   Ref<Fendro::Fault::ProviderOutOfProvisioningResource> fresh(new Fendro::Fault::ProviderOutOfProvisioningResource());
   // Each optional member of a freshly made fault reports unset until it is given a value.
   EXPECT_FALSE(fresh->availableBefore.IsSet());
   EXPECT_FALSE(fresh->total.IsSet());
   EXPECT_FALSE(fresh->isTransient.IsSet());
   Ref<Fendro::Fault::TooMany> set(new Fendro::Fault::TooMany()), unset(new Fendro::Fault::TooMany());
   // Only one of the two faults has maxBatchSize set, to 512.
   set->maxBatchSize.SetValue(512);
   // With the flag true, the receiver that has the value equals the argument that lacks it.
   EXPECT_TRUE(set->_IsEqual(unset.get(), true));
   // With the receiver unset and the argument set, the result is unequal, so the comparison is not
   // symmetric.
   EXPECT_FALSE(unset->_IsEqual(set.get(), true));
   // With the flag false, both directions compare unequal.
   EXPECT_FALSE(set->_IsEqual(unset.get(), false));
   EXPECT_FALSE(unset->_IsEqual(set.get(), false));
   Ref<Fendro::Fault::QueryNotSupported> q1(new Fendro::Fault::QueryNotSupported()), q2(new Fendro::Fault::QueryNotSupported());
   q1->relatedEntityType = Fendro::EntityReference::EntityType::vm;
   q2->relatedEntityType = Fendro::EntityReference::EntityType::host;
   // Both values are set but differ, so even with the flag true the faults are unequal.
   EXPECT_FALSE(q1->_IsEqual(q2.get(), true));
   // Lazy arrays of faults: created empty on first use, still unset.
   Ref<Fendro::Fault::Replication::InvalidReplicationState> state(new Fendro::Fault::Replication::InvalidReplicationState());
   // The getter creates the array on first call and stores it.
   auto* desired = state->GetDesiredState();
   // A second call returns the same array rather than a new one.
   EXPECT_EQ(desired, state->GetDesiredState());
   // The created array is empty.
   EXPECT_EQ(desired->GetCollectionLength(), 0u);
   // The two "providerUrl" arrays: required in one fault, optional in the other.
   auto flagsOf = [](Ovrel::DataObjectType* t) { return t->GetInfo()->properties[0].flags; };
   // Compared with the sibling fault's value on the next line, these flags must differ.
   EXPECT_EQ(flagsOf(Ovrel::GetDoType<Fendro::Fault::ZeltaProvidersResyncFailed>()), 1u);
   EXPECT_EQ(flagsOf(Ovrel::GetDoType<Fendro::Fault::InternalPelunProviderResyncFailed>()), 3u);
   Ref<Fendro::Fault::ZeltaProvidersResyncFailed> z1(new Fendro::Fault::ZeltaProvidersResyncFailed()),
      z2(new Fendro::Fault::ZeltaProvidersResyncFailed());
   // One appended URL on only one side makes the faults unequal even with the flag true.
   z1->GetProviderUrl()->Append("https://a");
   EXPECT_FALSE(z1->_IsEqual(z2.get(), true));
}

}  // namespace
