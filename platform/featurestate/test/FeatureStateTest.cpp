#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "FeatureState.h"

TEST(FeatureState, ReadsSwitchesFromTheFileOnce) {
   std::string path = ::testing::TempDir() + "/features.cfg";
   std::ofstream(path) << "# switches\n"
                          "compression = enabled\n"
                          " pluginX=off  # trailing comment\n"
                          "broken = maybe\n"
                          "lowerFailureDomainScope = disabled\n";
   ::setenv("FEATURE_STATE_FILE", path.c_str(), 1);
   FeatureState_InitDeltaMode();

   struct Case { const char* name; bool known; bool enabled; } cases[] = {
      {"compression", true, true}, {"pluginX", true, false}, {"broken", false, false},
      {"lowerFailureDomainScope", true, false}, {"unknown", false, false},
   };
   for (const auto& c : cases) {
      bool enabled = !c.enabled;
      EXPECT_EQ(GetFeatureState_Slow(c.name, &enabled), c.known) << c.name;
      if (c.known) {
         EXPECT_EQ(enabled, c.enabled) << c.name;
      }
   }
   EXPECT_EQ(*FeatureList[365], 1);
   EXPECT_EQ(*FeatureList[380], 0);
   EXPECT_EQ(*FeatureList[0], 0);

   // Later changes to the file are not seen: the store is read once.
   std::ofstream(path) << "compression = disabled\n";
   FeatureState_Init();
   bool enabled = false;
   EXPECT_TRUE(GetFeatureState_Slow("compression", &enabled));
   EXPECT_TRUE(enabled);
}
