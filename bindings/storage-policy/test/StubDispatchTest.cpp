// Storage-policy client stubs (method-object slots, argument boxing, result
// narrowing), server dispatchers (index checks) and round trips through the
// in-process stub adapter for interfaces of every module that declares one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Qor/Types.h"
#include "TypeLibraryTest.h"

namespace {

using Kelvo::Optional;
using Kelvo::Ref;
using TypeLibraryTest::Args;
using TypeLibraryTest::MakeStub;
using TypeLibraryTest::RecordingAdapter;
using TypeLibraryTest::Str;

// Records every call and answers with a preset value.
class QorStubs : public TypeLibraryTest::RecordingStubs {};

// Each operation hands the runtime its own slot of the interface's
// method-object table and as many arguments as the method has parameters.
TEST_F(QorStubs, OperationsUseTheirSlotAndArgumentCount) {
   // The lambdas below capture this raw pointer instead of the fixture, so each stub they build
   // talks to the fixture's recording adapter, which outlives every call made in this test.
   RecordingAdapter* a = adapter.get();
   // Each entry names a call, runs it, and gives the method object and the argument count the
   // adapter should record. Entries with no parameters expect 0 even when the method returns a
   // result through an out reference, because the result is not an argument.
   ExpectSlots({
      {"ServiceInstance.retrieveContent",
       [a] { Ref<Qor::ServiceInstanceContent> r; MakeStub<Qor::ServiceInstanceStub>("qor.ServiceInstance", a)->RetrieveContent(r); },
       gQorServiceInstanceMethodObjects[0], 0},
      {"ServiceInstance content getter",
       [a] { Ref<Qor::ServiceInstanceContent> r; MakeStub<Qor::ServiceInstanceStub>("qor.ServiceInstance", a)->GetContent(r); },
       gQorServiceInstanceMethodObjects[3], 0},
      {"QorDebugManager.generateHprofDump",
       [a] { MakeStub<Qor::QorDebugManagerStub>("qor.QorDebugManager", a)->GenerateHprofDump(); },
       gQorQorDebugManagerMethodObjects[10], 0},
      {"QorDebugManager.deleteTag",
       [a] {
          // An empty but non-null tag array plus the string "c" make the two arguments counted for
          // deleteTag in slot 4.
          Ref<Ovrel::Array<std::string>> tags(new Ovrel::Array<std::string>());
          MakeStub<Qor::QorDebugManagerStub>("qor.QorDebugManager", a)->DeleteTag(tags.get(), "c");
       },
       gQorQorDebugManagerMethodObjects[4], 2},
      {"AtomFeedQsProvider.queryAtomFeedQsProviderIds",
       [a] { Ref<Ovrel::Array<std::string>> r; MakeStub<Qor::AtomFeedQsProviderStub>("qor.AtomFeedQsProvider", a)->QueryAtomFeedQsProviderIds(r); },
       gQorAtomFeedQsProviderMethodObjects[0], 0},
      {"SessionManager.logout", [a] { MakeStub<Qor::Auth::SessionManagerStub>("qor.auth.SessionManager", a)->Logout(); },
       gQorAuthSessionManagerMethodObjects[1], 0},
      {"PlacementSolver.checkRequirements",
       [a] {
          Ref<Ovrel::DataArray<Qor::Placement::CompatibilityResult>> r;
          // All three inputs are null, yet the expected count is still 3, so a null parameter
          // keeps its place in the argument list instead of being dropped.
          MakeStub<Qor::Placement::PlacementSolverStub>("qor.placement.PlacementSolver", a)->CheckRequirements(nullptr, nullptr, nullptr, r);
       },
       gQorPlacementPlacementSolverMethodObjects[4], 3},
      {"PlacementSolver.getProfileToCompatibleDatastores",
       [a] {
          Ref<Ovrel::DataArray<Qor::Placement::ProfileToDatastoreInfo>> r;
          MakeStub<Qor::Placement::PlacementSolverStub>("qor.placement.PlacementSolver", a)->GetProfileToCompatibleDatastores(nullptr, r);
       },
       gQorPlacementPlacementSolverMethodObjects[5], 1},
      {"ProfileManager.delete",
       [a] {
          Ref<Ovrel::DataArray<Qor::Profile::ProfileOperationOutcome>> r;
          MakeStub<Qor::Profile::ProfileManagerStub>("qor.profile.ProfileManager", a)->Delete(nullptr, r);
       },
       gQorProfileProfileManagerMethodObjects[6], 1},
      {"ProfileManager.associateAndApplyZeltaEntities",
       [a] {
          Ref<Ovrel::DataArray<Qor::Profile::AssociateAndApplyPolicyStatus>> r;
          // Slot 38 of the profile manager table is used, so these tables are indexed by
          // declaration order and not packed by module.
          MakeStub<Qor::Profile::ProfileManagerStub>("qor.profile.ProfileManager", a)->AssociateAndApplyZeltaEntities(nullptr, r);
       },
       gQorProfileProfileManagerMethodObjects[38], 1},
      {"ProfileProvider.searchApplicableDefaultProfile",
       [a] {
          Ref<Ovrel::DataArray<Qor::Profile::Profile>> r;
          MakeStub<Qor::Profile::Provider::ProfileProviderStub>("qor.profile.provider.ProfileProvider", a)
             ->SearchApplicableDefaultProfile(nullptr, nullptr, r);
       },
       gQorProfileProviderProfileProviderMethodObjects[9], 2},
      {"ReplicationManager.queryReplicationGroups",
       [a] {
          Ref<Ovrel::DataArray<Qor::Replication::QueryReplicationGroupResult>> r;
          MakeStub<Qor::Replication::ReplicationManagerStub>("qor.replication.ReplicationManager", a)->QueryReplicationGroups(nullptr, r);
       },
       gQorReplicationReplicationManagerMethodObjects[0], 1},
      {"ComplianceManager.zeltaEntitiesCheckCompliance",
       [a] {
          Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>> r;
          // The boolean false still counts as an argument, giving two for this call with a null
          // first parameter.
          MakeStub<Qor::Compliance::ComplianceManagerStub>("qor.compliance.ComplianceManager", a)->ZeltaEntitiesCheckCompliance(nullptr, false, r);
       },
       gQorComplianceComplianceManagerMethodObjects[11], 2},
   });
   // Slot 3 is the content getter listed above; the property flag separates it from the
   // retrieveContent operation in slot 0, although both fill the same out reference.
   EXPECT_TRUE(gQorServiceInstanceMethodObjects[3]->IsProperty());
   // The provider base has no method: its table holds only the final null.
   EXPECT_EQ(gQorProviderProviderMethodObjects[0], nullptr);
   // The task table also starts with its terminating null, so the Task interface declares no
   // method of its own.
   EXPECT_EQ(gQorTaskMethodObjects[0], nullptr);
}

// Checks how each argument kind reaches the adapter: unset optionals become null, set optionals
// become boxed primitives, and booleans become the shared true and false instances.
TEST_F(QorStubs, OptionalAndBooleanArgumentsAreBoxedByKind) {
   auto debug = MakeStub<Qor::QorDebugManagerStub>("qor.QorDebugManager", adapter.get());
   // Three arguments are passed: a null, an unset optional and an optional holding 5. The checks
   // below show the first two both arrive as null and only the third is boxed.
   debug->UpdateLogLevels(nullptr, Optional<int32_t>(), Optional<int32_t>(5));
   ASSERT_EQ(adapter->args.size(), 3u);
   EXPECT_EQ(adapter->args[0], nullptr);
   EXPECT_EQ(adapter->args[1], nullptr);
   // The dynamic_cast proves the set optional was boxed as an int32_t primitive and not as some
   // other kind, before its value 5 is read.
   auto* boxed = dynamic_cast<Ovrel::Primitive<int32_t>*>(adapter->args[2].get());
   ASSERT_NE(boxed, nullptr);
   EXPECT_EQ(boxed->GetValue(), 5);

   auto provider = MakeStub<Qor::Association::Provider::AssociationProviderStub>(
      "qor.association.provider.AssociationProvider", adapter.get());
   Ref<Qor::Profile::ProfileId> pid(new Qor::Profile::ProfileId("p"));
   Ref<Ovrel::DataArray<Qor::ServerObjectRef>> entities;
   // The test passes pid.get() in and compares it with the recorded argument, so data objects go
   // to the adapter by pointer and are not copied into the argument list.
   provider->QueryAssociatedEntity(pid.get(), Optional<std::string>(), entities);
   EXPECT_EQ(adapter->args[0].get(), pid.get());
   EXPECT_EQ(adapter->args[1], nullptr);
   // The same call is made again with the optional set, so slot 1 now holds a string primitive in
   // place of the earlier null.
   provider->QueryAssociatedEntity(pid.get(), Optional<std::string>("datastore"), entities);
   auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(adapter->args[1].get());
   ASSERT_NE(text, nullptr);
   EXPECT_EQ(text->GetValue(), "datastore");

   Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>> results;
   MakeStub<Qor::Compliance::ComplianceManagerStub>("qor.compliance.ComplianceManager", adapter.get())
      ->ZeltaEntitiesCheckCompliance(nullptr, false, results);
   // The comparison is by pointer with the factory's shared false, so passing false does not
   // allocate a new primitive.
   EXPECT_EQ(adapter->args[1].get(), Ovrel::Primitive<bool>::Factory::sFalse);

   auto manager = MakeStub<Qor::Profile::ProfileManagerStub>("qor.profile.ProfileManager", adapter.get());
   Ref<Ovrel::DataArray<Qor::Profile::ReconfigOutcome>> outcomes;
   // An optional bool that holds false also maps to the shared false, the same as the plain bool
   // above.
   manager->ApplyAssociated(nullptr, Optional<bool>(false), outcomes);
   EXPECT_EQ(adapter->args[1].get(), Ovrel::Primitive<bool>::Factory::sFalse);
   manager->ApplyAssociated(nullptr, Optional<bool>(), outcomes);
   EXPECT_EQ(adapter->args[1], nullptr);
   // A required true is first, an unset optional second and a set optional third; the size check
   // shows the unset middle argument keeps its slot.
   manager->ConfigureErrorMode(true, Optional<std::string>(), Optional<std::string>("x"));
   ASSERT_EQ(adapter->args.size(), 3u);
   EXPECT_EQ(adapter->args[0].get(), Ovrel::Primitive<bool>::Factory::sTrue);
   EXPECT_EQ(adapter->args[1], nullptr);
   EXPECT_NE(adapter->args[2], nullptr);

   // Later optional parameters stay in their slots, null when absent.
   adapter->answer = Str("content");
   auto profiles = MakeStub<Qor::Profile::Provider::ProfileProviderStub>("qor.profile.provider.ProfileProvider", adapter.get());
   Ref<Qor::Placement::PlacementHub> hub(new Qor::Placement::PlacementHub("Datastore", "ds"));
   // The preset answer "content" comes back as the plain string result, so a required string
   // result is unwrapped from the string primitive.
   EXPECT_EQ(profiles->FetchContentAsString(pid.get(), hub.get(), nullptr, nullptr), "content");
   // Both trailing nulls are counted, giving four arguments although only two are non-null.
   ASSERT_EQ(adapter->args.size(), 4u);
   EXPECT_EQ(adapter->args[0].get(), pid.get());
   EXPECT_EQ(adapter->args[1].get(), hub.get());
   EXPECT_EQ(adapter->args[2], nullptr);
   EXPECT_EQ(adapter->args[3], nullptr);
}

// Result narrowing: a null answer gives an empty array or an unset optional;
// for a required string or boolean it is an error, as is an answer of another
// class.
TEST_F(QorStubs, ResultsAreNarrowedByTheirKind) {
   // All four stubs share the one adapter, so each call below sees whatever answer was set most
   // recently.
   RecordingAdapter* a = adapter.get();
   auto capability = MakeStub<Qor::Capability::CapabilityMetadataManagerStub>("qor.capability.CapabilityMetadataManager", a);
   auto profiles = MakeStub<Qor::Profile::Provider::ProfileProviderStub>("qor.profile.provider.ProfileProvider", a);
   auto manager = MakeStub<Qor::Profile::ProfileManagerStub>("qor.profile.ProfileManager", a);
   auto debug = MakeStub<Qor::QorDebugManagerStub>("qor.QorDebugManager", a);

   // Each entry returns the length of the array it received, or 99 when the out reference stays
   // null, so a null result cannot pass as an empty array.
   struct Empty {
      const char* what;
      std::function<size_t()> call;
   } empties[] = {
      {"CapabilityMetadataManager.queryAtomFeedQsProviderIds",
       [&] { Ref<Ovrel::Array<std::string>> r; capability->QueryAtomFeedQsProviderIds(r); return r ? r->GetCollectionLength() : 99; }},
      {"ComplianceManager.checkCompliance",
       [&] {
          Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>> r;
          MakeStub<Qor::Compliance::ComplianceManagerStub>("qor.compliance.ComplianceManager", a)->CheckCompliance(nullptr, nullptr, r);
          return r ? r->GetCollectionLength() : 99;
       }},
      {"ComplianceProvider.checkCompliance (not optional)",
       [&] {
          Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>> r;
          MakeStub<Qor::Compliance::Provider::ComplianceProviderStub>("qor.compliance.provider.ComplianceProvider", a)
             ->CheckCompliance(nullptr, nullptr, r);
          return r ? r->GetCollectionLength() : 99;
       }},
      {"PlacementSolver.checkRequirements",
       [&] {
          Ref<Ovrel::DataArray<Qor::Placement::CompatibilityResult>> r;
          MakeStub<Qor::Placement::PlacementSolverStub>("qor.placement.PlacementSolver", a)->CheckRequirements(nullptr, nullptr, nullptr, r);
          return r ? r->GetCollectionLength() : 99;
       }},
      {"ProfileManager.retrieveContent (not optional)",
       [&] { Ref<Ovrel::DataArray<Qor::Profile::Profile>> r; manager->RetrieveContent(nullptr, r); return r ? r->GetCollectionLength() : 99; }},
   };
   // The answer is reset to null before every entry, so each array call gets a null answer and
   // must yield a non-null empty array of length 0.
   for (auto& e : empties) {
      adapter->answer = nullptr;
      EXPECT_EQ(e.call(), 0u) << e.what;
   }

   adapter->answer = nullptr;
   // With a null answer, optional string results come back unset instead of raising an error.
   EXPECT_FALSE(debug->GenerateLORQThreadDump().IsSet());
   EXPECT_FALSE(manager->RetrieveContentAsString(nullptr, nullptr, nullptr).IsSet());
   // An empty string answer must count as a value: the optional is set and holds "", not treated
   // as unset.
   adapter->answer = Str("");
   auto set = manager->RetrieveContentAsStringBySpec(nullptr, nullptr);
   ASSERT_TRUE(set.IsSet());
   EXPECT_EQ(set.GetValue(), "");

   // Each entry pairs a preset answer with a call the test expects to be refused: a wrong class,
   // or a null where a required string or boolean is needed. Arrays and optionals accept null
   // above but still refuse a wrong class.
   ExpectRefused({
      {"required bool answered by a string", Str("yes"), [&] { capability->RemoveAllCapabilityMetadataDocuments(); }},
      {"required bool answered by nothing", nullptr, [&] { capability->RemoveAllCapabilityMetadataDocuments(); }},
      {"required string answered by nothing", nullptr, [&] { profiles->FetchContentAsString(nullptr, nullptr, nullptr, nullptr); }},
      {"required string answered by nothing (BySpec form)", nullptr, [&] { profiles->FetchContentAsStringBySpec(nullptr, nullptr); }},
      {"array answered by a string", Str("x"),
       [&] { Ref<Ovrel::Array<std::string>> r; capability->QueryAtomFeedQsProviderIds(r); }},
      {"optional string answered by a bool", Ref<Ovrel::Any>(Ovrel::Primitive<bool>::Get(true)),
       [&] { debug->ListCertificates(nullptr); }},
      {"managed-object reference answered by data", Ref<Ovrel::Any>(new Qor::AboutInfo()),
       [&] { Ref<Ovrel::MoRef> r; MakeStub<Qor::ServiceInstanceStub>("qor.ServiceInstance", a)->GetQorDebugManager(r); }},
   });
   // The shared true primitive is a valid answer for the required boolean, so the call that was
   // refused above now returns true.
   adapter->answer = Ref<Ovrel::Any>(Ovrel::Primitive<bool>::Get(true));
   EXPECT_TRUE(capability->RemoveAllCapabilityMetadataDocuments());
}

// A provider stub can be used as the provider base stub and as the Provider interface, and its
// managed-object type is registered as a subtype of Provider.
TEST_F(QorStubs, ProviderStubsDeriveTheProviderStub) {
   auto hubFinder = MakeStub<Qor::Placement::PlacementHubFinderStub>("qor.placement.PlacementHubFinder", adapter.get());
   // Both conversions below are implicit upcasts, so this part is checked when the test compiles;
   // the runtime checks look at the registered type data.
   Qor::Provider::ProviderStub* base = hubFinder.get();
   EXPECT_NE(base, nullptr);
   Qor::Provider::Provider* asProvider = hubFinder.get();
   EXPECT_EQ(asProvider->_GetType(), Ovrel::GetMoType<Qor::Placement::PlacementHubFinder>());
   EXPECT_TRUE(Ovrel::GetMoType<Qor::Placement::PlacementHubFinder>()->IsA(Ovrel::GetMoType<Qor::Provider::Provider>()));
   EXPECT_TRUE(Ovrel::GetMoType<Qor::AtomFeedQsProvider>()->IsA(Ovrel::GetMoType<Qor::Provider::Provider>()));
   // The callback form converts nothing and uses the same slot.
   Ovrel::Any* seen = reinterpret_cast<Ovrel::Any*>(1);
   Ref<Kelvo::System::ScheduledItem> item;
   // The asynchronous form receives the scheduled item, an exception and the raw result; it passes
   // on the adapter's answer unconverted, which is null here.
   hubFinder->FindMatchingHub(nullptr, nullptr, [&](Kelvo::System::ScheduledItem*, Kelvo::Exception*, Ovrel::Any* r) { seen = r; },
                              item);
   EXPECT_EQ(seen, nullptr);
   // The recorded method object is slot 0 of the hub finder table, the same slot the synchronous
   // FindMatchingHub would use.
   EXPECT_EQ(adapter->method, gQorPlacementPlacementHubFinderMethodObjects[0]);
}

// ---- server side ----

class ServiceInstanceImpl : public Qor::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   // Each implementation below passes its id to ManagedObjectImpl; the round-trip tests serve the
   // object under that same id.
   explicit ServiceInstanceImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   // Handed back unchanged by both GetContent and RetrieveContent; the tests set it before calling
   // either one.
   Ref<Qor::ServiceInstanceContent> content;
   // Records which entry point ran, so the tests can check the order in which calls reached the
   // implementation.
   std::vector<std::string> calls;
   void GetContent(Ref<Qor::ServiceInstanceContent>& r) override { calls.push_back("GetContent"); r = content; }
   void RetrieveContent(Ref<Qor::ServiceInstanceContent>& r) override { calls.push_back("RetrieveContent"); r = content; }
   void QueryAtomFeedQsProviderIds(const std::string& type, Ref<Ovrel::Array<std::string>>& r) override {
      calls.push_back("Query:" + type);
      // Only the compliance type fills in the out array; for any other type the out reference is
      // left untouched, so the client side sees a null answer.
      if (type == Qor::Provider::ATOMFEEDQSPROVIDERTYPE_COMPLIANCE) {
         r = new Ovrel::Array<std::string>();
         r->Append("compliance-1");
      }
   }
   void GetQorDebugManager(Ref<Ovrel::MoRef>& r) override { r = new Ovrel::MoRef("qor.QorDebugManager", "debug"); }
};

