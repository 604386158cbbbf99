// Storage-awareness client stubs (argument boxing, result narrowing) and
// round trips through the in-process stub adapter to implementations of the
// managers, with the dispatchers' index and argument checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Pelun/Types.h"
#include "TypeLibraryTest.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::Args;
using TypeLibraryTest::MakeStub;
using TypeLibraryTest::RecordingAdapter;
namespace Policy = Pelun::Data::Policy;

// The tests use the fixture's adapter, which keeps the last call's method and boxed arguments and
// hands back whatever answer is set as the result.
class PelunStubs : public TypeLibraryTest::RecordingStubs {};

TEST_F(PelunStubs, ArgumentsAreBoxedByKind) {
   auto policy = MakeStub<Pelun::PolicyManagerStub>("pelun.PolicyManager", adapter.get());
   Ref<Ovrel::DataArray<Policy::Association::AssociatedObject>> objects;
   // With every optional unset and a null container, all five argument slots are still present.
   // Unset optionals and null pointers become null entries.
   policy->GetAssociatedObjects("policy-1", Optional<int64_t>(), nullptr, Optional<int32_t>(), Optional<int32_t>(), objects);
   ASSERT_EQ(adapter->args.size(), 5u);
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(adapter->args[0].get())->GetValue(), "policy-1");
   EXPECT_EQ(adapter->args[1], nullptr);
   EXPECT_EQ(adapter->args[3], nullptr);
   EXPECT_EQ(adapter->args[4], nullptr);
   // Set optionals are boxed at their declared width: a 64-bit primitive for the generation,
   // 32-bit for offset and limit.
   policy->GetAssociatedObjects("policy-1", Optional<int64_t>(9), nullptr, Optional<int32_t>(0), Optional<int32_t>(50), objects);
   EXPECT_EQ(static_cast<Ovrel::Primitive<int64_t>*>(adapter->args[1].get())->GetValue(), 9);
   EXPECT_EQ(static_cast<Ovrel::Primitive<int32_t>*>(adapter->args[4].get())->GetValue(), 50);
   // The stub resolves GetAssociatedObjects to entry 6 of PolicyManager's method table.
   EXPECT_EQ(adapter->method, gPelunPolicyManagerMethodObjects[6]);
   Ref<Ovrel::DataArray<Policy::Compliance::ComplianceResult>> results;
   policy->QueryComplianceResult(nullptr, nullptr, Optional<bool>(), results);
   EXPECT_EQ(adapter->args[2], nullptr);
   policy->QueryComplianceResult(nullptr, nullptr, Optional<bool>(false), results);
   // A set false is boxed as the shared sFalse instance, so the check is by pointer identity.
   EXPECT_EQ(adapter->args[2].get(), Ovrel::Primitive<bool>::Factory::sFalse);

   auto replication = MakeStub<Pelun::ReplicationManagerStub>("pelun.ReplicationManager", adapter.get());
   Ref<Ovrel::DataArray<Pelun::Data::Replication::QueryFaultDomainResult>> domains;
   replication->QueryFaultDomain(nullptr, false, domains);
   // A plain bool argument is boxed the same way as a set optional bool.
   EXPECT_EQ(adapter->args[1].get(), Ovrel::Primitive<bool>::Factory::sFalse);
   auto sessions = MakeStub<Pelun::SessionManagerStub>("pelun.SessionManager", adapter.get());
   // Login sends user and password as two string arguments, the password second.
   sessions->Login("admin", "pw");
   ASSERT_EQ(adapter->args.size(), 2u);
   EXPECT_EQ(static_cast<Ovrel::Primitive<std::string>*>(adapter->args[1].get())->GetValue(), "pw");
   sessions->LoginByToken();
   // A method with no parameters leaves the argument list empty, so arguments are replaced on each
   // call, not accumulated.
   EXPECT_TRUE(adapter->args.empty());
   // LoginByToken is entry 1 of the session manager's table.
   EXPECT_EQ(adapter->method, gPelunSessionManagerMethodObjects[1]);
}

