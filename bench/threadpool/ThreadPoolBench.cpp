// Post-to-run round trip of one job, and of a burst of jobs, on a kelvo
// thread pool and on a bare boost::asio::thread_pool of the same size. Both
// sides wait for completion the same way, so the difference is the pools.
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>

#include "Kelvo/System/ThreadPool.h"

namespace {

constexpr int kThreads = 4;
constexpr int kBurst = 64;

class Completion {
public:
   void Add() {
      std::lock_guard<std::mutex> g(_m);
      ++_count;
      _cv.notify_one();
   }
   void WaitFor(int count) {
      std::unique_lock<std::mutex> lock(_m);
      _cv.wait(lock, [&] { return _count >= count; });
      _count = 0;
   }

private:
   std::mutex _m;
   std::condition_variable _cv;
   int _count = 0;
};

Kelvo::System::ThreadPoolConfig BenchConfig() {
   Kelvo::System::ThreadPoolConfig c;  // the defaults, with a fixed minimum
   c.minThreads = kThreads;
   return c;
}

void BM_KelvoRoundTrip(benchmark::State& state) {
   auto pool = Kelvo::System::CreateThreadPool(BenchConfig());
   Completion done;
   const int jobs = static_cast<int>(state.range(0));
   for (auto _ : state) {
      for (int i = 0; i < jobs; ++i) pool->Post([&] { done.Add(); });
      done.WaitFor(jobs);
   }
   state.SetItemsProcessed(state.iterations() * jobs);
}

void BM_AsioRoundTrip(benchmark::State& state) {
   boost::asio::thread_pool pool(kThreads);
   Completion done;
   const int jobs = static_cast<int>(state.range(0));
   for (auto _ : state) {
      for (int i = 0; i < jobs; ++i) boost::asio::post(pool, [&] { done.Add(); });
      done.WaitFor(jobs);
   }
   state.SetItemsProcessed(state.iterations() * jobs);
   pool.join();
}

}  // namespace

BENCHMARK(BM_KelvoRoundTrip)->Arg(1)->Arg(kBurst)->UseRealTime();
BENCHMARK(BM_AsioRoundTrip)->Arg(1)->Arg(kBurst)->UseRealTime();

BENCHMARK_MAIN();
