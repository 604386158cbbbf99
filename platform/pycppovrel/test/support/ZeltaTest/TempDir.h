// Fresh temporary directories for tests (sockets, logs, certificates):
// nothing else in the process or on the machine uses them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace ZeltaTest {

// Makes "<base>/<prefix>-XXXXXX" and returns its path; throws when it cannot.
inline std::string MakeTempDir(const std::string& prefix = "zelta-test", const std::string& base = "/tmp") {
   std::string pattern = base + "/" + prefix + "-XXXXXX";
   if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
   return pattern;
}

// Removes dir when the program exits, unless a test failed: a failed run's
// files (its log) stay for reading.
inline void RemoveAtExitIfAllPassed(const std::string& dir) {
   static std::vector<std::string> dirs;
   if (dirs.empty()) {
      std::atexit([] {
         if (!::testing::UnitTest::GetInstance()->Passed()) return;
         std::error_code ignored;
         for (const std::string& d : dirs) std::filesystem::remove_all(d, ignored);
      });
   }
   dirs.push_back(dir);
}

}  // namespace ZeltaTest
