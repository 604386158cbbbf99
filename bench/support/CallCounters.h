// Per-call costs of the server side of an echo run: context switches, CPU
// time and allocations of the whole process less those of the benchmark's
// client threads (the program links AllocationCounter.cpp). With
// kWithCallers the callers' own costs stay in: for hops whose caller's wait
// is part of what is measured.
//
// Every client thread samples itself before and after its loop; thread 0
// also samples the process. Google Benchmark starts and ends the threads'
// loops at a barrier, so thread 0's second process sample sees every
// thread's calls, and the counters, summed over threads, come out as the
// process's figures (thread 0) less each client thread's own.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

#include "AllocationCounter.h"

namespace ZeltaBench {

class CallCounters {
public:
   enum Callers { kWithoutCallers, kWithCallers };

   explicit CallCounters(const benchmark::State& state, Callers callers = kWithoutCallers)
      : _process(state.thread_index() == 0), _withCallers(callers == kWithCallers), _processBefore(TakeProcess()),
        _threadBefore(TakeThread()) {}

   void Report(benchmark::State& state) const {
      if (state.iterations() == 0) return;
      Sample callerOwn;
      if (!_withCallers) callerOwn = TakeThread() - _threadBefore;
      Sample server;
      if (_process) server = TakeProcess() - _processBefore;
      server = server - callerOwn;
      const double calls = static_cast<double>(state.iterations()) * state.threads();
      state.counters["csw/call"] = server.switches / calls;
      state.counters["cpu_us/call"] = server.cpuUs / calls;
      state.counters["allocs/call"] = server.allocations / calls;
   }

private:
   struct Sample {
      double switches = 0;
      double cpuUs = 0;
      double allocations = 0;
      Sample operator-(const Sample& o) const {
         return {switches - o.switches, cpuUs - o.cpuUs, allocations - o.allocations};
      }
   };

   static Sample Take(int who, double allocations) {
      rusage usage{};
      ::getrusage(who, &usage);
      Sample s;
      s.switches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
      s.cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
      s.allocations = allocations;
      return s;
   }
   static Sample TakeProcess() { return Take(RUSAGE_SELF, static_cast<double>(AllocationCount())); }
   static Sample TakeThread() { return Take(RUSAGE_THREAD, static_cast<double>(ThreadAllocationCount())); }

   const bool _process;
   const bool _withCallers;
   const Sample _processBefore;
   const Sample _threadBefore;
};

}  // namespace ZeltaBench