// Records login and logout calls and faults a login with an empty token, so the tests can show
// refused dispatches never reach it.
class SessionManagerImpl : public Qor::Auth::SessionManager, public Ovrel::ManagedObjectImpl {
public:
   explicit SessionManagerImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::vector<std::string> calls;
   void LoginByToken(const std::string& token) override {
      calls.push_back("Login");
      // The fault is thrown after the call is recorded, so a refused login still adds "Login" to
      // calls.
      if (token.empty()) Ref<Qor::Fault::InvalidLogin>(new Qor::Fault::InvalidLogin())->Throw();
   }
   void Logout() override { calls.push_back("Logout"); }
};

class CapabilityManagerImpl : public Qor::Capability::CapabilityMetadataManager, public Ovrel::ManagedObjectImpl {
public:
   // Keeps one "schemaId:resourceType" entry per registration and faults when an unregister finds
   // nothing to remove.
   explicit CapabilityManagerImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::vector<std::string> schemas;
   void RegisterCapabilityMetadata(Qor::Capability::Provider::CapabilityProviderInfo* info,
                                   Qor::Capability::Provider::CapabilityObjectMetadataInfo* metadata) override {
      // For schemaId "schema-1" and resourceType "STORAGE" this stores "schema-1:STORAGE".
      schemas.push_back(info->schemaId + ":" + metadata->resourceType);
   }
   void UnregisterCapabilityMetadata(Qor::Capability::Provider::CapabilityProviderInfo* info) override {
      // rfind with a start position of 0 only matches at the front, so this is a prefix test on
      // "schemaId:". The colon keeps "schema-1" from matching "schema-10:...". Only the first
      // match is erased, and the function returns straight after it, before the iterator could be
      // advanced.
      for (auto it = schemas.begin(); it != schemas.end(); ++it)
         if (it->rfind(info->schemaId + ":", 0) == 0) {
            schemas.erase(it);
            return;
         }
      // Reached only when no entry has the prefix, including when the list is empty.
      Ref<Qor::Fault::NotFound>(new Qor::Fault::NotFound())->Throw();
   }
   // Always answers null; the client is expected to turn this into an empty array, not a null
   // reference.
   void QueryAtomFeedQsProviderIds(Ref<Ovrel::Array<std::string>>& r) override { r = nullptr; }
   bool RemoveAllCapabilityMetadataDocuments() override {
      // The result tells whether anything was removed, so a second call right after the first
      // returns false.
      bool had = !schemas.empty();
      schemas.clear();
      return had;
   }
};

