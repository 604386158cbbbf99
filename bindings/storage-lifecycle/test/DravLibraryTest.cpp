// libdrav-types as a whole: the versions record and the names the runtime
// knows after registration, module sizes, the core and session-manager
// descriptors, events and faults, and round trips of the core and auth
// interfaces through the in-process adapter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Drav/Types.h"
#include "Ovrel/VersionMap.h"
#include "TypeLibraryTest.h"

namespace {

// Read while the program starts: the library's initialisers have run, the
// runtime has not processed its versions record yet.
const int32_t kNamespaceIdAtLoad = Drav::ostraNamespaceId;

using Kelvo::Optional;
using Kelvo::Ref;
using Args = std::vector<Ref<Ovrel::Any>>;

class DravLibrary : public TypeLibraryTest::Registered {
protected:
   static const Ovrel::ManagedTypeInfo* Info(const std::string& name) {
      auto* t = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::GetType(name));
      EXPECT_NE(t, nullptr) << name;
      return t ? t->GetInfo() : nullptr;
   }
   static std::vector<std::string> Parents(const std::string& child) {
      std::vector<std::string> out;
      const Ovrel::OstraVersions& r = Drav::ostraVersions;
      for (int i = 0; i < r.parentCount; ++i)
         if (child == r.parents[i].version) out.push_back(r.parents[i].parent);
      return out;
   }
};

