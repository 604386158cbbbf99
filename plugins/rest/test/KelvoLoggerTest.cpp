// The framework logger over a Kelvo logger: level L is Kelvo level 7 - L.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Kelvo/Service/Logger.h"
#include "src/KelvoWrapLogger.h"
#include "test/ServerFixture.h"

namespace {

std::string ReadAll(const std::string& path) {
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

// Console output is off, so the file holds only this test's records.
TEST(KelvoWrapLogggerTest, LevelsMapAndRecordsAreEmittedWhole) {
   std::string dir = ZeltaTest::MakeTempDir(), file = dir + "/log.txt";
   Kelvo::Service::LogSinkConfig sinks;
   sinks.filePath = file;
   sinks.console = false;
   Kelvo::Service::ConfigureLogSinks(sinks);
   // The Kelvo logger starts at info; the wrapper reads that level at record creation and again at
   // emission.
   Kelvo::Ref<Kelvo::Service::Logger> kelvo(new Kelvo::Service::Logger("RestLog", Kelvo::Service::kLogInfo));
   ZunTovan::KelvoWrapLoggger logger(kelvo);
   // Kelvo info: framework info (2) and above are written, verbose (1) and trivia (0) are not.
   using namespace Tovan::Log;
   struct Case {
      int level;
      bool record;
   } cases[] = {{kTrivia, false}, {kVerbose, false}, {kInfo, true}, {kWarning, true}, {kError, true}};
   for (const auto& c : cases) {
      auto rec = logger.CreateRecord(c.level);
      EXPECT_EQ(static_cast<bool>(rec), c.record) << c.level;
      // "%1" goes through literally and is looked for in the file, so the streamed text is never
      // treated as a format template.
      if (rec) rec->stream() << "line at " << c.level << " %1 kept";
   }
   // The level is checked again when a record is emitted.
   auto late = logger.CreateRecord(kInfo);
   ASSERT_TRUE(late);
   late->stream() << "dropped";
   // The record was created while info passed, and it is emitted only when destroyed. Raising the
   // level to error before the reset must drop it.
   kelvo->SetLevel(Kelvo::Service::kLogError);
   late.reset();
   // The sinks may buffer, so they are flushed before the file is read.
   Kelvo::Service::FlushLogs();
   std::string log = ReadAll(file);
   EXPECT_NE(log.find("info"), std::string::npos);
   EXPECT_NE(log.find("[RestLog] line at 2 %1 kept"), std::string::npos) << log;
   EXPECT_NE(log.find("error"), std::string::npos);
   EXPECT_NE(log.find("[RestLog] line at 4 %1 kept"), std::string::npos) << log;
   EXPECT_EQ(log.find("dropped"), std::string::npos);
   EXPECT_EQ(log.find("line at 1"), std::string::npos);
   // Resetting the sinks stops later tests from writing into this file before it is unlinked.
   Kelvo::Service::ConfigureLogSinks(Kelvo::Service::LogSinkConfig());
   ::unlink(file.c_str());
   ::rmdir(dir.c_str());
}

}  // namespace