// Returns one compliant result per entity, echoing back the entity and the requested profile.
class ComplianceProviderImpl : public Qor::Compliance::Provider::ComplianceProvider, public Ovrel::ManagedObjectImpl {
public:
   explicit ComplianceProviderImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void CheckCompliance(Ovrel::DataArray<Qor::ServerObjectRef>* entities, Qor::Profile::ProfileId* profile,
                        Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>>& r) override {
      r = new Ovrel::DataArray<Qor::Compliance::ComplianceResult>();
      // A null entity array gives an empty but non-null result, because the array is created
      // before the loop checks entities.
      for (size_t i = 0; entities && i < entities->GetCollectionLength(); ++i) {
         auto* result = new Qor::Compliance::ComplianceResult();
         result->entity = entities->Get(i);
         result->profile = profile;
         result->complianceStatus = Qor::Compliance::ComplianceResult::COMPLIANCESTATUS_COMPLIANT;
         r->Append(result);
      }
   }
};

// Logs registrations as "uniqueId@providerId" and unregistrations as "-uniqueId" in call order,
// without removing anything.
class ComplianceRegistryImpl : public Qor::Compliance::ComplianceProviderRegistry, public Ovrel::ManagedObjectImpl {
public:
   explicit ComplianceRegistryImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::vector<std::string> providers;
   void RegisterComplianceProvider(Qor::Compliance::Provider::ComplianceProviderInfo* info) override {
      // For uniqueId "c-1" and a provider reference with id "cp" this stores "c-1@cp". The
      // provider reference has to be set, since it is dereferenced here.
      providers.push_back(info->uniqueId + "@" + info->provider->GetId());
   }
   void UnregisterComplianceProvider(const std::string& uniqueId) override { providers.push_back("-" + uniqueId); }
};

