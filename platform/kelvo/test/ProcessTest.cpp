/*
 * Checks the process helpers in separate processes: Panic and the verify macros must abort and
 * print their location, and QuickExit must flush the file log sink before it exits with the given
 * code. A libc test checks that Library looks up symbols and raises NotFoundException for a
 * missing file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Kelvo/Service/Logger.h"
#include "Kelvo/Exception.h"
#include "Kelvo/System/Process.h"

using namespace Kelvo;

TEST(ProcessDeathTest, PanicPrintsTheLocationAndAborts) {
   EXPECT_DEATH(System::Panic("VERIFY %s:%d\n", "Server.cpp", 42), "VERIFY Server.cpp:42");
   EXPECT_DEATH(KELVO_NOT_REACHED(), "NOT_REACHED .*ProcessTest.cpp:[0-9]+");
   int two = 2;
   EXPECT_DEATH(KELVO_VERIFY(two == 3), "VERIFY .*ProcessTest.cpp:[0-9]+");
}

TEST(ProcessDeathTest, QuickExitFlushesTheLogFirst) {
   std::string path = ::testing::TempDir() + "/quick-exit-" + std::to_string(::getpid()) + ".log";
   std::remove(path.c_str());  // process ids are reused
   // The block runs in a child process; the parent checks exit code 3 and then reads the log file,
   // which holds the line only if QuickExit flushed it.
   EXPECT_EXIT(
      {
         Service::LogSinkConfig sinks;
         sinks.filePath = path;
         sinks.console = false;
         Service::ConfigureLogSinks(sinks);
         Service::Log(Service::Logger::sDefaultLogger, Service::kLogError, "last words %1", 7);
         System::QuickExit(3);
      },
      ::testing::ExitedWithCode(3), "");
   std::string line;
   {
      std::ifstream in(path);
      std::getline(in, line);
   }
   std::remove(path.c_str());
   EXPECT_NE(line.find("[Default] last words 7"), std::string::npos) << line;
}

TEST(Library, LoadsAndLooksUpOrNamesTheFailure) {
   Ref<System::Library> libc(new System::Library("libc.so.6"));
   libc->Load();
   EXPECT_NE(libc->Lookup("getpid"), nullptr);
   EXPECT_EQ(libc->Lookup("no_such_symbol_here"), nullptr);
   Ref<System::Library> missing(new System::Library("/nonexistent/libx.so"));
   // After a failed Load, Lookup returns null instead of throwing.
   EXPECT_THROW(missing->Load(), NotFoundException);
   EXPECT_EQ(missing->Lookup("getpid"), nullptr);
}