TEST_F(DravLibrary, VersionsRecordAndNamespace) {
   const Ovrel::OstraVersions& r = Drav::ostraVersions;
   EXPECT_STREQ(r.ns, "drav");
   ASSERT_EQ(r.dependencyCount, 1);
   EXPECT_STREQ(r.dependencies[0], "zun");
   // The four numbered fields are compared as one vector, so a mismatch prints all four values at
   // once.
   EXPECT_EQ(std::vector<int>({r.value4, r.value5, r.value6, r.value7}), std::vector<int>({1, 1, 6, -1}));
   const char* rows[][3] = {{"drav.version.disabled", "", "3"},         {"drav.version.unstable", "uADFB47B5", "1"},
                            {"drav.version.v7_0_2_0", "7.0.2.0", "0"},  {"drav.version.v7_0_1_0", "7.0.1.0", "0"},
                            {"drav.version.v7_0", "7.0.0.0", "0"},      {"drav.version.version15", "6.7.3", "0"},
                            {"drav.version.version14", "6.7.2", "0"},   {"drav.version.version1", "1.0", "0"}};
   // ASSERT rather than EXPECT: with another count the loop below would index entries the record
   // may not have, so the test stops here.
   ASSERT_EQ(r.versionCount, 8);
   for (int i = 0; i < 8; ++i) {
      EXPECT_STREQ(r.versions[i].name, rows[i][0]);
      EXPECT_STREQ(r.versions[i].wireId, rows[i][1]);
      EXPECT_EQ(r.versions[i].kind, std::stoi(rows[i][2]));
      // Every version, whatever its kind, belongs to the "drav" namespace and names "drav.Task" as
      // its task type.
      EXPECT_STREQ(r.versions[i].ns, "drav");
      EXPECT_STREQ(r.versions[i].taskType, "drav.Task");
      EXPECT_STREQ(r.versions[i].ns2, "drav");
      // Each version in the record must also be found in the runtime's VersionMap, which shows
      // that registration copied every row there.
      EXPECT_NE(Ovrel::VersionMap::Get().Find(rows[i][0]), nullptr) << rows[i][0];
   }
   using P = std::vector<std::string>;
   // Each release names the matching zun version first and then the previous drav release;
   // version1, the oldest, has only its zun parent, and version14's own drav parent is version1.
   EXPECT_EQ(Parents("drav.version.version1"), (P{"zun.version.version11"}));
   EXPECT_EQ(Parents("drav.version.version14"), (P{"zun.version.version14", "drav.version.version1"}));
   EXPECT_EQ(Parents("drav.version.version15"), (P{"zun.version.version15", "drav.version.version14"}));
   EXPECT_EQ(Parents("drav.version.v7_0_2_0"), (P{"zun.version.v7_0_2_0", "drav.version.v7_0_1_0"}));
   // the manager's newest release, its 74 feature rows in byte order, its unstable row, then our newest release
   P unstable{"zun.version.v7_0_3_0", "zun.version.NVMeOmbrils3_PELUN4"};
   // Builds the 73 feature names with two-digit numbers: i = 7 gives "zun.version.feature07" and i
   // = 42 gives "zun.version.feature42". The padding keeps numeric order equal to byte order,
   // since "feature09" sorts before "feature10" while an unpadded "feature9" would sort after it.
   for (int i = 1; i <= 73; ++i) unstable.push_back((i < 10 ? "zun.version.feature0" : "zun.version.feature") + std::to_string(i));
   // After the features come the manager's unstable version and, last, the drav release that our
   // unstable version builds on.
   unstable.insert(unstable.end(), {"zun.version.unstable", "drav.version.v7_0_2_0"});
   EXPECT_EQ(Parents("drav.version.unstable"), unstable);
   // disabled sits on top of two unstable lines: the manager's disabled version and our own
   // unstable one.
   EXPECT_EQ(Parents("drav.version.disabled"), (P{"zun.version.disabled", "drav.version.unstable"}));
   // Element counts taken at compile time from the two array declarations; both hold 7 entries
   // while the record holds 8 versions.
   EXPECT_EQ(sizeof(Drav::ostraNsPublicVersions) / sizeof(Drav::ostraNsPublicVersions[0]), 7u);
   EXPECT_EQ(sizeof(Drav::ostraNsInternalVersions) / sizeof(Drav::ostraNsInternalVersions[0]), 7u);
   EXPECT_NE(Drav::ostraNsPublicVersions[1], nullptr);
   // The copy taken during static initialisation still held -1; once the runtime has processed the
   // versions record, the same global holds a non-negative id.
   EXPECT_EQ(kNamespaceIdAtLoad, -1);
   EXPECT_GE(Drav::ostraNamespaceId, 0);
   // A sample from each module, including a nested enum and a nested data type, which are
   // registered under their full dotted names.
   for (const char* name : {"drav.Task", "drav.vso.VStorageObjectManager", "drav.event.DravEventInfo", "drav.auth.SessionManager",
                            "drav.fault.SyncFault", "drav.event.DravEventInfo.State", "drav.vso.VStorageObjectAssociations.VmDiskAssociation"})
      EXPECT_NE(Ovrel::GetType(name), nullptr) << name;
   // every version a descriptor names resolves
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      // rfind with position 0 is a starts-with test; array types and types of other namespaces are
      // skipped, so only drav's own descriptors are checked.
      if (t->GetName().rfind("drav.", 0) != 0 || t->GetKind() == Ovrel::kKindArray) continue;
      EXPECT_NE(Ovrel::VersionMap::Get().Find(t->GetVersionName()), nullptr) << t->GetName();
      if (auto* m = dynamic_cast<Ovrel::ManagedObjectType*>(t)) {
         // The methods table ends with an entry whose name is null; a managed type with no methods
         // starts with that entry, and the loop then runs zero times.
         for (auto* method = m->GetInfo()->methods; method->name; ++method) {
            // Result versions may name another namespace, such as "ostra.version.version0" for the
            // task result, so they are looked up in the shared VersionMap rather than only in
            // drav's record.
            EXPECT_NE(Ovrel::VersionMap::Get().Find(method->result.version), nullptr) << method->name;
         }
      }
   }
}

