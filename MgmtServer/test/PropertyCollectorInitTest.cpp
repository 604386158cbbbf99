// The server's property-collector start step: the configuration check
// against the HTTP session time-out, its log lines and failure text, and the
// collector registered with the adapter server; then the collector's calls
// through the daemon's adapter server, a long poll on a worker included.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "PropertyCollectorInit.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;

namespace {

// Path of this binary's log file, set by AppEnvironment::SetUp.
std::string gLogFile;
// Configuration root captured during app creation, so each case can set the collector limit and
// session time-out before InitPropertyCollector reads them.
Ref<Kelvo::Service::ConfigSection> gRoot;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("propcoll-init-test", "verbose",
                                          [](Kelvo::Service::ConfigSection& root) { gRoot = &root; });
   }
   // Drops the reference to the root before the app goes away.
   void TearDown() override { gRoot = nullptr; }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Stands in for the adapter server: it keeps every registered object so tests can inspect it.
// Lookups always fail with NotFoundException, and Unregister only notifies the object without
// removing it from the vector.
class RecordingAdapterServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation*) override {}
   bool Validate(Ovrel::Activation*) override { return true; }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any*, Ref<Ovrel::Any>&) override {}
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(Ovrel::MoRef*, Ref<Ovrel::ManagedObject>&) override {
      throw Kelvo::NotFoundException("Object not found");
   }
   void RegisterObject(Ovrel::ManagedObject* object) override { registered.emplace_back(object); }
   void UnregisterObject(Ovrel::ManagedObject* object) override { object->_Unregistered(); }
   std::vector<Ref<Ovrel::ManagedObject>> registered;
};

// One configuration: collector enabled, maxWaitSecondsLimit, HTTP session time-out in minutes, and
// whether a collector is expected.
struct Case {
   bool enabled;
   int32_t limit;
   int32_t sessionMinutes;
   bool created;
};

TEST(PropertyCollectorInit, LimitMustLieBetweenZeroAndTheSessionTimeOut) {
   // The limit must be above zero and below the session time-out in seconds: with 30 minutes, 1800
   // (= 30 × 60) is refused and 1799 accepted; with 1 minute, 60 is refused and 59 accepted. When
   // disabled, no collector is created and no error is raised, even for 0.
   const Case cases[] = {
      {true, 0, 30, false},     {true, -5, 30, false},   {true, 1800, 30, false},
      {true, 1799, 30, true},   {true, 60, 1, false},    {true, 59, 1, true},
      {false, 0, 30, false},    {false, 900, 30, false},
   };
   Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("ZeltaMgmtServer");
   for (const Case& c : cases) {
      SCOPED_TRACE("enabled " + std::to_string(c.enabled) + ", limit " + std::to_string(c.limit) + ", session " +
                   std::to_string(c.sessionMinutes));
      gRoot->SetInt("ovrel/propertyCollector/maxWaitSecondsLimit", c.limit);
      gRoot->SetInt("kelvo/http/sessionTimeoutMinutes", c.sessionMinutes);
      Ref<RecordingAdapterServer> server(new RecordingAdapterServer());
      // Each case computes its own log texts and counts them beforehand, because earlier cases may
      // already have logged the same text.
      std::string bad = "Bad config: maxWaitSecondsLimit = " + std::to_string(c.limit);
      size_t badBefore = ZeltaTest::LogLinesWith(gLogFile, bad).size();
      std::string good = "Initialized Property Collector 'zelta-property-collector', maxWaitSecondsLimit: " +
                         std::to_string(c.limit);
      size_t goodBefore = ZeltaTest::LogLinesWith(gLogFile, good).size();
      // Refusal happens only when the collector is enabled and the configuration is invalid; a
      // disabled collector just returns null.
      bool refused = c.enabled && !c.created;
      if (refused) {
         try {
            ZeltaMgmt::InitPropertyCollector(c.enabled, server.get(), logger.get());
            ADD_FAILURE() << "no exception";
         } catch (Kelvo::InvalidArgumentException& e) {
            // The exception carries a fixed text, while the log line carries the offending value.
            EXPECT_STREQ(e.what(), "Invalid property collector config");
         }
      } else {
         Ref<Ovrel::Core::PropertyCollector> collector =
            ZeltaMgmt::InitPropertyCollector(c.enabled, server.get(), logger.get());
         EXPECT_EQ(collector != nullptr, c.created);
      }
      // Exactly one "Bad config" line per refusal and one "Initialized" line per created
      // collector, both with the limit.
      EXPECT_EQ(ZeltaTest::LogLinesWith(gLogFile, bad).size() - badBefore, refused ? 1u : 0u);
      EXPECT_EQ(ZeltaTest::LogLinesWith(gLogFile, good).size() - goodBefore, c.created ? 1u : 0u);
      ASSERT_EQ(server->registered.size(), c.created ? 1u : 0u);
      if (c.created) {
         // The collector is registered under a fixed id and with the PropertyCollector managed
         // type.
         EXPECT_EQ(server->registered[0]->_GetRef()->GetId(), "zelta-property-collector");
         EXPECT_EQ(server->registered[0]->_GetType(), Ovrel::GetMoType<Ovrel::Core::PropertyCollector>());
         // Tells the collector it is unregistered, as the server would on removal, before the next
         // case creates another.
         server->UnregisterObject(server->registered[0].get());
      }
   }
}

