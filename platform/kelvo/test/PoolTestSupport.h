// Helpers for the thread-pool tests: bounded waits, pool configurations, a
// worker pool that grows only for what the test does, and a log capture.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "../src/ThreadPoolImpl.h"
#include "../src/WorkerPoolImpl.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/ThreadPool.h"

namespace KelvoTest {

constexpr std::chrono::milliseconds kWaitLimit{5000};

// Polls a state that no event announces, with a bound.
inline bool WaitUntil(const std::function<bool()>& state, std::chrono::milliseconds limit = kWaitLimit) {
   const auto deadline = std::chrono::steady_clock::now() + limit;
   while (!state()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

inline Kelvo::System::ThreadPoolConfig Sized(int minThreads, int maxThreads, int ioThreads = 1) {
   Kelvo::System::ThreadPoolConfig c;
   c.minThreads = minThreads;
   c.maxThreads = maxThreads;
   c.ioThreads = ioThreads;
   return c;
}

// A started worker pool whose monitor's clock stands still: only what the
// test does (or StepMonitor) adds workers, never a stall. starter, when
// given, starts its threads.
inline std::shared_ptr<Kelvo::System::WorkerPoolImpl> StartedWithMonitorClockStopped(
   const Kelvo::System::ThreadPoolConfig& config, Kelvo::System::WorkerPoolImpl::ThreadStarter starter = nullptr) {
   auto workers =
      std::make_shared<Kelvo::System::WorkerPoolImpl>(config, Kelvo::System::ThreadPoolImpl::kRetireAfterUs);
   workers->StopMonitorClock();
   if (starter) workers->SetThreadStarter(std::move(starter));
   workers->Start();
   return workers;
}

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