TEST_F(DravLibrary, ModulesRegisterTheirTypesInTableOrder) {
   // A type's module: "drav" and the lower-case part after it, if any.
   std::map<std::string, std::vector<std::string>> modules;
   for (auto* t : Ovrel::TypeMap::Get().GetAllTypes()) {
      const std::string& n = t->GetName();
      if (n.rfind("drav.", 0) != 0 || t->GetKind() == Ovrel::kKindArray) continue;
      // Takes the text between "drav." and the next dot: "drav.vso.VStorageObjectManager" gives
      // "vso". For "drav.Task", find returns npos, npos - 5 is still huge, and substr then takes
      // the rest, "Task".
      std::string second = n.substr(5, n.find('.', 5) - 5);
      // A lower-case second part names a sub-module, so "vso" files the type under "drav.vso"; an
      // upper-case one, as "Task" or the "TaskInfo" of "drav.TaskInfo.State", files it under plain
      // "drav". Each list keeps the order in which the runtime returns its types.
      modules[islower(second[0]) ? "drav." + second : "drav"].push_back(n);
   }
   // The five counts add up to 31 non-array drav types; adding a type to any module changes one of
   // them.
   EXPECT_EQ(modules["drav"].size(), 13u);
   EXPECT_EQ(modules["drav.auth"].size(), 1u);
   EXPECT_EQ(modules["drav.vso"].size(), 10u);
   EXPECT_EQ(modules["drav.fault"].size(), 2u);
   EXPECT_EQ(modules["drav.event"].size(), 5u);
   // Compared as a vector, so the module's registration order is checked too: the data types, with
   // the nested association right after its owner, then the query spec's two nested enums, then
   // the manager.
   EXPECT_EQ(modules["drav.vso"], (std::vector<std::string>{
                                     "drav.vso.DatastoreSyncStatus", "drav.vso.VStorageObjectAssociations",
                                     "drav.vso.VStorageObjectAssociations.VmDiskAssociation", "drav.vso.VStorageObjectQueryResult",
                                     "drav.vso.VStorageObjectQuerySpec", "drav.vso.VStorageObjectResult",
                                     "drav.vso.VStorageObjectSnapshotResult", "drav.vso.VStorageObjectQuerySpec.QueryOperatorEnum",
                                     "drav.vso.VStorageObjectQuerySpec.QueryFieldEnum", "drav.vso.VStorageObjectManager"}));
   // The same order rule for the event module: its three data types first, then its two nested
   // enums.
   EXPECT_EQ(modules["drav.event"], (std::vector<std::string>{"drav.event.DravEvent", "drav.event.DravEventInfo",
                                                              "drav.event.DravMigrateEventArgument", "drav.event.DravEvent.DravEventType",
                                                              "drav.event.DravEventInfo.State"}));
   // wire names that follow no single rule
   const std::map<std::string, std::string> wire = {
      {"drav.vso.DatastoreSyncStatus", "DravDatastoreSyncStatus"}, {"drav.vso.VStorageObjectManager", "DravVStorageObjectManager"},
      {"drav.auth.SessionManager", "DravSessionManager"},         {"drav.event.DravEvent", "DravEvent"},
      {"drav.event.DravEvent.DravEventType", "DravEventType"},     {"drav.event.DravEventInfo", "DravEventDravEventInfo"},
      {"drav.event.DravEventInfo.State", "DravEventDravEventInfoState"}, {"drav.event.DravMigrateEventArgument", "DravMigrateEventArgument"},
      {"drav.fault.DravFault", "DravFault"},                       {"drav.fault.SyncFault", "DravSyncFault"},
      {"drav.TaskInfo.State", "DravTaskInfoState"},
      {"drav.vso.VStorageObjectQuerySpec.QueryFieldEnum", "DravVsoVStorageObjectQuerySpecQueryFieldEnum"},
   };
   // Each listed name is looked up afresh, and its identity's wsdlName is compared as text with
   // the expected wire name.
   for (const auto& [name, w] : wire) EXPECT_STREQ(Ovrel::GetType(name)->GetIdentity()->wsdlName, w.c_str()) << name;
}

