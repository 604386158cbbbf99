/*
 * Tests the startup steps of the management server, each fed by fakes instead of the real system.
 * One group computes a file-descriptor limit from a processor count and applies it through a
 * FileLimitOps object. Another flips plug-in "enabled" flags by looking up feature switches, and a
 * third preloads shared libraries in order and stops at the first failure. Each test checks its
 * log lines in the file named by TestLogFile, so it depends on the application that
 * SvcPluginTest.cpp creates for the whole test program.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "LibraryPreloader.h"
#include "PluginGating.h"
#include "ResourceLimits.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;
using ZeltaTest::LogLinesWith;

// Defined in SvcPluginTest.cpp, where it returns the log file of the one application created for
// this test program.
extern std::string TestLogFile();

namespace {

// Keeps the limits in memory and records every Set attempt in sets. failGet makes Get fail with
// EACCES, and a non-zero failSetErrno makes Set fail with that errno.
class FakeLimits : public ZeltaMgmt::FileLimitOps {
public:
   rlimit current{};
   bool failGet = false;
   int failSetErrno = 0;
   std::vector<rlimit> sets;

   bool Get(rlimit& limit) override {
      if (failGet) { errno = EACCES; return false; }
      limit = current;
      return true;
   }
   bool Set(const rlimit& limit) override {
      // The attempt is recorded before any failure, so a denied Set still shows what was tried.
      sets.push_back(limit);
      if (failSetErrno) { errno = failSetErrno; return false; }
      current = limit;
      return true;
   }
};

}  // namespace

TEST(FileLimit, DefaultFromProcessorCount) {
   // DefaultMaxFds with no hard cap gives 1000 for 1 processor, 3000 for 8 and 6500 for 16; a hard
   // limit lowers it, as 16 with 4096 gives 4096 and 2 with 10 gives 10.
   struct Case { int nprocs; rlim_t hard; int32_t expected; } cases[] = {
      {8, RLIM_INFINITY, 3000}, {1, RLIM_INFINITY, 1000}, {16, RLIM_INFINITY, 6500},
      {16, 4096, 4096}, {8, 4096, 3000}, {2, 10, 10},
   };
   for (const auto& c : cases) EXPECT_EQ(ZeltaMgmt::DefaultMaxFds(c.nprocs, c.hard), c.expected) << c.nprocs;
}

TEST(FileLimit, AppliesAndLogs) {
   Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("FileLimitTest");
   struct Case {
      const char* name;
      int32_t configured;
      rlimit start;
      int failSetErrno;
      std::vector<rlimit> expectedSets;
      std::string expectedLine;
   } cases[] = {
      {"computed", -1, {1024, RLIM_INFINITY}, 0, {{3000, RLIM_INFINITY}},
       "rlim_cur: 3000, rlim_max: 18446744073709551615"},
      {"computed-capped", 0, {1024, 2048}, 0, {{2048, 2048}}, "rlim_cur: 2048, rlim_max: 2048"},
      {"raise-hard", 500000, {1024, 65536}, 0, {{500000, 500000}}, "rlim_cur: 500000, rlim_max: 500000"},
      {"raise-hard-denied", 500000, {1024, 65536}, EPERM, {{500000, 500000}}, "rlim_cur: 1024, rlim_max: 65536"},
      {"unchanged", 1024, {1024, 4096}, 0, {}, "rlim_cur: 1024, rlim_max: 4096"},
   };
   for (const auto& c : cases) {
      FakeLimits ops;
      ops.current = c.start;
      ops.failSetErrno = c.failSetErrno;
      ZeltaMgmt::ApplyFileLimit(c.configured, logger.get(), 8, ops);
      ASSERT_EQ(ops.sets.size(), c.expectedSets.size()) << c.name;
      for (size_t i = 0; i < ops.sets.size(); ++i) {
         EXPECT_EQ(ops.sets[i].rlim_cur, c.expectedSets[i].rlim_cur) << c.name;
         EXPECT_EQ(ops.sets[i].rlim_max, c.expectedSets[i].rlim_max) << c.name;
      }
      // The log file accumulates over all cases, so only the last matching line belongs to the
      // current case.
      auto lines = LogLinesWith(TestLogFile(), "[FileLimitTest] rlim_cur");
      ASSERT_FALSE(lines.empty()) << c.name;
      EXPECT_NE(lines.back().find(c.expectedLine), std::string::npos) << c.name << ": " << lines.back();
   }
   // Across the whole loop only the denied case logs this failure, naming the requested value and
   // strerror(EPERM).
   EXPECT_EQ(LogLinesWith(TestLogFile(), "[FileLimitTest] Failed to set RLIMIT_NOFILE to 500000: "
                                         "Operation not permitted").size(), 1u);

   FakeLimits broken;
   broken.failGet = true;
   // When Get fails, nothing is set and the error goes to the [Default] logger, not the one passed
   // in.
   ZeltaMgmt::ApplyFileLimit(-1, logger.get(), 8, broken);
   EXPECT_TRUE(broken.sets.empty());
   EXPECT_FALSE(LogLinesWith(TestLogFile(), "[Default] Failed to get resource limit for RLIMIT_NOFILE: "
                                            "Permission denied").empty());
}

namespace {
// Knows two switch names only; returning false for any other name means the switch is unknown.
bool FakeSwitches(const char* name, bool* enabled) {
   std::string n = name;
   if (n == "on.switch") { *enabled = true; return true; }
   if (n == "off.switch") { *enabled = false; return true; }
   return false;
}
}  // namespace

TEST(PluginGating, SwitchesDecideEnabled) {
   // A and B have their flag overridden by the switch. C's switch is unknown, so its flag stays
   // false, and D has no switch and keeps true. E has an empty switch and no flag, and must not
   // gain one.
   auto root = Kelvo::Service::ParseXmlConfig(
      "<c><plugins>"
      "<A><enabled>true</enabled><featureState>off.switch</featureState></A>"
      "<B><enabled>false</enabled><featureState>on.switch</featureState></B>"
      "<C><enabled>false</enabled><featureState>unknown.switch</featureState></C>"
      "<D><enabled>true</enabled></D>"
      "<E><featureState></featureState></E>"
      "</plugins></c>");
   Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("GatingTest");
   ZeltaMgmt::GatePluginsByFeatureState(*root, logger.get(), FakeSwitches);
   EXPECT_FALSE(root->GetBool("plugins/A/enabled", true));
   EXPECT_TRUE(root->GetBool("plugins/B/enabled", false));
   EXPECT_FALSE(root->GetBool("plugins/C/enabled", true));
   EXPECT_TRUE(root->GetBool("plugins/D/enabled", false));
   EXPECT_FALSE(root->Has("plugins/E/enabled"));
   auto lines = LogLinesWith(TestLogFile(), "[GatingTest]");
   // Only the two overrides are logged, in the order the plug-ins appear.
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_NE(lines[0].find("DISABLE service 'A' by Orvane FSS 'off.switch'"), std::string::npos) << lines[0];
   EXPECT_NE(lines[1].find("ENABLE service 'B' by Orvane FSS 'on.switch'"), std::string::npos) << lines[1];

   // A config with no plugins section is left without one.
   auto noPlugins = Kelvo::Service::ParseXmlConfig("<c/>");
   ZeltaMgmt::GatePluginsByFeatureState(*noPlugins, logger.get(), FakeSwitches);
   EXPECT_FALSE(noPlugins->Has("plugins"));
}

TEST(LibraryPreloader, LoadsInOrderAndStopsAtTheFirstFailure) {
   Ref<Kelvo::Service::Logger> logger = Kelvo::Service::CreateLogger("PreloadTest");
   std::vector<Ref<Kelvo::System::Library>> loaded;
   // The second path fails, so libc.so.6 is never tried; loaded keeps only libm and only its
   // success is logged.
   EXPECT_THROW(ZeltaMgmt::PreloadLibraries({"libm.so.6", "/nonexistent/libq.so", "libc.so.6"}, logger.get(), loaded),
                Kelvo::NotFoundException);
   ASSERT_EQ(loaded.size(), 1u);
   EXPECT_EQ(loaded[0]->GetPath(), "libm.so.6");
   auto lines = LogLinesWith(TestLogFile(), "[PreloadTest]");
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_NE(lines[0].find("Preloaded shared library: libm.so.6"), std::string::npos);
}
