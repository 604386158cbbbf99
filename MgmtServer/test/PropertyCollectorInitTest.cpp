// The server's property-collector start step: the configuration check
// against the HTTP session time-out, its log lines and failure text, and the
// collector registered with the adapter server.
#include <gtest/gtest.h>

#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/MoRef.h"
#include "PropertyCollectorInit.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;

namespace {

std::string gLogFile;
Ref<Kelvo::Service::ConfigSection> gRoot;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("propcoll-init-test", "verbose",
                                          [](Kelvo::Service::ConfigSection& root) { gRoot = &root; });
   }
   void TearDown() override { gRoot = nullptr; }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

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

struct Case {
   bool enabled;
   int32_t limit;
   int32_t sessionMinutes;
   bool created;
};

TEST(PropertyCollectorInit, LimitMustLieBetweenZeroAndTheSessionTimeOut) {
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
      std::string bad = "Bad config: maxWaitSecondsLimit = " + std::to_string(c.limit);
      size_t badBefore = ZeltaTest::LogLinesWith(gLogFile, bad).size();
      std::string good = "Initialized Property Collector 'zelta-property-collector', maxWaitSecondsLimit: " +
                         std::to_string(c.limit);
      size_t goodBefore = ZeltaTest::LogLinesWith(gLogFile, good).size();
      bool refused = c.enabled && !c.created;
      if (refused) {
         try {
            ZeltaMgmt::InitPropertyCollector(c.enabled, server.get(), logger.get());
            ADD_FAILURE() << "no exception";
         } catch (Kelvo::InvalidArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid property collector config");
         }
      } else {
         Ref<Ovrel::Core::PropertyCollector> collector =
            ZeltaMgmt::InitPropertyCollector(c.enabled, server.get(), logger.get());
         EXPECT_EQ(collector != nullptr, c.created);
      }
      EXPECT_EQ(ZeltaTest::LogLinesWith(gLogFile, bad).size() - badBefore, refused ? 1u : 0u);
      EXPECT_EQ(ZeltaTest::LogLinesWith(gLogFile, good).size() - goodBefore, c.created ? 1u : 0u);
      ASSERT_EQ(server->registered.size(), c.created ? 1u : 0u);
      if (c.created) {
         EXPECT_EQ(server->registered[0]->_GetRef()->GetId(), "zelta-property-collector");
         EXPECT_EQ(server->registered[0]->_GetType(), Ovrel::GetMoType<Ovrel::Core::PropertyCollector>());
         server->UnregisterObject(server->registered[0].get());
      }
   }
}

}  // namespace