// Keeps registered ids as a stack: only the most recently registered id can be unregistered.
class AssociationRegistryImpl : public Qor::Association::AssociationProviderRegistry, public Ovrel::ManagedObjectImpl {
public:
   explicit AssociationRegistryImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::vector<std::string> known;
   void RegisterAssociationProvider(Qor::Association::Provider::AssociationProviderInfo* info) override {
      known.push_back(info->uniqueId);
   }
   void UnregisterAssociationProvider(const std::string& uniqueId) override {
      // Any other id, or an empty list, raises NotFound and leaves the stack as it was.
      if (known.empty() || known.back() != uniqueId) Ref<Qor::Fault::NotFound>(new Qor::Fault::NotFound())->Throw();
      known.pop_back();
   }
};

// FindMatchingHub returns one result per hub, numbered by position; the spec form always faults.
class HubFinderImpl : public Qor::Placement::PlacementHubFinder, public Ovrel::ManagedObjectImpl {
public:
   explicit HubFinderImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void FindMatchingHub(Ovrel::DataArray<Qor::Placement::PlacementHub>* hubs, Qor::Profile::ProfileId*,
                        Ref<Ovrel::DataArray<Qor::Placement::CompatibilityResult>>& r) override {
      r = new Ovrel::DataArray<Qor::Placement::CompatibilityResult>();
      for (size_t i = 0; hubs && i < hubs->GetCollectionLength(); ++i) {
         auto* c = new Qor::Placement::CompatibilityResult();
         c->hub = hubs->Get(i);
         // howMany holds the hub's zero-based index, so the second hub gets 1.
         c->howMany.SetValue(static_cast<int64_t>(i));
         r->Append(c);
      }
   }
   void FindMatchingHubWithSpec(Ovrel::DataArray<Qor::Placement::PlacementHub>*, Qor::Profile::CapabilityBasedProfileCreateSpec*,
                                Ref<Ovrel::DataArray<Qor::Placement::CompatibilityResult>>&) override {
      // This fault class is not the one the round-trip test names, so that test only passes if the
      // exception received is of that class or derives from it.
      Ref<Qor::Fault::PropertyMismatchFault>(new Qor::Fault::PropertyMismatchFault())->Throw();
   }
};

