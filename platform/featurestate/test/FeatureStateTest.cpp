/*
 * Checks that the store reads the file named by FEATURE_STATE_FILE once per process and answers
 * GetFeatureState_Slow from it. It also checks that the three positioned switches set their
 * FeatureList bytes. A second load cannot happen in the same process, so the provider test loads
 * inside a death-test child.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "FeatureState.h"

TEST(FeatureState, ReadsSwitchesFromTheFileOnce) {
   std::string path = ::testing::TempDir() + "/features.cfg";
   std::ofstream(path) << "# switches\n"
                          "compression = enabled\n"
                          " pluginX=off  # trailing comment\n"
                          "broken = maybe\n"
                          "lowerFailureDomainScope = disabled\n"
                          "zeltaDirectProvision = on\n";
   ::setenv("FEATURE_STATE_FILE", path.c_str(), 1);
   // The variable is set before this first init, which loads the file now.
   FeatureState_InitDeltaMode();

   // "broken = maybe" has an unknown state and is skipped, so it is unknown. " pluginX=off  #
   // trailing comment" yields the trimmed name pluginX once the comment is cut.
   struct Case { const char* name; bool known; bool enabled; } cases[] = {
      {"compression", true, true}, {"pluginX", true, false}, {"broken", false, false},
      {"lowerFailureDomainScope", true, false}, {"unknown", false, false},
   };
   for (const auto& c : cases) {
      // Starting from the opposite value makes a call that leaves *enabled untouched fail the
      // check.
      bool enabled = !c.enabled;
      EXPECT_EQ(GetFeatureState_Slow(c.name, &enabled), c.known) << c.name;
      if (c.known) {
         EXPECT_EQ(enabled, c.enabled) << c.name;
      }
   }
   EXPECT_EQ(*FeatureList[365], 1);
   EXPECT_EQ(*FeatureList[380], 0);
   EXPECT_EQ(*FeatureList[249], 1);
   // Slot 0 has no switch, so it points at a zero byte.
   EXPECT_EQ(*FeatureList[0], 0);
   if (sizeof(void*) == 8) {
      // the provider addresses the three by byte offset
      const auto* base = reinterpret_cast<const char*>(FeatureList);
      // On 64-bit, each offset is index * 8, for example 249 * 8 = 1992.
      for (auto [index, offset] : {std::pair{249, 1992}, {365, 2920}, {380, 3040}})
         EXPECT_EQ(*reinterpret_cast<const unsigned char* const*>(base + offset), FeatureList[index]);
   }

   // Later changes to the file are not seen: the store is read once.
   std::ofstream(path) << "compression = disabled\n";
   // This is another call_once on the same flag, so the rewritten file is ignored and compression
   // stays enabled.
   FeatureState_Init();
   bool enabled = false;
   EXPECT_TRUE(GetFeatureState_Slow("compression", &enabled));
   EXPECT_TRUE(enabled);
}

// In a fresh process (the store is read once per process): the three
// switches the storage-awareness provider reads by position.
TEST(FeatureStateDeathTest, ProviderSwitchesTurnTheirBytesOn) {
   // The threadsafe style starts the test binary afresh for the child, so its load has not yet
   // happened and sees the new variable.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   std::string path = ::testing::TempDir() + "/provider-features.cfg";
   std::ofstream(path) << "zeltaDirectProvision = enabled\ncompression = on\nlowerFailureDomainScope = true\n";
   EXPECT_EXIT(
      {
         ::setenv("FEATURE_STATE_FILE", path.c_str(), 1);
         FeatureState_Init();
         std::exit(*FeatureList[249] == 1 && *FeatureList[365] == 1 && *FeatureList[380] == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