TEST_F(PelunStubs, ResultsAreNarrowedByKind) {
   auto notifications = MakeStub<Pelun::NotificationManagerStub>("pelun.NotificationManager", adapter.get());
   auto providers = MakeStub<Pelun::ProviderManagerStub>("pelun.ProviderManager", adapter.get());
   auto policy = MakeStub<Pelun::PolicyManagerStub>("pelun.PolicyManager", adapter.get());
   // A null answer shows how each result kind copes with no value.
   adapter->answer = nullptr;
   Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>> events;
   // Array results come back as an empty array rather than null.
   notifications->GetEvent(3, events);
   ASSERT_NE(events, nullptr);
   EXPECT_EQ(events->GetCollectionLength(), 0u);
   EXPECT_EQ(static_cast<Ovrel::Primitive<int64_t>*>(adapter->args[0].get())->GetValue(), 3);
   Ref<Pelun::Data::PelunProviderInfo> info(new Pelun::Data::PelunProviderInfo());
   // A single data-object result is overwritten with null, even though info was filled in
   // beforehand.
   providers->QueryPelunProviderInfo(info);
   EXPECT_EQ(info, nullptr);
   Ref<Fendro::Provider::AlarmResult> active(new Fendro::Provider::AlarmResult());
   notifications->GetActiveAlarm(nullptr, active);
   EXPECT_EQ(active, nullptr);
   Ref<Ovrel::DataArray<Policy::Placement::ProvisioningResource>> resources;
   policy->QueryResourceMetadata(resources);
   ASSERT_NE(resources, nullptr);
   // An alarm array may hold compliance alarms beside plain ones.
   Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>> alarms(new Ovrel::DataArray<Fendro::Storage::StorageAlarm>());
   alarms->Append(new Pelun::Data::Notification::ComplianceAlarm());
   adapter->answer = alarms.get();
   Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>> got;
   notifications->GetAlarm(0, got);
   EXPECT_NE(dynamic_cast<Pelun::Data::Notification::ComplianceAlarm*>(got->Get(0)), nullptr);
   // The batch size is an int; a boxed long is refused.
   adapter->answer = new Ovrel::Primitive<int32_t>(500);
   // A 32-bit box matches the declared int result and is unboxed.
   EXPECT_EQ(policy->GetAssociatedPolicyBatchSize(nullptr), 500);
   adapter->answer = new Ovrel::Primitive<int64_t>(500);
   // A 64-bit box holding the same value is rejected, not converted.
   EXPECT_THROW(policy->GetAssociatedPolicyBatchSize(nullptr), Kelvo::TypeMismatchException);
   adapter->answer = nullptr;
   // Unlike arrays and data objects, a scalar result has nothing to fall back on for null, so null
   // also throws.
   EXPECT_THROW(policy->GetAssociatedPolicyBatchSize(nullptr), Kelvo::TypeMismatchException);
   adapter->answer = new Pelun::Data::Notification::StorageEvent();
   // A data object of an unrelated class is refused for the provider-info result.
   EXPECT_THROW(providers->QueryPelunProviderInfo(info), Kelvo::TypeMismatchException);
}

// ---- server side ----

class ServiceInstanceImpl : public Pelun::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   // The base is built with the managed object's name.
   ServiceInstanceImpl() : Ovrel::ManagedObjectImpl("ServiceInstance") {}
   // Ref_ passes the given type name as both MoRef constructor arguments. Each Query override
   // differs only in that name.
   static void Ref_(Ref<Ovrel::MoRef>& r, const char* type) { r = new Ovrel::MoRef(type, type); }
   void QueryPolicyManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.PolicyManager"); }
   void QuerySessionManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.SessionManager"); }
   void QueryNotificationManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.NotificationManager"); }
   void QueryReplicationManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.ReplicationManager"); }
   void QueryMessageCatalogManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.MessageCatalogManager"); }
   void QueryPersistenceManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.PersistenceManager"); }
   void QueryProviderManager(Ref<Ovrel::MoRef>& r) override { Ref_(r, "pelun.ProviderManager"); }
};

