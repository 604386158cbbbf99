// Fresh temporary directories for tests (sockets, logs, certificates):
// nothing else in the process or on the machine uses them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace ZeltaTest {

// Removes dir when the program exits, unless a test failed: a failed run's
// files (its log) stay for reading. A child the program forked (a death
// test) leaves them to the program.
inline void RemoveAtExitIfAllPassed(const std::string& dir) {
   static std::mutex mutex;
   static std::vector<std::string> dirs;
   static const pid_t owner = ::getpid();
   std::lock_guard<std::mutex> g(mutex);
   if (dirs.empty()) {
      std::atexit([] {
         if (::getpid() != owner || !::testing::UnitTest::GetInstance()->Passed()) return;
         std::error_code ignored;
         std::lock_guard<std::mutex> g(mutex);
         for (const std::string& d : dirs) std::filesystem::remove_all(d, ignored);
      });
   }
   dirs.push_back(dir);
}

// Makes "<base>/<prefix>-XXXXXX" and returns its path (removed at exit as
// RemoveAtExitIfAllPassed says); throws when it cannot.
inline std::string MakeTempDir(const std::string& prefix = "zelta-test", const std::string& base = "/tmp") {
   std::string pattern = base + "/" + prefix + "-XXXXXX";
   if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
   RemoveAtExitIfAllPassed(pattern);
   return pattern;
}

}  // namespace ZeltaTest