TEST_F(DravLibrary, CoreAndAuthDescriptors) {
   // One row per checked method: the owning type, the method's index in that type's methods table,
   // and every descriptor field the method is expected to carry.
   struct Row {
      const char* type;
      int index;
      const char* name;
      const char* wire;
      const char* priv;  // nullptr: none
      int flags;
      const char* version;
      const char* faults;  // design names, comma separated
   } rows[] = {
      {"drav.ServiceInstance", 0, "retrieveContent", "RetrieveContent", "System.Anonymous", 0, "drav.version.version14", ""},
      {"drav.StorageLifecycleManager", 0, "syncDatastore", "DravSyncDatastore", "System.View", 0, "drav.version.version14",
       "zun.fault.InvalidDatastore,zun.fault.NotFound,drav.fault.SyncFault,drav.fault.DravFault"},
      {"drav.StorageLifecycleManager", 1, "queryDatastoreInfo", "DravQueryDatastoreInfo", "System.View", 0, "drav.version.version14",
       "zun.fault.NotFound,drav.fault.DravFault"},
      {"drav.StorageLifecycleManager", 2, "postEvent", "DravPostEvent", "System.View", 256, "drav.version.v7_0", ""},
      {"drav.Task", 0, "queryResult", "DravQueryTaskResult", nullptr, 0, "drav.version.version14", ""},
      {"drav.Task", 1, "queryInfo", "DravQueryInfo", nullptr, 0, "drav.version.version14", ""},
      {"drav.Task", 2, "cancel", "DravCancelTask", nullptr, 0, "drav.version.version14", "zun.fault.InvalidState"},
      {"drav.auth.SessionManager", 0, "loginByToken", "DravLoginByToken", "System.Anonymous", 0, "drav.version.version14",
       "zun.fault.InvalidLogin"},
      {"drav.auth.SessionManager", 1, "logout", "DravLogout", "StoragLifecycle.View", 0, "drav.version.version14", ""},
   };
   for (const Row& row : rows) {
      // The row's index selects the method, so each row also pins the method's position in its
      // type's table.
      const Ovrel::MethodTypeInfo& m = Info(row.type)->methods[row.index];
      EXPECT_STREQ(m.name, row.name);
      EXPECT_STREQ(m.wsdlName, row.wire) << row.name;
      // Task methods carry no privilege at all, which the descriptor shows as a null pointer
      // rather than an empty string; the two cases need different assertions.
      if (row.priv) {
         EXPECT_STREQ(m.privilege, row.priv) << row.name;
      } else {
         EXPECT_EQ(m.privilege, nullptr) << row.name;
      }
      EXPECT_EQ(m.flags, row.flags) << row.name;
      EXPECT_STREQ(m.version, row.version) << row.name;
      std::string faults;
      // Joins the fault descriptors' names with commas in table order, stopping at the null
      // pointer that ends the list; a method with no faults yields "", matching the empty rows.
      for (auto* f = m.faults; *f; ++f) faults += (faults.empty() ? "" : ",") + std::string((*f)->name);
      EXPECT_EQ(faults, row.faults) << row.name;
   }
   // postEvent is the only row introduced at v7_0, and its parameter and result descriptors carry
   // the same version as the method.
   const Ovrel::MethodTypeInfo& post = Info("drav.StorageLifecycleManager")->methods[2];
   EXPECT_STREQ(post.params[0].version, "drav.version.v7_0");
   EXPECT_STREQ(post.result.version, "drav.version.v7_0");
   EXPECT_EQ(post.result.flags, 2u);
   // The task's untyped result is versioned in the "ostra" namespace, not in drav's.
   EXPECT_STREQ(Info("drav.Task")->methods[0].result.version, "ostra.version.version0");
   // the delegated token is a credential: flagged secret
   EXPECT_EQ(Info("drav.auth.SessionManager")->methods[0].params[0].flags & 512, 512u);
   const Ovrel::PropertyTypeInfo& content = Info("drav.ServiceInstance")->properties[0];
   EXPECT_STREQ(content.name, "content");
   EXPECT_EQ(content.flags, 4u);
   EXPECT_STREQ(content.privilege, "System.Anonymous");
   auto* si = Ovrel::GetMoType<Drav::ServiceInstance>();
   EXPECT_EQ(si->FindPropertyIndex("content"), 0);
   // FindPropertyIndex matches only the exact, case-sensitive name: a capitalised, longer,
   // shorter, empty or partly upper-cased name each gives -1.
   for (const char* near : {"Content", "contents", "conten", "", "contenT"}) EXPECT_EQ(si->FindPropertyIndex(near), -1) << near;
   // The service instance's method-object list names "content" in its second slot and ends with a
   // null pointer right after it.
   EXPECT_EQ(gDravServiceInstanceMethodObjects[1]->GetName(), "content");
   EXPECT_EQ(gDravServiceInstanceMethodObjects[2], nullptr);
   // Generated constants: a method constant is the type's full name plus the method name, while
   // enum constants are the bare tag text.
   EXPECT_STREQ(Drav::Task::METHOD_QUERYRESULT, "drav.Task.queryResult");
   EXPECT_STREQ(Drav::TaskInfo::STATE_ERROR, "error");
   EXPECT_STREQ(Drav::Vso::VStorageObjectQuerySpec::QUERYFIELDENUM_DATASTOREMOID, "datastoreMoId");
   EXPECT_STREQ(Drav::Event::DravEvent::DRAVEVENTTYPE_POSTTKDMIGRATEEVENT, "postTkdMigrateEvent");
}