// Calls are appended to calls in arrival order, so the tests can check both the order and how
// arguments arrived. Methods with empty bodies leave their results untouched.
class PolicyManagerImpl : public Pelun::PolicyManager, public Ovrel::ManagedObjectImpl {
public:
   PolicyManagerImpl() : Ovrel::ManagedObjectImpl("PolicyManager") {}
   std::vector<std::string> calls;
   void QueryCapabilityMetadata(Ovrel::Array<std::string>*, Ref<Ovrel::DataArray<Qor::Capability::Provider::CapabilityObjectSchema>>&) override {}
   void QueryComplianceResult(Ovrel::DataArray<Policy::Compliance::ComplianceSubject>* subjects, Policy::ContainerId*,
                              const Optional<bool>& skip, Ref<Ovrel::DataArray<Policy::Compliance::ComplianceResult>>& r) override {
      // The three states of the optional are recorded separately, so a test can tell an unset
      // optional from a set false.
      calls.push_back(std::string("Compliance:") + (skip.IsSet() ? (skip.GetValue() ? "skip" : "recompute") : "unset"));
      r = new Ovrel::DataArray<Policy::Compliance::ComplianceResult>();
      // A null subject array yields an empty result. Otherwise there is one result per subject,
      // whose entity is the subject's first id.
      for (size_t i = 0; subjects && i < subjects->GetCollectionLength(); ++i) {
         auto* result = new Policy::Compliance::ZeltaComplianceResult();
         result->entity = subjects->Get(i)->GetSubjectId()->Get(0);
         result->complianceStatus = Policy::Compliance::ComplianceResult::COMPLIANCESTATUS_COMPLIANT;
         result->zeltaHealthStatus = "green";
         r->Append(result);
      }
   }
   void QueryPolicy(Ovrel::DataArray<Fendro::Storage::Replication::DeviceId>*, Policy::ContainerId*,
                    Ref<Ovrel::DataArray<Policy::QueryPolicyResult>>&) override {}
   void QueryMatchingContainer(Policy::StorageProfile* profile, Policy::Placement::MatchingSubject*, Ovrel::DataArray<Policy::ContainerId>*,
                               Ref<Ovrel::DataArray<Policy::Placement::MatchingContainerInfo>>&) override {
      // Throws InvalidProfile when the profile or its profile member is null. The round-trip test
      // catches it through its StorageFault base.
      if (!profile || !profile->profile) Ref<Pelun::Fault::InvalidProfile>(new Pelun::Fault::InvalidProfile())->Throw();
   }
   void QueryResourceMetadata(Ref<Ovrel::DataArray<Policy::Placement::ProvisioningResource>>&) override {}
   void PostPolicyReconfigureNotify(Ovrel::DataArray<Policy::ReconfiguredObjectInfo>* details, Qor::Profile::UserAuth*) override {
      // Records the detail count, or 0 for a null array.
      calls.push_back("Notify:" + std::to_string(details ? details->GetCollectionLength() : 0));
   }
   void GetAssociatedObjects(const std::string& id, const Optional<int64_t>& generation, Policy::ContainerId*,
                             const Optional<int32_t>& offset, const Optional<int32_t>& limit,
                             Ref<Ovrel::DataArray<Policy::Association::AssociatedObject>>&) override {
      // Unset optionals are written as "-". For example, id "gold" with only offset 10 set records
      // "Objects:gold/-/10/-".
      calls.push_back("Objects:" + id + "/" + (generation.IsSet() ? std::to_string(generation.GetValue()) : "-") + "/" +
                      (offset.IsSet() ? std::to_string(offset.GetValue()) : "-") + "/" +
                      (limit.IsSet() ? std::to_string(limit.GetValue()) : "-"));
   }
   void GetAssociatedObjectsV2(const std::string&, const Optional<int64_t>&, Ovrel::DataArray<Policy::Association::AssociatedObjectSpec>*,
                               Ref<Ovrel::DataArray<Policy::Association::AssociatedObjectResult>>&) override {}
   void GetAssociatedPolicy(Ovrel::Array<std::string>*, Policy::ContainerId*, Ref<Ovrel::DataArray<Policy::Association::AssociatedPolicy>>&) override {
      // Every call throws TooMany with maxBatchSize set to 512.
      Ref<Fendro::Fault::TooMany> f(new Fendro::Fault::TooMany());
      f->maxBatchSize.SetValue(512);
      f->Throw();
   }
   void GetAssociatedPolicyV2(Ovrel::DataArray<Policy::Association::AssociatedPolicySpec>*,
                              Ref<Ovrel::DataArray<Policy::Association::AssociatedPolicyResult>>&) override {}
   int32_t GetAssociatedPolicyBatchSize(Policy::ContainerId*) override { return 500; }
   void GetAssociatedPolicyBatchSizeV2(Ovrel::Array<std::string>* types,
                                       Ref<Ovrel::DataArray<Policy::Association::AssociatedPolicyBatchSize>>& r) override {
      // One batch-size entry of 100 per requested type. A null type array gives an empty result.
      r = new Ovrel::DataArray<Policy::Association::AssociatedPolicyBatchSize>();
      for (size_t i = 0; types && i < types->GetCollectionLength(); ++i)
         r->Append(new Policy::Association::AssociatedPolicyBatchSize(types->Get(i), 100));
   }
};

