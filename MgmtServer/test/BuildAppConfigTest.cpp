/*
 * Tests BuildAppConfig through Build, which returns the root of the built configuration. Built-in
 * thread pool and log defaults fill only the keys no file sets. A user file overrides the default
 * file key by key, and a list it sets replaces the list as a whole. A command-line log directory
 * and the interactive flag win over both files. Dir and File put the input files under one
 * temporary directory per program, and a name written again overwrites the earlier file.
 */
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <fstream>

#include "Kelvo/Exception.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/TempDir.h"

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;

namespace {

// The program's own directory: another test program may write files of the same names.
const std::string& Dir() {
   // The static local makes the directory once, on the first call, and every later File call
   // reuses it.
   static const std::string dir = ZeltaTest::MakeTempDir("appconfig-test", ::testing::TempDir());
   return dir;
}

// The ofstream temporary is flushed and closed at the end of its statement, so the file is
// complete before its path is returned.
std::string File(const std::string& name, const std::string& content) {
   std::string path = Dir() + "/" + name;
   std::ofstream(path) << content;
   return path;
}

// The application name passed here is the value expected under panic/name in the command-line
// test.
Ref<ConfigSection> Build(std::optional<std::string> cfg, std::optional<std::string> user,
                         std::optional<std::string> logDir, bool interactive) {
   return ZeltaMgmtServer::BuildAppConfig("zeltamgmt-test", cfg, user, logDir, interactive)->GetRoot();
}

}  // namespace

TEST(BuildAppConfig, DefaultsOnlyWhenAbsent) {
   auto root = Build(std::nullopt, std::nullopt, std::nullopt, false);
   // The thread pool defaults come from the processor count with integer division: for n = 8, min
   // is 12, max is 76 and io is 8/16*2+2 = 2; for n = 32, io is 6.
   int n = get_nprocs();
   EXPECT_EQ(root->GetString("log/level"), "info");
   EXPECT_TRUE(root->GetBool("kelvo/threadPool/catchWorkItemExceptions", false));
   EXPECT_EQ(root->GetInt("kelvo/threadPool/minThreads", 0), n + 4);
   EXPECT_EQ(root->GetInt("kelvo/threadPool/maxThreads", 0), 2 * n + 60);
   EXPECT_EQ(root->GetInt("kelvo/threadPool/ioThreads", 0), n / 16 * 2 + 2);
   EXPECT_FALSE(root->Has("log/directory"));
   EXPECT_FALSE(root->Has("panic/name"));
   EXPECT_FALSE(root->Has("log/outputToConsole"));

   // The file sets minThreads but not maxThreads, so maxThreads still gets its computed default.
   auto given = Build(File("given.xml", "<c><log><level>trivia</level></log><kelvo><threadPool>"
                                         "<minThreads>3</minThreads><catchWorkItemExceptions>false"
                                         "</catchWorkItemExceptions></threadPool></kelvo></c>"),
                      std::nullopt, std::nullopt, false);
   EXPECT_EQ(given->GetString("log/level"), "trivia");
   EXPECT_EQ(given->GetInt("kelvo/threadPool/minThreads", 0), 3);
   EXPECT_FALSE(given->GetBool("kelvo/threadPool/catchWorkItemExceptions", true));
   EXPECT_EQ(given->GetInt("kelvo/threadPool/maxThreads", 0), 2 * n + 60);
}

TEST(BuildAppConfig, UserFileLayersOverTheDefaultFile) {
   auto cfg = File("default.xml", "<c><log><level>verbose</level><directory>/var/a</directory></log>"
                                  "<ZeltaMgmtServer><preload-libs><lib>1.so</lib><lib>2.so</lib></preload-libs>"
                                  "<maxFds>100</maxFds></ZeltaMgmtServer></c>");
   auto user = File("user.xml", "<c><log><level>error</level></log><ZeltaMgmtServer><preload-libs>"
                                "<lib>3.so</lib></preload-libs></ZeltaMgmtServer></c>");
   auto root = Build(cfg, user, std::nullopt, false);
   EXPECT_EQ(root->GetString("log/level"), "error");
   EXPECT_EQ(root->GetString("log/directory"), "/var/a");
   EXPECT_EQ(root->GetInt("ZeltaMgmtServer/maxFds", 0), 100);
   // The user's list replaces the default file's list rather than adding to it: the result is only
   // 3.so, not 1.so, 2.so and 3.so.
   EXPECT_EQ(root->GetStringList("ZeltaMgmtServer/preload-libs/lib"), std::vector<std::string>{"3.so"});
}

TEST(BuildAppConfig, CommandLineOverridesTheFiles) {
   auto cfg = File("console.xml", "<c><log><directory>/var/a</directory><outputToConsole>true</outputToConsole>"
                                  "</log></c>");
   struct Case {
      std::optional<std::string> cfg, logDir;
      bool interactive;
      std::string directory, panicName;
      bool console;
   } cases[] = {
      {std::nullopt, std::string("/tmp/l"), false, "/tmp/l", "zeltamgmt-test", true},
      {cfg, std::string("/tmp/l"), false, "/tmp/l", "zeltamgmt-test", true},
      {cfg, std::nullopt, true, "/var/a", "", false},
      {cfg, std::string("/tmp/m"), true, "/tmp/m", "zeltamgmt-test", false},
   };
   // Row one shows that a command-line directory sets panic/name to the application name without
   // any file. Row three shows that the interactive flag forces outputToConsole to false even
   // though the file says true, and that without a command-line directory the file's directory
   // stays and panic/name reads empty. GetBool defaults to true here, so an absent key also passes
   // the console check in rows one and two.
   for (const auto& c : cases) {
      auto root = Build(c.cfg, std::nullopt, c.logDir, c.interactive);
      EXPECT_EQ(root->GetString("log/directory"), c.directory);
      EXPECT_EQ(root->GetString("panic/name"), c.panicName);
      EXPECT_EQ(root->GetBool("log/outputToConsole", true), c.console);
   }
}

TEST(BuildAppConfig, UnreadableOrMalformedFilesThrow) {
   // The path is under the gtest temp directory, which File never writes to, so the file does not
   // exist.
   EXPECT_THROW(Build(::testing::TempDir() + "/missing.xml", std::nullopt, std::nullopt, false), Kelvo::IOException);
   // An unclosed element in the default file and non-XML text in the user file both raise
   // InvalidArgumentException.
   EXPECT_THROW(Build(File("broken.xml", "<c><log>"), std::nullopt, std::nullopt, false),
                Kelvo::InvalidArgumentException);
   EXPECT_THROW(Build(std::nullopt, File("broken2.xml", "not xml"), std::nullopt, false),
                Kelvo::InvalidArgumentException);
}
