// The server's dynamic types: what an import adds, the loads Start makes for
// the configured names, a failing manager, and imports running at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kelvo/Exception.h"
#include "Ovrel/DynamicTypes.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/PyMoManager.h"
#include "ZeltaTest/Log.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using DTM = Ovrel::Reflect::DynamicTypeManager;
using Names = std::vector<std::string>;

namespace {

// Path of the test application's log, set in SetUp and searched by Lines.
std::string gLogFile;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      // Three dynamicType names are configured in this order: a prefix, an empty name and one the
      // fake manager fails on. The Start test expects the loads in this same order.
      gLogFile = ZeltaTest::CreateTestApp("dyntypes-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         Ref<Kelvo::Service::ConfigSection> section = root.AddChild("ZeltaMgmtServer")->AddChild("dynamicTypes");
         for (const char* name : {"zelta.", "", "boom"}) section->AddChild("dynamicType")->SetText(name);
      });
      // Static types are initialised after the test application exists and before any test runs,
      // because the environment's SetUp runs before the first test.
      Ovrel::InitializeStaticTypes();
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

Ref<DTM::PropertyTypeInfo> Prop(const std::string& name, const std::string& type) {
   Ref<DTM::PropertyTypeInfo> p(new DTM::PropertyTypeInfo());
   p->name = name;
   p->type = type;
   return p;
}

// One type to put into a description handed to ImportDynamicTypes.
struct Offer {
   enum Kind { kData, kEnum, kManaged } kind;
   std::string name;
   std::string propertyType;  // data: one property "p" of this type; managed: a method taking it
};

// Offers whose name lacks substring are skipped, and an empty substring keeps all of them because
// find("") returns 0. An enum gets one value, "dim". A data type gets property p only when
// propertyType is non-empty. A managed type gets one method "show" with one parameter "what".
Ref<DTM::AllTypeInfo> Describe(const std::vector<Offer>& offers, const std::string& substring = "") {
   Ref<DTM::AllTypeInfo> all(new DTM::AllTypeInfo());
   for (const Offer& o : offers) {
      if (o.name.find(substring) == std::string::npos) continue;
      if (o.kind == Offer::kEnum) {
         auto* e = new DTM::EnumTypeInfo();
         e->name = o.name;
         e->GetValue()->Append("dim");
         all->GetEnumTypeInfo()->Append(e);
      } else if (o.kind == Offer::kData) {
         auto* d = new DTM::DataTypeInfo();
         d->name = o.name;
         if (!o.propertyType.empty()) d->GetPropertyTypeInfo()->Append(Prop("p", o.propertyType).get());
         all->GetDataTypeInfo()->Append(d);
      } else {
         auto* m = new DTM::ManagedTypeInfo();
         m->name = o.name;
         auto* method = new DTM::MethodTypeInfo();
         method->name = "show";
         method->GetParamTypeInfo()->Append(Prop("what", o.propertyType).get());
         m->GetMethodTypeInfo()->Append(method);
         all->GetManagedTypeInfo()->Append(m);
      }
   }
   return all;
}

// Gives an empty list while the server has no dynamic type set yet.
Names NamesOf(ZeltaMgmtServer& server) {
   Ref<Ovrel::DynamicTypes> types = server.GetDynamicTypes();
   return types ? types->GetTypeNames() : Names();
}

size_t Lines(const std::string& text) { return ZeltaTest::LogLinesWith(gLogFile, text).size(); }

TEST(ServerDynamicTypes, ImportAddsOnlyUnknownTypesAndNothingWhenAllAreKnown) {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   // Both offered types already exist, so nothing is added and no dynamic type set is created.
   server->ImportDynamicTypes(Describe({{Offer::kData, "ostra.KeyAnyValue", ""},
                                        {Offer::kManaged, "ostra.reflect.DynamicTypeManager", "int"}})
                                 .get());
   EXPECT_EQ(server->GetDynamicTypes(), nullptr);

   // ostra.KeyAnyValue is known and skipped, while mixed.t.New is added and registered in the
   // global TypeMap.
   server->ImportDynamicTypes(Describe({{Offer::kData, "ostra.KeyAnyValue", ""},
                                        {Offer::kData, "mixed.t.New", "ostra.KeyAnyValue"}})
                                 .get());
   EXPECT_EQ(NamesOf(*server), Names{"mixed.t.New"});
   ASSERT_NE(Ovrel::TypeMap::Get().GetTypeNoLock("mixed.t.New"), nullptr);

   // a later description's copy of an imported type is left out
   Ref<Ovrel::DynamicTypes> first = server->GetDynamicTypes();
   // The same set object is kept. The second mixed.t.New, now with an int property, is ignored,
   // and mixed.t.Level is appended after it.
   server->ImportDynamicTypes(Describe({{Offer::kData, "mixed.t.New", "int"}, {Offer::kEnum, "mixed.t.Level", ""}}).get());
   EXPECT_EQ(server->GetDynamicTypes(), first);
   EXPECT_EQ(NamesOf(*server), (Names{"mixed.t.New", "mixed.t.Level"}));

   // an unusable description reaches the caller and adds nothing
   EXPECT_THROW(server->ImportDynamicTypes(Describe({{Offer::kData, "mixed.t.Bad", "no.such.Type"}}).get()),
                Kelvo::InvalidArgumentException);
   EXPECT_EQ(NamesOf(*server), (Names{"mixed.t.New", "mixed.t.Level"}));
}

