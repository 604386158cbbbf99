// The plug-in's start without its configuration section.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Plugin.h"

namespace {

// The scratch configuration holds no ZeltaTovanSvc section.
TEST(PluginNoConfigTest, StartFailsWithInternalError) {
   auto app = Kelvo::Service::CreateApp(Kelvo::Service::CreateScratchConfig());
   // The library path comes from a build-time macro. RTLD_NOW resolves every symbol at load, so a
   // missing one fails here.
   void* lib = ::dlopen(ZELTA_TOVAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
   ASSERT_NE(lib, nullptr) << ::dlerror();
   auto entry = reinterpret_cast<Kelvo::Service::PluginEntryFn>(::dlsym(lib, "ZeltaTovanSvcPluginEntry"));
   ASSERT_NE(entry, nullptr);
   Kelvo::Ref<Kelvo::Service::Plugin> plugin;
   // The entry point returns the plug-in through its third argument; both pointer arguments are
   // null here.
   entry(nullptr, nullptr, plugin);
   ASSERT_TRUE(plugin);
   EXPECT_EQ(plugin->GetName(), "ZeltaTovanSvc");
   plugin->Init();
   try {
      // Init has succeeded, but Start must throw because the section cannot be read.
      plugin->Start();
      FAIL() << "started without configuration";
   } catch (const Kelvo::InternalErrorException& e) {
      EXPECT_STREQ(e.what(), "Failed to get config");
   }
}

}  // namespace