// A list view whose "view" property the test sets.
class TestView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit TestView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void Destroy() override {}
   void GetView(Ref<Ovrel::DataArray<Ovrel::MoRef>>& result) override {
      std::lock_guard<std::mutex> g(_mutex);
      result = _refs;
   }
   void Modify(Ovrel::DataArray<Ovrel::MoRef>*, Ovrel::DataArray<Ovrel::MoRef>*,
               Ref<Ovrel::DataArray<Ovrel::MoRef>>&) override {}
   void Set(Ovrel::DataArray<Ovrel::MoRef>* refs) {
      // The write guard is held across the change and the _RecordAssign call, so the assignment of
      // "view" is recorded as one change that a waiting collector sees.
      Kelvo::System::WriteGuard guard(*this);
      {
         std::lock_guard<std::mutex> g(_mutex);
         _refs = refs;
      }
      _RecordAssign("view");
   }

private:
   std::mutex _mutex;
   Ref<Ovrel::DataArray<Ovrel::MoRef>> _refs;
};

// Sends one call through the server for a fresh session with the given id, and returns the
// response so the caller can wait for its answer or fault. Filters belong to the session id, as
// the session-2 calls show.
Ref<Ovrel::RecordingResponse> Send(ZeltaOvrel::AdapterServerImpl& server, Ovrel::ManagedObject* collector,
                                   const char* method, std::vector<Ref<Ovrel::Any>> args,
                                   const char* sessionId = "session-1") {
   Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
   Ref<Ovrel::Session> session(new Ovrel::SessionImpl(sessionId));
   Ovrel::SendCall(server, session.get(), collector->_GetRef(),
                   Ovrel::GetMoType<Ovrel::Core::PropertyCollector>()->GetMethod(method), std::move(args),
                   Ref<Ovrel::RequestContext>(new Ovrel::RequestContext()).get(), response.get());
   return response;
}