TEST_F(DravLibrary, DataObjectsEventsAndFaults) {
   // optional members that one side leaves unset match only leniently, one way
   Ref<Drav::TaskInfo> x(new Drav::TaskInfo()), y(new Drav::TaskInfo());
   EXPECT_EQ(x->state, Drav::TaskInfo::State::queued);  // required scalars start zeroed
   EXPECT_EQ(x->eventChainId, 0);
   // Only x has the optional changeTag set, so x and y differ in that one member.
   x->changeTag.SetValue("t1");
   // Leniency excuses only one direction: the receiver has the optional set and the argument
   // leaves it unset. The strict comparison and the reversed lenient comparison both fail.
   EXPECT_TRUE(x->_IsEqual(y.get(), true));
   EXPECT_FALSE(x->_IsEqual(y.get(), false));
   EXPECT_FALSE(y->_IsEqual(x.get(), true));
   // GetLocked creates the array on first use; it starts empty, and later calls return that same
   // array.
   auto* locked = x->GetLocked();
   EXPECT_EQ(locked->GetCollectionLength(), 0u);
   EXPECT_EQ(x->GetLocked(), locked);

   Ref<Drav::TaskReason> reason(new Drav::TaskReason());
   Ref<Drav::TaskReasonSystem> system(new Drav::TaskReasonSystem());
   EXPECT_TRUE(reason->_IsEqual(Ref<Drav::TaskReason>(new Drav::TaskReason()).get(), false));
   EXPECT_FALSE(reason->_IsEqual(system.get(), false));  // another class is unequal

   Ref<Drav::Vso::DatastoreSyncStatus> a(new Drav::Vso::DatastoreSyncStatus()), b(new Drav::Vso::DatastoreSyncStatus());
   b->syncVClock = 5;
   EXPECT_FALSE(a->_IsEqual(b.get(), false));
   Ovrel::PropertyDiffSet diffs;
   // Diffing against b records one path per differing property, prefixed with the given name and a
   // dot: only syncVClock differs, so the single path is "status.syncVClock".
   a->_DiffProperties(b.get(), "status", diffs);
   EXPECT_EQ(diffs.GetPaths(), (std::vector<std::string>{"status.syncVClock"}));

   Ref<Drav::Vso::VStorageObjectResult> result(new Drav::Vso::VStorageObjectResult());
   // A new result leaves its optionals unset and its object reference null.
   EXPECT_FALSE(result->usedCapacityInMB.IsSet());
   EXPECT_FALSE(result->name.IsSet());
   EXPECT_EQ(result->id, nullptr);
   // GetMetadata creates the array once and stores it in the metadata member, so the getter and
   // the member give the same pointer.
   auto* metadata = result->GetMetadata();
   EXPECT_EQ(result->GetMetadata(), metadata);
   EXPECT_EQ(result->metadata.get(), metadata);

   // a copy shares no array or object with its source
   result->id = new Zun::Drav::ID("d1");
   auto* snapshot = new Drav::Vso::VStorageObjectSnapshotResult();
   snapshot->backingObjectId = new Zun::Drav::ID("b1");
   result->GetSnapshotInfo()->Append(snapshot);
   metadata->Append(new Zun::KeyValue("k", "v"));
   // _Clone returns a base pointer, which the test casts back to the class it cloned.
   Ref<Drav::Vso::VStorageObjectResult> copy(static_cast<Drav::Vso::VStorageObjectResult*>(result->_Clone()));
   // The copy compares equal, while the checks below find a distinct object at every level: the
   // id, the snapshot array, its element, that element's id and the metadata entry.
   EXPECT_TRUE(copy->_IsEqual(result.get(), false));
   EXPECT_NE(copy->id.get(), result->id.get());
   EXPECT_NE(copy->snapshotInfo.get(), result->snapshotInfo.get());
   EXPECT_NE(copy->GetSnapshotInfo()->Get(0), snapshot);
   EXPECT_NE(copy->GetSnapshotInfo()->Get(0)->backingObjectId.get(), snapshot->backingObjectId.get());
   EXPECT_NE(copy->GetMetadata()->Get(0), metadata->Get(0));

   auto* operators = Ovrel::GetEnumType<Drav::Vso::VStorageObjectQuerySpec::QueryOperatorEnum>();
   auto* fields = Ovrel::GetEnumType<Drav::Vso::VStorageObjectQuerySpec::QueryFieldEnum>();
   // Enum tags map to integer values and back: "metadataValue" is 7, and tag 7 is "metadataValue".
   EXPECT_EQ(operators->GetValue("greaterThanOrEqual"), 5);
   EXPECT_EQ(fields->GetValue("datastoreMoId"), 5);
   EXPECT_EQ(fields->GetValue("metadataValue"), 7);
   EXPECT_EQ(fields->GetTag(7), "metadataValue");
   EXPECT_EQ(Ovrel::GetEnumType<Drav::Event::DravEvent::DravEventType>()->GetValue("postTkdMigrateEvent"), 1);
   EXPECT_EQ(Ovrel::GetEnumType<Drav::Event::DravEventInfo::State>()->GetValue("error"), 1);
   EXPECT_EQ(Ovrel::GetEnumType<Drav::Event::DravEventInfo::State>()->GetIdentity()->version, std::string("drav.version.version1"));

   Ref<Drav::Event::DravEvent> e1(new Drav::Event::DravEvent()), e2(new Drav::Event::DravEvent());
   // The chained assignment gives both events the same type. e1's argument array, created empty on
   // first use, does not stop the two events from comparing equal.
   e1->eventType = e2->eventType = Drav::Event::DravEvent::DRAVEVENTTYPE_PRETKDMIGRATEEVENT;
   EXPECT_EQ(e1->GetArguments()->GetCollectionLength(), 0u);
   EXPECT_TRUE(e1->_IsEqual(e2.get(), false));

   // SyncFault is caught as DravFault and as MethodFault; CreateException carries the same fault
   Ref<Drav::Fault::SyncFault> sync(new Drav::Fault::SyncFault());
   // Throw is called through the MethodFault base; the exception it raises is caught both as
   // DravFault::Exception and as MethodFault::Exception, so the exception classes follow the fault
   // classes.
   Ovrel::MethodFault* asFault = sync.get();
   EXPECT_THROW(asFault->Throw(), Drav::Fault::DravFault::Exception);
   EXPECT_THROW(asFault->Throw(), Ovrel::MethodFault::Exception);
   // CreateException returns a new exception, which the unique_ptr owns; its fault is the very
   // SyncFault object, not a copy.
   std::unique_ptr<Ovrel::MethodFault::Exception> made(sync->CreateException());
   ASSERT_NE(dynamic_cast<Drav::Fault::SyncFault::Exception*>(made.get()), nullptr);
   EXPECT_EQ(made->GetFault(), sync.get());
   // Two faults that differ only in an optional message: the lenient comparison excuses a message
   // set on the receiver alone, and the strict comparison does not.
   Ref<Drav::Fault::DravFault> withMsg(new Drav::Fault::DravFault()), without(new Drav::Fault::DravFault());
   withMsg->msg.SetValue("busy");
   EXPECT_TRUE(withMsg->_IsEqual(without.get(), true));
   EXPECT_FALSE(withMsg->_IsEqual(without.get(), false));
   // The first property the runtime lists for SyncFault carries version v7_0.
   EXPECT_STREQ(Ovrel::GetDoType<Drav::Fault::SyncFault>()->GetInfo()->properties[0].version, "drav.version.v7_0");
}