// Logs every register and unregister call and faults the uniqueId "dup" with an AlreadyExists that
// carries the id in name.
class ProfileRegistryImpl : public Qor::Profile::ProfileProviderRegistry, public Ovrel::ManagedObjectImpl {
public:
   explicit ProfileRegistryImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::vector<std::string> calls;
   void RegisterProfileProvider(Qor::Profile::Provider::ProfileProviderInfo* info) override {
      calls.push_back("Register:" + info->uniqueId);
      // The call has already been logged, so a faulting registration still appears in calls.
      if (info->uniqueId == "dup") {
         Ref<Qor::Fault::AlreadyExists> f(new Qor::Fault::AlreadyExists());
         // Setting name before throwing lets the client read the offending id back out of the
         // fault it receives.
         f->name.SetValue(info->uniqueId);
         f->Throw();
      }
   }
   void UnregisterProfileProvider(const std::string& uid) override { calls.push_back("Unregister:" + uid); }
};

class ReplicationManagerImpl : public Qor::Replication::ReplicationManager, public Ovrel::ManagedObjectImpl {
public:
   // Returns one group per entity; the second one (index 1) carries a fault while the others carry
   // none, so a result array can mix per-entity faults with successes.
   explicit ReplicationManagerImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void QueryReplicationGroups(Ovrel::DataArray<Qor::ServerObjectRef>* entities,
                               Ref<Ovrel::DataArray<Qor::Replication::QueryReplicationGroupResult>>& r) override {
      r = new Ovrel::DataArray<Qor::Replication::QueryReplicationGroupResult>();
      for (size_t i = 0; entities && i < entities->GetCollectionLength(); ++i) {
         auto* g = new Qor::Replication::QueryReplicationGroupResult();
         g->object = entities->Get(i);
         if (i == 1) g->fault = new Qor::Fault::QORFault();
         r->Append(g);
      }
   }
};

// Serve, from this fixture, binds an implementation under an id and hands back a stub whose calls
// go through the in-process adapter to that implementation.
class QorRoundTrip : public TypeLibraryTest::InProcessRoundTrip<> {};

