// Fresh temporary directories for tests (sockets, logs, certificates):
// nothing else in the process or on the machine uses them.
#pragma once

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace ZeltaTest {

// Makes "<base>/<prefix>-XXXXXX" and returns its path; throws when it cannot.
inline std::string MakeTempDir(const std::string& prefix = "zelta-test", const std::string& base = "/tmp") {
   std::string pattern = base + "/" + prefix + "-XXXXXX";
   if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
   return pattern;
}

}  // namespace ZeltaTest
