// Threads in tests: a latch that holds them until opened, and a call made on
// a thread of its own.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "Kelvo/System/ThreadPool.h"

namespace ZeltaTest {

// A pool of exactly one worker: a blocked job keeps the next one waiting.
inline std::unique_ptr<Kelvo::System::ThreadPool> OneWorkerPool() {
   Kelvo::System::ThreadPoolConfig one;
   one.minThreads = 1;
   one.maxThreads = 1;
   return Kelvo::System::CreateThreadPool(one);
}

// Holds every Wait until Open; stays open.
class Latch {
public:
   void Open() {
      { std::lock_guard<std::mutex> g(_m); _open = true; }
      _cv.notify_all();
   }
   void Wait() {
      std::unique_lock<std::mutex> g(_m);
      _cv.wait(g, [this] { return _open; });
   }

private:
   std::mutex _m;
   std::condition_variable _cv;
   bool _open = false;
};

// Runs fn on a new thread (one that holds no interpreter lock and serves no
// call) and waits for it; rethrows what fn threw.
template <class Fn>
void RunOnNewThread(Fn&& fn) {
   std::exception_ptr error;
   std::thread thread([&] {
      try {
         fn();
      } catch (...) {
         error = std::current_exception();
      }
   });
   thread.join();
   if (error) std::rethrow_exception(error);
}

}  // namespace ZeltaTest