TEST_F(QorRoundTrip, ServiceInstanceHandsOutItsContent) {
   Ref<ServiceInstanceImpl> impl(new ServiceInstanceImpl("ServiceInstance"));
   impl->content = new Qor::ServiceInstanceContent();
   // The values set here are read back through the stub below, showing nested data and
   // managed-object references survive the round trip.
   impl->content->aboutInfo = new Qor::AboutInfo("storage policy", "7.0.3", "uuid-1");
   impl->content->profileManager = new Ovrel::MoRef("qor.profile.ProfileManager", "ProfileManager");
   auto stub = Serve<Qor::ServiceInstance>(impl.get(), "ServiceInstance");
   Ref<Qor::ServiceInstanceContent> content;
   stub->RetrieveContent(content);
   ASSERT_NE(content, nullptr);
   EXPECT_EQ(content->aboutInfo->instanceUuid, "uuid-1");
   EXPECT_EQ(content->profileManager->GetId(), "ProfileManager");
   Ref<Qor::ServiceInstanceContent> viaProperty;
   stub->GetContent(viaProperty);
   // This compares Ref values and expects the implementation's own content object, so the
   // in-process round trip returns the same object and not a copy.
   EXPECT_EQ(viaProperty, impl->content);
   // The order shows each stub call reached the implementation once, in the order made.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"RetrieveContent", "GetContent"}));

   Ref<Ovrel::Array<std::string>> ids;
   stub->QueryAtomFeedQsProviderIds(Qor::Provider::ATOMFEEDQSPROVIDERTYPE_COMPLIANCE, ids);
   ASSERT_EQ(ids->GetCollectionLength(), 1u);
   EXPECT_EQ(ids->Get(0), "compliance-1");
   // The implementation leaves its result unset for this type, and the test expects zero elements,
   // so the one-element array from the previous call in ids must be replaced by an empty one.
   stub->QueryAtomFeedQsProviderIds(Qor::Provider::ATOMFEEDQSPROVIDERTYPE_ASSOCIATION, ids);
   EXPECT_EQ(ids->GetCollectionLength(), 0u);
   Ref<Ovrel::MoRef> debug;
   stub->GetQorDebugManager(debug);
   EXPECT_EQ(debug->GetTypeName(), "qor.QorDebugManager");
   // the property is found by its exact name only
   auto* type = Ovrel::GetMoType<Qor::ServiceInstance>();
   // The property list holds content at index 0. The near misses below, including a different case
   // and an empty name, all give -1, so the lookup is exact and case-sensitive.
   EXPECT_EQ(type->FindPropertyIndex("content"), 0);
   for (const char* near : {"conten", "contents", "contenx", "Content", ""})
      EXPECT_EQ(type->FindPropertyIndex(near), -1) << near;
}