class SessionManagerImpl : public Pelun::SessionManager, public Ovrel::ManagedObjectImpl {
public:
   SessionManagerImpl() : Ovrel::ManagedObjectImpl("SessionManager") {}
   std::vector<std::string> calls;
   void Login(const std::string& user, const std::string& password) override {
      // The attempt is recorded before the password is checked, so failed logins appear in calls
      // too.
      calls.push_back("Login:" + user);
      if (password != "right") Ref<Pelun::Fault::InvalidLogin>(new Pelun::Fault::InvalidLogin())->Throw();
   }
   void LoginByToken() override { calls.push_back("Token"); }
   void Logout() override { calls.push_back("Logout"); }
};

class ProviderManagerImpl : public Pelun::ProviderManager, public Ovrel::ManagedObjectImpl {
public:
   ProviderManagerImpl() : Ovrel::ManagedObjectImpl("ProviderManager") {}
   // The counter lets a test show that a refused dispatch never reached the method.
   int calls = 0;
   void QueryPelunProviderInfo(Ref<Pelun::Data::PelunProviderInfo>& r) override {
      ++calls;
      r = new Pelun::Data::PelunProviderInfo();
      r->uid = "provider";
      // The supported profile is stored as its enum tag string.
      r->GetSupportedProfile()->Append(Pelun::Data::PROVIDERPROFILE_REPLICATIONPROFILE);
   }
};

class PelunRoundTrip : public TypeLibraryTest::InProcessRoundTrip<> {
protected:
   template <class I>
   static void Dispatch(Ovrel::ManagedObjectImpl* impl, int index, Args args) {
      Ref<Ovrel::Any> result;
      Ovrel::GetMoType<I>()->Invoke(impl, index, args, result);
   }
};