// In-process service instance that answers both getters with the same content and logs which
// getter ran.
class ServiceInstanceImpl : public Drav::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   ServiceInstanceImpl() : Ovrel::ManagedObjectImpl("ServiceInstance") {}
   Ref<Drav::ServiceInstanceContent> content;
   std::vector<std::string> calls;
   void GetContent(Ref<Drav::ServiceInstanceContent>& r) override { calls.push_back("GetContent"); r = content; }
   void RetrieveContent(Ref<Drav::ServiceInstanceContent>& r) override { calls.push_back("RetrieveContent"); r = content; }
};

// Storage lifecycle manager that logs each call as text before doing anything else, so failing
// calls also appear in the log.
class LifecycleImpl : public Drav::StorageLifecycleManager, public Ovrel::ManagedObjectImpl {
public:
   LifecycleImpl() : Ovrel::ManagedObjectImpl("lifecycle") {}
   std::vector<std::string> calls;
   void SyncDatastore(const std::string& url, bool full, Zun::Drav::ID* tkd) override {
      // Log format "Sync:<url>:<full|delta>:<tkd id or null>"; an empty URL with no tkd gives
      // "Sync::delta:null", as expected later.
      calls.push_back("Sync:" + url + ":" + (full ? "full" : "delta") + ":" + (tkd ? tkd->id : "null"));
      // Logged first, then refused: an empty URL throws InvalidDatastore through the fault's own
      // Throw.
      if (url.empty()) Ref<Zun::Fault::InvalidDatastore>(new Zun::Fault::InvalidDatastore())->Throw();
   }
   void QueryDatastoreInfo(const std::string& url, Ref<Ovrel::DataArray<Drav::QueryDatastoreInfoResult>>& r) override {
      calls.push_back("Info:" + url);
      // "none" leaves r untouched, so the implementation answers null; the caller still receives
      // an empty array.
      if (url == "none") return;
      r = new Ovrel::DataArray<Drav::QueryDatastoreInfoResult>();
      // One answer row, with datacenter "dc-1" and datastore "ds-1".
      r->Append(new Drav::QueryDatastoreInfoResult(new Ovrel::MoRef("zun.Datacenter", "dc-1"), new Ovrel::MoRef("zun.Datastore", "ds-1")));
   }
   void PostEvent(Drav::Event::DravEvent* e, Ref<Drav::Event::DravEventInfo>& r) override {
      calls.push_back("Post:" + (e ? e->eventType : "null"));
      r = new Drav::Event::DravEventInfo();
      // Always answers the error state, whatever the event, so the round trip can check an enum
      // value set by the implementation.
      r->state = Drav::Event::DravEventInfo::State::error;
   }
};

