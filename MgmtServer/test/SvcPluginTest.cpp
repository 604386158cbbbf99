/*
 * Tests the plug-in base class on one application that logs to a temporary file. It checks the log
 * lines of Init, Start and Stop, that each hook is called and what it returns, and a throwing Init
 * hook. It also covers version parsing, that GetName returns a copy, and the reference count
 * CreatePlugin hands over. It defines TestLogFile for ServerInitStepsTest.cpp, which checks its
 * lines in the same log.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "ZeltaMgmt/SvcPlugin.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;
using ZeltaTest::LogLinesWith;

namespace {

std::string gLogFile;
}  // namespace

// Lets the other test files of this program search the same log.
std::string TestLogFile() { return gLogFile; }

namespace {

// One application for the whole test program, logging to a temporary file.
class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("svcplugin-test", "verbose");
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Counts each hook call and switches its behaviour. The plug-in only holds a pointer, so Hooks
// must outlive it.
struct Hooks {
   int init = 0, start = 0, stop = 0;
   bool throwInInit = false;
   bool stopResult = true;
};

class HookPlugin : public ZeltaMgmt::SvcPlugin {
public:
   HookPlugin(const char* name, const char* version, Hooks* hooks) : SvcPlugin(name, version), _hooks(hooks) {}

protected:
   void _Init() override {
      ++_hooks->init;
      if (_hooks->throwInInit) throw Kelvo::InvalidArgumentException("bad plug-in config");
   }
   void _Start() override { ++_hooks->start; }
   bool _Stop(int64_t timeoutUs) override {
      ++_hooks->stop;
      // Every test stops with 5000000, so Stop must pass its timeout to the hook unchanged.
      EXPECT_EQ(timeoutUs, 5000000);
      return _hooks->stopResult;
   }

private:
   Hooks* _hooks;
};

// Overrides no hook, so only the base class's own lines are logged.
class Bare : public ZeltaMgmt::SvcPlugin {
public:
   Bare() : SvcPlugin("BareSvc", "1.2.3") {}
};

}  // namespace

TEST(SvcPlugin, WithoutHooksLogsExactlyThreeLines) {
   Ref<Bare> plugin(new Bare);
   plugin->Init();
   plugin->Start();
   EXPECT_TRUE(plugin->Stop(5000000));
   auto lines = LogLinesWith(gLogFile, "[BareSvc]");
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_NE(lines[0].find(" info "), std::string::npos) << "level 5: " << lines[0];
   // Build date and time as the compiler gives them: "Dec 14 2026 14:04:00".
   EXPECT_TRUE(std::regex_search(
      lines[0], std::regex(R"(\] BareSvc \(Version 1\.2\.3: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} )"
                           R"([0-9]{2}:[0-9]{2}:[0-9]{2}\) has been initialized\.$)")))
      << lines[0];
   EXPECT_NE(lines[1].find("] BareSvc was started."), std::string::npos) << lines[1];
   EXPECT_NE(lines[2].find("] BareSvc was stopped."), std::string::npos) << lines[2];
}

TEST(SvcPlugin, FailingInitHookKeepsTheLoggerAndSkipsTheLine) {
   Hooks hooks;
   hooks.throwInInit = true;
   Ref<HookPlugin> plugin(new HookPlugin("FailInitSvc", "1.0.0", &hooks));
   // The hook's exception propagates. The logger is already set, but the "has been initialized"
   // line is skipped.
   EXPECT_THROW(plugin->Init(), Kelvo::InvalidArgumentException);
   EXPECT_EQ(hooks.init, 1);
   EXPECT_TRUE(plugin->GetLogger());
   EXPECT_TRUE(LogLinesWith(gLogFile, "FailInitSvc (Version").empty());
}

TEST(SvcPlugin, StopReturnsTheHookResultAndAlwaysLogs) {
   Hooks hooks;
   hooks.stopResult = false;
   Ref<HookPlugin> plugin(new HookPlugin("StopFalseSvc", "1.0.0", &hooks));
   plugin->Init();
   plugin->Start();
   EXPECT_FALSE(plugin->Stop(5000000));
   EXPECT_EQ(hooks.start, 1);
   EXPECT_EQ(hooks.stop, 1);
   EXPECT_EQ(LogLinesWith(gLogFile, "StopFalseSvc was stopped.").size(), 1u);
}

TEST(SvcPlugin, VersionAndName) {
   Hooks hooks;
   // Parsed as major.minor.patch: a missing patch gives 0, and text that does not parse gives
   // 0.0.0.
   struct Case { const char* version; uint32_t major, minor, patch; } cases[] = {
      {"4.5.6", 4, 5, 6}, {"10.0.1", 10, 0, 1}, {"7.1", 7, 1, 0}, {"garbage", 0, 0, 0},
   };
   for (const auto& c : cases) {
      Ref<HookPlugin> plugin(new HookPlugin("VersionSvc", c.version, &hooks));
      EXPECT_EQ(plugin->GetMajorVersion(), c.major) << c.version;
      EXPECT_EQ(plugin->GetMinorVersion(), c.minor) << c.version;
      EXPECT_EQ(plugin->GetPatchVersion(), c.patch) << c.version;
   }
   Ref<HookPlugin> plugin(new HookPlugin("NameSvc", "1.0.0", &hooks));
   std::string name = plugin->GetName();
   // GetName returns a copy, so changing it leaves the plug-in's name as it was.
   name[0] = 'X';
   EXPECT_EQ(plugin->GetName(), "NameSvc");
}

TEST(PluginEntry, HandsOverOneReference) {
   Ref<Kelvo::Service::Plugin> out;
   ZeltaMgmt::CreatePlugin<Bare>(out);
   ASSERT_TRUE(out);
   // CreatePlugin leaves out holding the only reference, with a count of 1.
   EXPECT_EQ(dynamic_cast<Kelvo::ObjectImpl*>(out.get())->GetRefCount(), 1);
}