TEST_F(PelunRoundTrip, ServiceInstanceHandsOutItsManagers) {
   Ref<ServiceInstanceImpl> impl(new ServiceInstanceImpl());
   // Serve returns a stub whose calls reach impl through the in-process adapter.
   auto stub = Serve<Pelun::ServiceInstance>(impl.get());
   struct Case {
      std::function<void(Ref<Ovrel::MoRef>&)> call;
      const char* type;
   } cases[] = {
      {[&](Ref<Ovrel::MoRef>& r) { stub->QueryPolicyManager(r); }, "pelun.PolicyManager"},
      {[&](Ref<Ovrel::MoRef>& r) { stub->QuerySessionManager(r); }, "pelun.SessionManager"},
      {[&](Ref<Ovrel::MoRef>& r) { stub->QueryProviderManager(r); }, "pelun.ProviderManager"},
      {[&](Ref<Ovrel::MoRef>& r) { stub->QueryMessageCatalogManager(r); }, "pelun.MessageCatalogManager"},
   };
   for (auto& c : cases) {
      Ref<Ovrel::MoRef> r;
      // Each call fills r through the round trip, then the type name is checked against the row.
      c.call(r);
      ASSERT_NE(r, nullptr) << c.type;
      EXPECT_EQ(r->GetTypeName(), c.type);
   }
   // The test expects index 7 to fall outside ServiceInstance's method table and be refused with
   // InvalidArgument.
   EXPECT_THROW(Dispatch<Pelun::ServiceInstance>(impl.get(), 7, Args{}), Ovrel::Fault::InvalidArgument::Exception);
}