// Task whose result and info name "disk-9"; it accepts one cancel and refuses every later one.
class TaskImpl : public Drav::Task, public Ovrel::ManagedObjectImpl {
public:
   TaskImpl() : Ovrel::ManagedObjectImpl("task-1") {}
   int cancels = 0;
   void QueryResult(Ref<Ovrel::Any>& r) override { r = new Zun::Drav::ID("disk-9"); }
   void QueryInfo(Ref<Drav::TaskInfo>& r) override {
      r = new Drav::TaskInfo();
      r->key = "task-1";
      r->state = Drav::TaskInfo::State::success;
      r->result = new Zun::Drav::ID("disk-9");
   }
   void Cancel() override {
      // Pre-increment: the first call raises cancels to 1 and returns; the second raises it to 2
      // and throws InvalidState.
      if (++cancels > 1) Ref<Zun::Fault::InvalidState>(new Zun::Fault::InvalidState())->Throw();
   }
};

// Session manager that accepts only the literal "<token/>"; the login is logged before the check,
// so a refused login still adds "Login".
class SessionImpl : public Drav::Auth::SessionManager, public Ovrel::ManagedObjectImpl {
public:
   SessionImpl() : Ovrel::ManagedObjectImpl("sessions") {}
   std::vector<std::string> calls;
   void LoginByToken(const std::string& token) override {
      calls.push_back("Login");
      if (token != "<token/>") Ref<Zun::Fault::InvalidLogin>(new Zun::Fault::InvalidLogin())->Throw();
   }
   void Logout() override { calls.push_back("Logout"); }
};

// Round-trip fixture over the same registered library; its Serve<T> turns an implementation into a
// stub of interface T.
class DravRoundTrip : public TypeLibraryTest::InProcessRoundTrip<DravLibrary> {};