TEST(PropertyCollectorInit, CollectorAnswersThroughTheAdapterServer) {
   using Ovrel::Core::PropertyCollector;
   // Registers the static managed types before their method descriptions are looked up below.
   Ovrel::InitializeStaticTypes();
   gRoot->SetInt("ovrel/propertyCollector/maxWaitSecondsLimit", 900);
   gRoot->SetInt("kelvo/http/sessionTimeoutMinutes", 30);
   Ref<ZeltaOvrel::AdapterServerImpl> server(new ZeltaOvrel::AdapterServerImpl(100));
   Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("ZeltaMgmtServer");
   Ref<PropertyCollector> collector = ZeltaMgmt::InitPropertyCollector(true, server.get(), logger.get());
   auto* collectorObject = dynamic_cast<Ovrel::ManagedObject*>(collector.get());
   Ref<TestView> view(new TestView("propcoll-view"));
   server->RegisterObject(view.get());

   Ref<PropertyCollector::PropertySpec> property(new PropertyCollector::PropertySpec());
   property->type = Ovrel::GetMoType<Zun::View::ListView>()->GetName();
   property->GetPathSet()->Append("view");
   Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
   object->obj = view->_GetRef();
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   spec->GetPropSet()->Append(property.get());
   spec->GetObjectSet()->Append(object.get());
   // The filter watches the "view" property of the one view object; the second argument passes
   // false.
   auto created = Send(*server, collectorObject, "createFilter", {spec, Ovrel::Primitive<bool>::Get(false)});
   // WaitAnswered returns true only if an answer arrives within the given wait; the long waits
   // here only bound a failure.
   ASSERT_TRUE(created->WaitAnswered(10'000'000));
   ASSERT_FALSE(created->HasFault());
   Ref<Ovrel::Any> filter = created->GetResult();
   EXPECT_TRUE(dynamic_cast<Ovrel::MoRef*>(filter.get()));

   Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
   options->maxWaitSeconds = 10;
   // another session neither sees nor destroys the filter
   auto other = Send(*server, collectorObject, "waitForUpdatesEx", {nullptr, options}, "session-2");
   ASSERT_TRUE(other->WaitAnswered(10'000'000));
   auto* empty = dynamic_cast<PropertyCollector::UpdateSet*>(other->GetResult().get());
   ASSERT_NE(empty, nullptr);
   EXPECT_EQ(empty->GetFilterSet()->GetCollectionLength(), 0u);
   // Another session cannot destroy the filter: it is reported as not found rather than refused.
   auto foreign = Send(*server, collectorObject, "destroyPropertyFilter", {filter}, "session-2");
   ASSERT_TRUE(foreign->WaitAnswered(10'000'000));
   EXPECT_TRUE(dynamic_cast<Ovrel::Fault::ManagedObjectNotFound*>(foreign->GetFault().get()));
   // session-1's first wait returns the initial state of its single filter.
   auto first = Send(*server, collectorObject, "waitForUpdatesEx", {nullptr, options});
   ASSERT_TRUE(first->WaitAnswered(10'000'000));
   auto* set = dynamic_cast<PropertyCollector::UpdateSet*>(first->GetResult().get());
   ASSERT_NE(set, nullptr);
   ASSERT_EQ(set->GetFilterSet()->GetCollectionLength(), 1u);

   // Passing the last version asks only for later changes. None exists yet, so the call stays
   // pending on a worker; the short wait shows it has not been answered.
   auto second = Send(*server, collectorObject, "waitForUpdatesEx",
                      {Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(set->version)), options});
   EXPECT_FALSE(second->WaitAnswered(200'000));  // a long poll on a worker
   Ref<Ovrel::DataArray<Ovrel::MoRef>> refs(new Ovrel::DataArray<Ovrel::MoRef>());
   refs->Append(view->_GetRef());
   // Changing the view's property answers the pending call with a modify update for "view".
   view->Set(refs.get());
   ASSERT_TRUE(second->WaitAnswered(10'000'000));
   auto* modified = dynamic_cast<PropertyCollector::UpdateSet*>(second->GetResult().get());
   ASSERT_NE(modified, nullptr);
   auto* update = modified->GetFilterSet()->Get(0)->GetObjectSet()->Get(0);
   EXPECT_EQ(update->kind, PropertyCollector::ObjectUpdate::Kind::modify);
   EXPECT_EQ(update->GetChangeSet()->Get(0)->name, "view");

   // A further wait with the newest version blocks again, until unregistering the collector
   // cancels it with RequestCanceled.
   auto canceled = Send(*server, collectorObject, "waitForUpdatesEx",
                        {Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(modified->version)), options});
   EXPECT_FALSE(canceled->WaitAnswered(200'000));
   server->UnregisterObject(collectorObject);
   ASSERT_TRUE(canceled->WaitAnswered(10'000'000));
   EXPECT_TRUE(dynamic_cast<Ovrel::Core::RequestCanceled*>(canceled->GetFault().get()));
   server->UnregisterObject(view.get());
}

}  // namespace
