// The debug service plug-in in an application without its section.
#include <gtest/gtest.h>

#include "DbgSvcHooks.h"
#include "Kelvo/Exception.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTest/Log.h"

// C-linkage entry of the plug-in; calling it fills out with a plug-in object.
extern "C" void ZeltaDbgSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

TEST(DbgSvcPlugin, MissingSectionFailsInit) {
   // The test app has no ZeltaDbgSvc config section, so the plug-in cannot get its config view.
   const std::string log = ZeltaTest::CreateTestApp("dbgsvc-noconfig-test", "verbose");
   ZeltaOvrel::AdapterServerImpl::Init();
   int trackerCalls = 0;
   ZeltaDbg::DbgSvcHooks hooks;
   // Counts tracker calls to show that init fails before it reaches this hook.
   hooks.initIoTracker = [&](const Kelvo::Service::ConfigSection*) { ++trackerCalls; };
   ZeltaDbg::SetDbgSvcHooks(hooks);

   Kelvo::Ref<Kelvo::Service::Plugin> plugin;
   ZeltaDbgSvcPluginEntry(nullptr, nullptr, plugin);
   EXPECT_THROW(plugin->Init(), Kelvo::NotInitializedException);
   EXPECT_EQ(ZeltaTest::LogLinesWith(log, "[ZeltaDbgSvc] Failed to get config view!").size(), 1u);
   EXPECT_TRUE(ZeltaTest::LogLinesWith(log, "has been initialized").empty());
   EXPECT_EQ(trackerCalls, 0);
   Kelvo::Ref<Ovrel::ManagedObject> found;
   // Init threw before it created the option manager, so nothing was registered under that id.
   EXPECT_FALSE(ZeltaOvrel::LookupManagedObject("zeltaOptionManager", found));
}