// Covers faults thrown by the implementation and dispatcher refusals of bad method indexes and
// missing arguments.
TEST_F(QorRoundTrip, SessionManagerLogsInAndRejectsForeignIndexes) {
   Ref<SessionManagerImpl> impl(new SessionManagerImpl("SessionManager"));
   auto stub = Serve<Qor::Auth::SessionManager>(impl.get(), "SessionManager");
   stub->LoginByToken("<token/>");
   stub->Logout();
   // The same empty-token login is made twice: first caught as InvalidLogin, then as QORFault. The
   // second only passes if InvalidLogin's exception is that class or derives from it.
   EXPECT_THROW(stub->LoginByToken(""), Qor::Fault::InvalidLogin::Exception);
   EXPECT_THROW(stub->LoginByToken(""), Qor::Fault::QORFault::Exception);
   // Both faulting logins are recorded, because the implementation logs before it throws.
   EXPECT_EQ(impl->calls, (std::vector<std::string>{"Login", "Logout", "Login", "Login"}));

   // An index past the two methods is refused; it never reaches Logout.
   impl->calls.clear();
   struct Case {
      const char* what;
      // Each case calls the dispatcher directly through the type's Invoke, skipping the stub, so
      // indexes no stub would produce can be tried.
      Ovrel::ManagedObjectType* type;
      Ovrel::ManagedObjectImpl* object;
      int index;
   } cases[] = {
      {"session manager, index 5", Ovrel::GetMoType<Qor::Auth::SessionManager>(), impl.get(), 5},
      {"session manager, index 2", Ovrel::GetMoType<Qor::Auth::SessionManager>(), impl.get(), 2},
      {"session manager, index -1", Ovrel::GetMoType<Qor::Auth::SessionManager>(), impl.get(), -1},
   };
   for (auto& c : cases) {
      Args none;
      // The result starts as a non-null primitive, so the null check afterwards proves a refused
      // dispatch clears it instead of leaving it stale.
      Ref<Ovrel::Any> result(new Ovrel::Primitive<int32_t>(1));
      EXPECT_THROW(c.type->Invoke(c.object, c.index, none, result), Ovrel::Fault::InvalidArgument::Exception) << c.what;
      EXPECT_EQ(result, nullptr) << c.what;
   }
   EXPECT_TRUE(impl->calls.empty());
   // A login without its token is refused before the implementation runs.
   Args missing{nullptr};
   Ref<Ovrel::Any> result;
   EXPECT_THROW(Ovrel::GetMoType<Qor::Auth::SessionManager>()->Invoke(impl.get(), 0, missing, result),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_TRUE(impl->calls.empty());
}

// Registers and unregisters through three registries, checks that fault fields and NotFound cross
// the round trip, and checks that the dispatcher refuses bad indexes and wrong argument classes.
TEST_F(QorRoundTrip, RegistriesRegisterAndReportTheirFaults) {
   Ref<ProfileRegistryImpl> profiles(new ProfileRegistryImpl("ProfileProviderRegistry"));
   auto profileStub = Serve<Qor::Profile::ProfileProviderRegistry>(profiles.get(), "ProfileProviderRegistry");
   Ref<Qor::Profile::Provider::ProfileProviderInfo> info(new Qor::Profile::Provider::ProfileProviderInfo());
   info->uniqueId = "p-1";
   info->GetProfileType()->Append(new Qor::Profile::ProfileType("REQUIREMENT"));
   profileStub->RegisterProfileProvider(info.get());
   // The same info object is reused with the id changed to "dup", so only the id differs from the
   // successful registration above.
   info->uniqueId = "dup";
   try {
      profileStub->RegisterProfileProvider(info.get());
      // Reached only if the registration did not fault; the catch below expects AlreadyExists and
      // reads the name the implementation set.
      ADD_FAILURE() << "no fault";
   } catch (Qor::Fault::AlreadyExists::Exception& e) {
      EXPECT_EQ(static_cast<Qor::Fault::AlreadyExists*>(e.GetFault())->name.GetValue(), "dup");
   }
   profileStub->UnregisterProfileProvider("p-1");
   // The faulting "dup" registration appears in the log, since the implementation records it
   // before it throws.
   EXPECT_EQ(profiles->calls, (std::vector<std::string>{"Register:p-1", "Register:dup", "Unregister:p-1"}));
   // The registry's dispatcher refuses index 7 instead of unregistering.
   profiles->calls.clear();
   // A well-formed single string argument is used, so only the out-of-range index 7 can explain
   // the refusal.
   Args one{Str("p-1")};
   Ref<Ovrel::Any> result;
   EXPECT_THROW(Ovrel::GetMoType<Qor::Profile::ProfileProviderRegistry>()->Invoke(profiles.get(), 7, one, result),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_TRUE(profiles->calls.empty());

   Ref<AssociationRegistryImpl> associations(new AssociationRegistryImpl("AssociationProviderRegistry"));
   auto assocStub = Serve<Qor::Association::AssociationProviderRegistry>(associations.get(), "AssociationProviderRegistry");
   Ref<Qor::Association::Provider::AssociationProviderInfo> assocInfo(new Qor::Association::Provider::AssociationProviderInfo());
   assocInfo->uniqueId = "a-1";
   assocInfo->provider = new Ovrel::MoRef("qor.association.provider.AssociationProvider", "ap");
   assocStub->RegisterAssociationProvider(assocInfo.get());
   // "other" is not on top of the stack, so NotFound is raised and "a-1" stays registered until
   // the next line removes it.
   EXPECT_THROW(assocStub->UnregisterAssociationProvider("other"), Qor::Fault::NotFound::Exception);
   assocStub->UnregisterAssociationProvider("a-1");
   EXPECT_TRUE(associations->known.empty());

   Ref<ComplianceRegistryImpl> compliance(new ComplianceRegistryImpl("ComplianceProviderRegistry"));
   auto complianceStub = Serve<Qor::Compliance::ComplianceProviderRegistry>(compliance.get(), "ComplianceProviderRegistry");
   Ref<Qor::Compliance::Provider::ComplianceProviderInfo> cInfo(new Qor::Compliance::Provider::ComplianceProviderInfo());
   cInfo->uniqueId = "c-1";
   cInfo->metadata = new Qor::Association::AssociationMetadata("VirtualMachine", "REQUIREMENT");
   cInfo->provider = new Ovrel::MoRef("qor.compliance.provider.ComplianceProvider", "cp");
   complianceStub->RegisterComplianceProvider(cInfo.get());
   complianceStub->UnregisterComplianceProvider("c-1");
   // The "@cp" part comes from the id of the provider reference set above, and the second entry
   // shows unregistering only logs.
   EXPECT_EQ(compliance->providers, (std::vector<std::string>{"c-1@cp", "-c-1"}));

   // A registration record of the wrong class is refused by the dispatcher.
   Args wrong{Ref<Ovrel::Any>(cInfo.get())};
   EXPECT_THROW(Ovrel::GetMoType<Qor::Profile::ProfileProviderRegistry>()->Invoke(profiles.get(), 0, wrong, result),
                Kelvo::TypeMismatchException);
}

// Covers registering metadata, the null-to-empty narrowing of the id query, and the emptying and
// NotFound behaviour of the capability manager.
TEST_F(QorRoundTrip, CapabilityMetadataManagerKeepsSchemas) {
   Ref<CapabilityManagerImpl> impl(new CapabilityManagerImpl("CapabilityMetadataManager"));
   auto stub = Serve<Qor::Capability::CapabilityMetadataManager>(impl.get(), "CapabilityMetadataManager");
   // The second constructor argument becomes schemaId, as the "schema-1:STORAGE" entry checked
   // below shows.
   Ref<Qor::Capability::Provider::CapabilityProviderInfo> info(new Qor::Capability::Provider::CapabilityProviderInfo("prov", "schema-1"));
   Ref<Qor::Capability::Provider::CapabilityObjectMetadataInfo> metadata(new Qor::Capability::Provider::CapabilityObjectMetadataInfo());
   metadata->resourceType = "STORAGE";
   auto* schema = new Qor::Capability::Provider::CapabilityObjectSchema();
   schema->vendorInfo = new Qor::Capability::Provider::CapabilityObjectSchema::VendorInfo("vendor", nullptr);
   metadata->GetCapabilitySchema()->Append(schema);
   stub->RegisterCapabilityMetadata(info.get(), metadata.get());
   EXPECT_EQ(impl->schemas, (std::vector<std::string>{"schema-1:STORAGE"}));
   Ref<Ovrel::Array<std::string>> ids;
   stub->QueryAtomFeedQsProviderIds(ids);
   ASSERT_NE(ids, nullptr);
   // The implementation answers null, yet the client gets a non-null empty array.
   EXPECT_EQ(ids->GetCollectionLength(), 0u);
   // One schema is registered, so the first call returns true; it clears the list, so the second
   // returns false.
   EXPECT_TRUE(stub->RemoveAllCapabilityMetadataDocuments());
   EXPECT_FALSE(stub->RemoveAllCapabilityMetadataDocuments());
   // After the list was cleared, no entry has the "schema-1:" prefix, so unregistering raises
   // NotFound.
   EXPECT_THROW(stub->UnregisterCapabilityMetadata(info.get()), Qor::Fault::NotFound::Exception);
}

TEST_F(QorRoundTrip, ProvidersAnswerThroughTheirStubs) {
   Ref<Ovrel::DataArray<Qor::ServerObjectRef>> entities(new Ovrel::DataArray<Qor::ServerObjectRef>());
   // The first entity leaves its optional third field unset and the second sets it, so both forms
   // cross the round trip.
   entities->Append(new Qor::ServerObjectRef(Qor::ServerObjectRef::OBJECTTYPE_VIRTUALMACHINE, "vm-1", Optional<std::string>()));
   entities->Append(new Qor::ServerObjectRef(Qor::ServerObjectRef::OBJECTTYPE_DATASTORE, "ds-1", Optional<std::string>("srv")));
   Ref<Qor::Profile::ProfileId> profile(new Qor::Profile::ProfileId("gold"));

   Ref<ComplianceProviderImpl> compliance(new ComplianceProviderImpl("ComplianceProvider"));
   auto complianceStub = Serve<Qor::Compliance::Provider::ComplianceProvider>(compliance.get(), "ComplianceProvider");
   Ref<Ovrel::DataArray<Qor::Compliance::ComplianceResult>> results;
   complianceStub->CheckCompliance(entities.get(), profile.get(), results);
   ASSERT_EQ(results->GetCollectionLength(), 2u);
   EXPECT_EQ(results->Get(1)->entity->key, "ds-1");
   EXPECT_EQ(results->Get(1)->profile->uniqueId, "gold");
   // The implementation sets the status from the COMPLIANT constant, and the test expects it to
   // arrive as the string "compliant".
   EXPECT_EQ(results->Get(0)->complianceStatus, "compliant");

   Ref<HubFinderImpl> finder(new HubFinderImpl("HubFinder"));
   auto finderStub = Serve<Qor::Placement::PlacementHubFinder>(finder.get(), "HubFinder");
   Ref<Ovrel::DataArray<Qor::Placement::PlacementHub>> hubs(new Ovrel::DataArray<Qor::Placement::PlacementHub>());
   hubs->Append(new Qor::Placement::PlacementHub("Datastore", "ds-1"));
   hubs->Append(new Qor::Placement::PlacementHub("Datastore", "ds-2"));
   Ref<Ovrel::DataArray<Qor::Placement::CompatibilityResult>> compatible;
   finderStub->FindMatchingHub(hubs.get(), profile.get(), compatible);
   ASSERT_EQ(compatible->GetCollectionLength(), 2u);
   EXPECT_EQ(compatible->Get(1)->hub->hubId, "ds-2");
   // The second hub gets howMany 1 from its zero-based position in the input.
   EXPECT_EQ(compatible->Get(1)->howMany.GetValue(), 1);
   // A fault that no method declares still arrives as its own class.
   EXPECT_THROW(finderStub->FindMatchingHubWithSpec(hubs.get(), nullptr, compatible),
                Qor::Fault::CompatibilityCheckFault::Exception);

   Ref<ReplicationManagerImpl> replication(new ReplicationManagerImpl("ReplicationManager"));
   auto replicationStub = Serve<Qor::Replication::ReplicationManager>(replication.get(), "ReplicationManager");
   Ref<Ovrel::DataArray<Qor::Replication::QueryReplicationGroupResult>> groups;
   replicationStub->QueryReplicationGroups(entities.get(), groups);
   ASSERT_EQ(groups->GetCollectionLength(), 2u);
   EXPECT_EQ(groups->Get(0)->fault, nullptr);
   // Index 1 carries the fault the implementation attached; the cast checks it still arrives as a
   // QORFault.
   EXPECT_NE(dynamic_cast<Qor::Fault::QORFault*>(groups->Get(1)->fault.get()), nullptr);
   // A null entity array gives back an empty result, replacing the two-element array from the call
   // above.
   replicationStub->QueryReplicationGroups(nullptr, groups);
   EXPECT_EQ(groups->GetCollectionLength(), 0u);
}

TEST_F(QorRoundTrip, InterfacesWithoutMethodsAcceptNoIndex) {
   // The local class compiles with only a constructor, so Task declares no pure virtual operation
   // left to override.
   class TaskImpl : public Qor::Task, public Ovrel::ManagedObjectImpl {
   public:
      TaskImpl() : Ovrel::ManagedObjectImpl("task-1") {}
   };
   Ref<TaskImpl> task(new TaskImpl());
   // The reference built from the object carries the interface's type name, not the
   // implementation's class.
   EXPECT_EQ(task->_GetRef()->GetTypeName(), "qor.Task");
   Args none;
   // As in the session manager test, a non-null result that ends up null proves the refused
   // dispatch cleared it.
   Ref<Ovrel::Any> result(new Ovrel::Primitive<int32_t>(1));
   // Index 0 is refused because the Task method table holds only its terminating null.
   EXPECT_THROW(Ovrel::GetMoType<Qor::Task>()->Invoke(task.get(), 0, none, result), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_EQ(result, nullptr);
   // The task type every version row names is this interface.
   for (int i = 0; i < Qor::ostraVersions.versionCount; ++i)
      EXPECT_EQ(Ovrel::GetType(Qor::ostraVersions.versions[i].taskType), Ovrel::GetMoType<Qor::Task>()) << i;
}

}  // namespace
