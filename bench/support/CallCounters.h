// Per-call costs of the whole process (server and client threads together):
// context switches, CPU time and operator-new allocations (the program
// links AllocationCounter.cpp).
//
// Thread 0 of a benchmark takes a sample before its loop and one after it;
// Google Benchmark starts and ends the threads' loops at a barrier, so the
// second sample sees every thread's calls. The other threads report 0, and
// the counters (summed over threads) hold thread 0's figures.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

#include "AllocationCounter.h"

namespace ZeltaBench {

class CallCounters {
public:
   explicit CallCounters(const benchmark::State& state) : _measuring(state.thread_index() == 0) {
      if (_measuring) _before = Take();
   }

   void Report(benchmark::State& state) const {
      if (!_measuring || state.iterations() == 0) return;
      Sample after = Take();
      const double calls = static_cast<double>(state.iterations()) * state.threads();
      state.counters["csw/call"] = (after.switches - _before.switches) / calls;
      state.counters["cpu_us/call"] = (after.cpuUs - _before.cpuUs) / calls;
      state.counters["allocs/call"] = (after.allocations - _before.allocations) / calls;
   }

private:
   struct Sample {
      double switches = 0;
      double cpuUs = 0;
      double allocations = 0;
   };

   Sample Take() const {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      Sample s;
      s.switches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
      s.cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
      s.allocations = static_cast<double>(AllocationCount());
      return s;
   }

   const bool _measuring;
   Sample _before;
};

}  // namespace ZeltaBench
