// The test program's application and what it logged, for assertions on log lines.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "ZeltaTest/TempDir.h"

namespace ZeltaTest {

// Creates the process's one application: logging at level into
// "<temp>/<name>-XXXXXX/<name>.log" (removed at exit when every test
// passed), nothing on the console; configure adds its own settings first.
// Returns the log file's path.
inline std::string CreateTestApp(const std::string& name, const std::string& level,
                                 const std::function<void(Kelvo::Service::ConfigSection&)>& configure = {}) {
   // A fresh directory: process ids are reused, old log files must not count.
   std::string dir = MakeTempDir(name, ::testing::TempDir());
   Kelvo::Service::SetAppInfo(name, "1.0.0", "1");
   Kelvo::Ref<Kelvo::Service::Config> config = Kelvo::Service::CreateScratchConfig();
   Kelvo::Ref<Kelvo::Service::ConfigSection> root = config->GetRoot();
   root->SetString("log/directory", dir);
   root->SetString("log/level", level);
   root->SetBool("log/outputToConsole", false);
   if (configure) configure(*root);
   Kelvo::Service::CreateApp(config);
   return dir + "/" + name + ".log";
}

// Lines of the log file that contain needle.
inline std::vector<std::string> LogLinesWith(const std::string& logFile, const std::string& needle) {
   Kelvo::Service::FlushLogs();
   std::ifstream in(logFile);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
   return lines;
}

// LogLinesWith once at least count lines contain needle, or after about a
// second: lines written after an answer reached the caller need a moment.
inline std::vector<std::string> WaitForLogLines(const std::string& logFile, const std::string& needle, size_t count) {
   std::vector<std::string> lines;
   for (int i = 0; i < 500; ++i) {
      lines = LogLinesWith(logFile, needle);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return lines;
}

}  // namespace ZeltaTest
