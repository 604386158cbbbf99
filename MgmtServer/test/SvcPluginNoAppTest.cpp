/*
 * Runs a plug-in's Init in a test program that never creates an application. Init must throw
 * NotInitializedException with empty first and second parts and must not call the _Init hook.
 */
#include <gtest/gtest.h>

#include "Kelvo/Exception.h"
#include "ZeltaMgmt/SvcPlugin.h"

namespace {
class Counting : public ZeltaMgmt::SvcPlugin {
public:
   Counting() : SvcPlugin("CountingSvc", "1.0.0") {}
   int inits = 0;

protected:
   void _Init() override { ++inits; }
};
}  // namespace

// Without an application the framework gives no logger.
TEST(SvcPluginWithoutApp, InitThrowsNotInitializedAndSkipsTheHook) {
   Kelvo::Ref<Counting> plugin(new Counting);
   try {
      plugin->Init();
      FAIL() << "Init succeeded without a logger";
   } catch (const Kelvo::NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "Not initialized");
      EXPECT_EQ(e.GetFirst(), "");
      EXPECT_EQ(e.GetSecond(), "");
   }
   EXPECT_EQ(plugin->inits, 0);
}
