// Reads what the application logged, for assertions on log lines.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvo/Service/Logger.h"

namespace ZeltaTest {

// Lines of the log file that contain needle.
inline std::vector<std::string> LogLinesWith(const std::string& logFile, const std::string& needle) {
   Kelvo::Service::FlushLogs();
   std::ifstream in(logFile);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
   return lines;
}

}  // namespace ZeltaTest