TEST_F(PelunRoundTrip, PolicyManagerAnswersAndFaults) {
   Ref<PolicyManagerImpl> impl(new PolicyManagerImpl());
   auto stub = Serve<Pelun::PolicyManager>(impl.get());
   Ref<Ovrel::DataArray<Policy::Compliance::ComplianceSubject>> subjects(new Ovrel::DataArray<Policy::Compliance::ComplianceSubject>());
   auto* subject = new Policy::Compliance::ComplianceSubject();
   auto* share = new Policy::FileShareId();
   share->id = "share-1";
   subject->GetSubjectId()->Append(share);
   subjects->Append(subject);
   Ref<Ovrel::DataArray<Policy::Compliance::ComplianceResult>> results;
   // The first call sends the optional unset and the second sends it set to false. results keeps
   // only the second answer.
   stub->QueryComplianceResult(subjects.get(), nullptr, Optional<bool>(), results);
   stub->QueryComplianceResult(subjects.get(), nullptr, Optional<bool>(false), results);
   ASSERT_EQ(results->GetCollectionLength(), 1u);
   auto* zelta = dynamic_cast<Policy::Compliance::ZeltaComplianceResult*>(results->Get(0));
   ASSERT_NE(zelta, nullptr);
   EXPECT_EQ(zelta->zeltaHealthStatus, "green");
   // The entity crosses the round trip as a FileShareId and keeps its id.
   EXPECT_EQ(static_cast<Policy::FileShareId*>(zelta->entity.get())->id, "share-1");

   Ref<Ovrel::DataArray<Policy::Association::AssociatedObject>> objects;
   stub->GetAssociatedObjects("gold", Optional<int64_t>(), nullptr, Optional<int32_t>(10), Optional<int32_t>(), objects);
   EXPECT_EQ(stub->GetAssociatedPolicyBatchSize(nullptr), 500);
   Ref<Ovrel::Array<std::string>> types(new Ovrel::Array<std::string>());
   types->Append(Policy::STORAGEOBJECTTYPE_ZELTA_OBJECT);
   Ref<Ovrel::DataArray<Policy::Association::AssociatedPolicyBatchSize>> sizes;
   stub->GetAssociatedPolicyBatchSizeV2(types.get(), sizes);
   EXPECT_EQ(sizes->Get(0)->key, "ZELTA_OBJECT");
   EXPECT_EQ(sizes->Get(0)->batchSize, 100);
   Ref<Ovrel::DataArray<Policy::ReconfiguredObjectInfo>> details(new Ovrel::DataArray<Policy::ReconfiguredObjectInfo>());
   details->Append(new Policy::ReconfiguredDiskInfo());
   stub->PostPolicyReconfigureNotify(details.get(), nullptr);
   // The recorded order matches the calls above, and each optional arrives in the state it was
   // sent.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Compliance:unset", "Compliance:recompute", "Objects:gold/-/10/-", "Notify:1"}));

   Ref<Ovrel::DataArray<Policy::Association::AssociatedPolicy>> policies;
   // The TooMany thrown by the implementation reaches the caller as its own exception type.
   EXPECT_THROW(stub->GetAssociatedPolicy(nullptr, nullptr, policies), Fendro::Fault::TooMany::Exception);
   Ref<Ovrel::DataArray<Policy::Placement::MatchingContainerInfo>> matches;
   Ref<Policy::StorageProfile> profile(new Policy::StorageProfile());
   Ref<Policy::Placement::MatchingSubject> what(new Policy::Placement::MatchingSubject());
   // A default StorageProfile has no profile member set, so the implementation throws
   // InvalidProfile, which the caller catches as StorageFault.
   EXPECT_THROW(stub->QueryMatchingContainer(profile.get(), what.get(), nullptr, matches), Pelun::Fault::StorageFault::Exception);

   // The dispatcher checks index and required values before the implementation runs.
   impl->calls.clear();
   // Index 12 is beyond PolicyManager's method table.
   EXPECT_THROW(Dispatch<Pelun::PolicyManager>(impl.get(), 12, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   // Index 6 is GetAssociatedObjects. Five nulls are refused because its id is not optional, and
   // an empty argument list is refused as well.
   EXPECT_THROW(Dispatch<Pelun::PolicyManager>(impl.get(), 6, Args{nullptr, nullptr, nullptr, nullptr, nullptr}),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Dispatch<Pelun::PolicyManager>(impl.get(), 6, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   // A container of another class than the declared one is refused.
   EXPECT_THROW(Dispatch<Pelun::PolicyManager>(impl.get(), 10, Args{Ref<Ovrel::Any>(new Policy::StorageObjectId())}),
                Kelvo::TypeMismatchException);
   // None of the refused dispatches reached the implementation.
   EXPECT_TRUE(impl->calls.empty());
}

TEST_F(PelunRoundTrip, SessionAndProviderManagers) {
   Ref<SessionManagerImpl> sessions(new SessionManagerImpl());
   auto stub = Serve<Pelun::SessionManager>(sessions.get());
   stub->Login("admin", "right");
   // The InvalidLogin thrown by the implementation arrives as its own exception type.
   EXPECT_THROW(stub->Login("admin", "wrong"), Pelun::Fault::InvalidLogin::Exception);
   stub->LoginByToken();
   stub->Logout();
   EXPECT_EQ(sessions->calls, (std::vector<std::string>{"Login:admin", "Login:admin", "Token", "Logout"}));
   sessions->calls.clear();
   // Index 3 is refused, and so are two null arguments at index 0, both before Login runs.
   EXPECT_THROW(Dispatch<Pelun::SessionManager>(sessions.get(), 3, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(Dispatch<Pelun::SessionManager>(sessions.get(), 0, Args{nullptr, nullptr}), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_TRUE(sessions->calls.empty());

   Ref<ProviderManagerImpl> providers(new ProviderManagerImpl());
   auto providerStub = Serve<Pelun::ProviderManager>(providers.get());
   Ref<Pelun::Data::PelunProviderInfo> info;
   providerStub->QueryPelunProviderInfo(info);
   // The tag stored by the implementation comes back as the same string.
   EXPECT_EQ(info->GetSupportedProfile()->Get(0), "ReplicationProfile");
   // One method, yet another index is refused rather than served.
   EXPECT_THROW(Dispatch<Pelun::ProviderManager>(providers.get(), 3, Args{}), Ovrel::Fault::InvalidArgument::Exception);
   // Only the stub call counted; the refused dispatch did not.
   EXPECT_EQ(providers->calls, 1);
}

}  // namespace
