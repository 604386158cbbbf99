// Helpers for the thread-pool tests: bounded waits and a log capture.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "Kelvo/Service/Logger.h"

namespace KelvoTest {

constexpr std::chrono::milliseconds kWaitLimit{5000};

// Counts events; waits for a count with a bound.
class EventCounter {
public:
   // Notifies under the lock: a waiter may destroy the counter once it wakes.
   void Add(int n = 1) {
      std::lock_guard<std::mutex> g(_m);
      _count += n;
      _cv.notify_all();
   }
   int Get() const {
      std::lock_guard<std::mutex> g(_m);
      return _count;
   }
   bool WaitFor(int count, std::chrono::milliseconds limit = kWaitLimit) const {
      std::unique_lock<std::mutex> lock(_m);
      return _cv.wait_for(lock, limit, [&] { return _count >= count; });
   }

private:
   mutable std::mutex _m;
   mutable std::condition_variable _cv;
   int _count = 0;
};

// Blocks jobs until opened.
class Gate {
public:
   void Open() {
      std::lock_guard<std::mutex> g(_m);
      _open = true;
      _cv.notify_all();
   }
   bool Pass(std::chrono::milliseconds limit = kWaitLimit) {
      std::unique_lock<std::mutex> lock(_m);
      return _cv.wait_for(lock, limit, [&] { return _open; });
   }

private:
   std::mutex _m;
   std::condition_variable _cv;
   bool _open = false;
};

// Sends log records to a temporary file while alive.
class LogCapture {
public:
   LogCapture() : _path("/tmp/kelvo-pool-test-" + std::to_string(::getpid()) + ".log") {
      std::remove(_path.c_str());
      Kelvo::Service::LogSinkConfig c;
      c.filePath = _path;
      c.console = false;
      Kelvo::Service::ConfigureLogSinks(c);
   }
   ~LogCapture() {
      Kelvo::Service::ConfigureLogSinks(Kelvo::Service::LogSinkConfig());
      std::remove(_path.c_str());
   }
   std::string Text() const {
      Kelvo::Service::FlushLogs();
      std::ifstream in(_path);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

private:
   std::string _path;
};

}  // namespace KelvoTest
