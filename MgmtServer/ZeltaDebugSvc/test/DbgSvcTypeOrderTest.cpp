// The debug service plug-in initialised as the daemon does it: the plug-in's
// init hook runs before the process's types are registered.
#include <gtest/gtest.h>

#include "DbgSvcHooks.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTest/Log.h"

// The plug-in's exported entry is declared here so the test can create the plug-in as the daemon
// does.
extern "C" void ZeltaDbgSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

TEST(DbgSvcTypeOrder, ReferenceTakenBeforeTheTypesGetsItsTypeOnceTheyAreReady) {
   const std::string log =
      ZeltaTest::CreateTestApp("dbgsvc-order-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         // A negative threshold keeps I/O tracking off.
         root.SetInt("plugins/ZeltaDbgSvc/ioTracker/thresholdSec", -1);
      });
   // The hooks are replaced with no-ops so initialising the plug-in neither sets up the I/O
   // tracker nor runs startMob or stopMob.
   ZeltaOvrel::AdapterServerImpl::Init();
   ZeltaDbg::DbgSvcHooks hooks;
   hooks.initIoTracker = [](const Kelvo::Service::ConfigSection*) {};
   hooks.startMob = [](bool) {};
   hooks.stopMob = [] {};
   ZeltaDbg::SetDbgSvcHooks(hooks);
   Kelvo::Ref<Kelvo::Service::Plugin> plugin;
   ZeltaDbgSvcPluginEntry(nullptr, nullptr, plugin);
   // No types are registered yet; this is the order the test reproduces.
   ASSERT_EQ(Ovrel::TypeMap::Get().GetTypeNoLock("zun.option.OptionManager"), nullptr);

   // Init runs before the types exist, yet the object can already be looked up by its id.
   plugin->Init();
   Kelvo::Ref<Ovrel::ManagedObject> found;
   ASSERT_TRUE(ZeltaOvrel::LookupManagedObject("zeltaOptionManager", found));
   Ovrel::MoRef* early = found->_GetRef();
   EXPECT_EQ(early->GetId(), "zeltaOptionManager");
   // The registration's line waits for the typed reference.
   EXPECT_TRUE(ZeltaTest::LogLinesWith(log, "Registered ").empty());

   // Once the types are registered, the same object's reference carries the type name and the
   // object's own type. The early pointer still reads its id, and later calls return the same
   // reference.
   Ovrel::InitializeStaticTypes();
   Ovrel::MoRef* ref = found->_GetRef();
   EXPECT_EQ(ref->GetTypeName(), "zun.option.OptionManager");
   EXPECT_EQ(ref->GetId(), "zeltaOptionManager");
   ASSERT_NE(ref->GetMoType(), nullptr);
   EXPECT_EQ(ref->GetMoType(), found->_GetType());
   // The reference handed out first stays valid.
   EXPECT_EQ(early->GetId(), "zeltaOptionManager");
   EXPECT_EQ(found->_GetRef(), ref);

   // Start logs exactly one registration line, the typed one.
   plugin->Start();
   EXPECT_EQ(ZeltaTest::LogLinesWith(log, "[ZeltaDbgSvc] Registered 'zun.option.OptionManager:zeltaOptionManager'")
                .size(),
             1u);
   EXPECT_EQ(ZeltaTest::LogLinesWith(log, "Registered ").size(), 1u);
   // Stop is given a timeout of 5'000'000 µs, that is, 5 s.
   EXPECT_TRUE(plugin->Stop(5'000'000));
}