TEST(ServerDynamicTypes, ImportsRunningAtOnceMakeOneSetAndAddEachTypeOnce) {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   const int kThreads = 8;
   std::atomic<int> ready{0};
   std::atomic<int> failures{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it; the rest is captured by reference,
      // which holds because every thread is joined before these locals go out of scope.
      threads.emplace_back([&, t] {
         Ref<DTM::AllTypeInfo> d = Describe({{Offer::kData, "conc.t.Shared", ""},
                                             {Offer::kData, "conc.t.Own" + std::to_string(t), "conc.t.Shared"}});
         ++ready;
         while (ready.load() < kThreads) std::this_thread::yield();
         try {
            server->ImportDynamicTypes(d.get());
         } catch (std::exception&) {
            ++failures;
         }
      });
   }
   for (auto& t : threads) t.join();
   EXPECT_EQ(failures.load(), 0);
   Names names = NamesOf(*server);
   // Expects one own type per thread plus conc.t.Shared, which appears only once.
   EXPECT_EQ(names.size(), static_cast<size_t>(kThreads + 1));
   EXPECT_EQ(std::count(names.begin(), names.end(), "conc.t.Shared"), 1);
   for (int t = 0; t < kThreads; ++t)
      EXPECT_NE(Ovrel::TypeMap::Get().GetTypeNoLock("conc.t.Own" + std::to_string(t)), nullptr) << t;
}

// Offers Shade and Widget (named "zelta.") and Gadget and Panel, which use
// them; fails for the name "boom".
class FakeManager : public DTM, public Ovrel::ManagedObjectImpl {
public:
   // The object id given here is the name the Start test registers the fake under in the stub.
   FakeManager() : Ovrel::ManagedObjectImpl("ha-dynamic-type-manager-python") {}
   void QueryTypeInfo(DTM::TypeFilterSpec* filter, Ref<DTM::AllTypeInfo>& result) override {
      std::string substring = filter && filter->typeSubstr.IsSet() ? filter->typeSubstr.GetValue() : "";
      queries.push_back(filter ? substring : "<none>");
      if (substring == "boom") throw Kelvo::IOException("manager unreachable");
      // With "zelta." only Shade and Widget match. Gadget uses an array of Widget, and Panel's
      // show method takes a Gadget, so they depend on the first two.
      result = Describe({{Offer::kEnum, "zelta.t.Shade", ""},
                         {Offer::kData, "zelta.t.Widget", "zelta.t.Shade"},
                         {Offer::kData, "other.t.Gadget", "zelta.t.Widget[]"},
                         {Offer::kManaged, "other.t.Panel", "other.t.Gadget"}},
                        substring);
   }
   Names queries;
};

TEST(ServerDynamicTypes, StartLoadsTheConfiguredNamesInOrderAndGoesOnAfterAFailure) {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   // Init runs before Start, and the fake is registered before Start so that Start's loads reach
   // it.
   server->Init("zelta", 8085);
   Ref<FakeManager> manager(new FakeManager());
   PyCppOvrel::PyMoManager::Instance()->GetStub()->Register("ha-dynamic-type-manager-python", manager.get());

   server->Start();
   EXPECT_EQ(server->GetState(), ZeltaMgmtServer::kStarted);
   // The empty configured name reaches the manager as no filter at all.
   EXPECT_EQ(manager->queries, (Names{"zelta.", "<none>", "boom"}));
   // the second load adds only what the first left out
   EXPECT_EQ(NamesOf(*server), (Names{"zelta.t.Shade", "zelta.t.Widget", "other.t.Gadget", "other.t.Panel"}));
   // The "boom" load fails and is logged once, yet Start still reaches kStarted and logs that all
   // services started.
   EXPECT_EQ(Lines("Failed to load dynamic types:"), 1u);
   EXPECT_EQ(Lines("Failed to load dynamic types: manager unreachable"), 1u);
   EXPECT_EQ(Lines("[ZeltaMgmtServer] All services were started."), 1u);
   // Panel is registered as a managed type whose show method exists.
   auto* panel = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock("other.t.Panel"));
   ASSERT_NE(panel, nullptr);
   EXPECT_NE(panel->GetMethod("show"), nullptr);

   // a manager nobody answers for: logged, never thrown
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<DTM>();
   // A stub for the object id "nobody", which no object is registered under in the stub.
   Ref<Ovrel::Stub> stub;
   type->CreateStub(Ovrel::MakeMoRef(type, "nobody").get(), PyCppOvrel::PyMoManager::Instance()->GetStub(), nullptr,
                    stub);
   server->LoadDynamicTypes(dynamic_cast<DTM*>(stub.get()), "");
   server->LoadDynamicTypes(nullptr, "");
   // The "boom" failure plus the two calls above make three failure lines.
   EXPECT_EQ(Lines("Failed to load dynamic types:"), 3u);
   server->Stop();
   // Unregistered after Stop so that the fake's name is free again.
   PyCppOvrel::PyMoManager::Instance()->GetStub()->Unregister("ha-dynamic-type-manager-python");
}

}  // namespace