TEST_F(DravRoundTrip, ServiceInstanceLifecycleManagerTaskAndSessions) {
   Ref<ServiceInstanceImpl> si(new ServiceInstanceImpl());
   si->content = new Drav::ServiceInstanceContent();
   si->content->aboutInfo = new Drav::AboutInfo("lifecycle", "Storage lifecycle 7.0", "vendor", "7.0.2.0", "uuid-1");
   si->content->vStorageObjectManager = new Ovrel::MoRef("drav.vso.VStorageObjectManager", "vsom");
   // Calls on siStub reach si, as its log shows below.
   auto siStub = Serve<Drav::ServiceInstance>(si.get());
   Ref<Drav::ServiceInstanceContent> content;
   siStub->RetrieveContent(content);
   EXPECT_EQ(content->aboutInfo->apiVersion, "7.0.2.0");
   EXPECT_EQ(content->vStorageObjectManager->GetId(), "vsom");
   siStub->GetContent(content);
   // Both getters reached the implementation, in call order.
   EXPECT_EQ(si->calls, (std::vector<std::string>{"RetrieveContent", "GetContent"}));

   Ref<LifecycleImpl> lifecycle(new LifecycleImpl());
   auto lcStub = Serve<Drav::StorageLifecycleManager>(lifecycle.get());
   lcStub->SyncDatastore("ds:///vol/1/", true, nullptr);
   Ref<Zun::Drav::ID> tkd(new Zun::Drav::ID("tkd-1"));
   lcStub->SyncDatastore("ds:///vol/1/", false, tkd.get());
   // This call is logged as "Sync::delta:null" before the fault is thrown.
   EXPECT_THROW(lcStub->SyncDatastore("", false, nullptr), Zun::Fault::InvalidDatastore::Exception);
   Ref<Ovrel::DataArray<Drav::QueryDatastoreInfoResult>> info;
   lcStub->QueryDatastoreInfo("ds:///vol/1/", info);
   ASSERT_EQ(info->GetCollectionLength(), 1u);
   EXPECT_EQ(info->Get(0)->datastore->GetId(), "ds-1");
   // The implementation answers null here; the caller's earlier one-row array is replaced with an
   // empty, non-null one.
   lcStub->QueryDatastoreInfo("none", info);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->GetCollectionLength(), 0u);
   Ref<Drav::Event::DravEvent> event(new Drav::Event::DravEvent());
   event->eventType = Drav::Event::DravEvent::DRAVEVENTTYPE_POSTTKDMIGRATEEVENT;
   Ref<Drav::Event::DravMigrateEventArgument> argument(new Drav::Event::DravMigrateEventArgument());
   argument->sourceDatastoreURL = "ds:///a/";
   // The argument travels as the value of a KeyAnyValue keyed "migration".
   event->GetArguments()->Append(new Ovrel::KeyAnyValue("migration", argument.get()));
   Ref<Drav::Event::DravEventInfo> answer;
   lcStub->PostEvent(event.get(), answer);
   EXPECT_EQ(answer->state, Drav::Event::DravEventInfo::State::error);
   EXPECT_EQ(lifecycle->calls, (std::vector<std::string>{"Sync:ds:///vol/1/:full:null", "Sync:ds:///vol/1/:delta:tkd-1",
                                                         "Sync::delta:null", "Info:ds:///vol/1/", "Info:none",
                                                         "Post:postTkdMigrateEvent"}));
   // a missing required boolean never reaches the implementation
   Args missing{Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>("ds:///vol/1/")), nullptr, nullptr};
   Ref<Ovrel::Any> result;
   // Calling Invoke on the type bypasses the stub; the null boolean is refused there with
   // InvalidArgument.
   EXPECT_THROW(Ovrel::GetMoType<Drav::StorageLifecycleManager>()->Invoke(lifecycle.get(), 0, missing, result),
                Ovrel::Fault::InvalidArgument::Exception);
   // The log keeps its six entries, so the refused call never reached SyncDatastore.
   EXPECT_EQ(lifecycle->calls.size(), 6u);

   Ref<TaskImpl> task(new TaskImpl());
   auto taskStub = Serve<Drav::Task>(task.get());
   Ref<Ovrel::Any> value;
   taskStub->QueryResult(value);
   ASSERT_NE(dynamic_cast<Zun::Drav::ID*>(value.get()), nullptr);
   Ref<Drav::TaskInfo> taskInfo;
   taskStub->QueryInfo(taskInfo);
   EXPECT_EQ(taskInfo->state, Drav::TaskInfo::State::success);
   // The first cancel succeeds; the second reaches the caller as the implementation's InvalidState
   // exception.
   taskStub->Cancel();
   EXPECT_THROW(taskStub->Cancel(), Zun::Fault::InvalidState::Exception);

   Ref<SessionImpl> sessions(new SessionImpl());
   auto sessionStub = Serve<Drav::Auth::SessionManager>(sessions.get());
   sessionStub->LoginByToken("<token/>");
   // The wrong token is refused, but its "Login" entry stays in the log.
   EXPECT_THROW(sessionStub->LoginByToken("<other/>"), Zun::Fault::InvalidLogin::Exception);
   sessionStub->Logout();
   EXPECT_EQ(sessions->calls, (std::vector<std::string>{"Login", "Login", "Logout"}));
   Args none;
   // Index 2 with no arguments is refused with InvalidArgument; calls stays at three, so nothing
   // reached the implementation.
   EXPECT_THROW(Ovrel::GetMoType<Drav::Auth::SessionManager>()->Invoke(sessions.get(), 2, none, result),
                Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_EQ(sessions->calls.size(), 3u);
}

}  // namespace
