// Pinned echo runs: the servers on one half of the CPUs the process may use
// (two at most), the load clients on as many others, so that a server and
// its baseline get the same CPUs. With fewer than four CPUs the halves are
// smaller; with one CPU both sides share it.
//
// A pinned benchmark is registered with ->Setup(PinServers)
// ->Teardown(Unpin) and calls PinClient() in each of its threads before its
// loop: PinServers moves every thread of the process (the servers' threads
// and the main thread, which starts the client threads) to the server CPUs,
// PinClient moves the calling client thread to the client CPUs, Unpin gives
// every thread all CPUs back.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace ZeltaBench {

struct CpuSplit {
   cpu_set_t all;
   cpu_set_t servers;
   cpu_set_t clients;
   int serverCount = 0;
};

inline const CpuSplit& Cpus() {
   static const CpuSplit split = [] {
      CpuSplit s;
      CPU_ZERO(&s.all);
      CPU_ZERO(&s.servers);
      CPU_ZERO(&s.clients);
      ::sched_getaffinity(0, sizeof s.all, &s.all);
      std::vector<int> cpus;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
         if (CPU_ISSET(cpu, &s.all)) cpus.push_back(cpu);
      const size_t half = cpus.size() < 2 ? cpus.size() : std::min<size_t>(2, cpus.size() / 2);
      for (size_t i = 0; i < cpus.size(); ++i) {
         if (i < half) CPU_SET(cpus[i], &s.servers);
         if ((i >= half && i < 2 * half) || cpus.size() < 2) CPU_SET(cpus[i], &s.clients);
      }
      s.serverCount = static_cast<int>(half);
      return s;
   }();
   return split;
}

// The number of CPUs the process may use when it starts.
inline int AllCpuCount() { return CPU_COUNT(&Cpus().all); }

inline void PinEveryThread(const cpu_set_t& set) {
   DIR* tasks = ::opendir("/proc/self/task");
   if (!tasks) return;
   while (dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      // a thread that ended meanwhile fails with ESRCH; nothing to do then
      ::sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof set, &set);
   }
   ::closedir(tasks);
}

inline void PinServers(const benchmark::State&) { PinEveryThread(Cpus().servers); }
inline void Unpin(const benchmark::State&) { PinEveryThread(Cpus().all); }

inline void PinClient() {
   const cpu_set_t& set = Cpus().clients;
   ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

}  // namespace ZeltaBench

// Registers a free and a pinned run of an echo benchmark taking (state, pinned), at
// 1, 8 and 64 client threads.
#define ZELTA_ECHO_BENCHMARK(fn)                                                           \
   BENCHMARK_CAPTURE(fn, free, false)->Threads(1)->Threads(8)->Threads(64)->UseRealTime(); \
   BENCHMARK_CAPTURE(fn, pinned, true)                                                     \
      ->Setup(ZeltaBench::PinServers)                                                      \
      ->Teardown(ZeltaBench::Unpin)                                                        \
      ->Threads(1)                                                                         \
      ->Threads(8)                                                                         \
      ->Threads(64)                                                                        \
      ->UseRealTime()
