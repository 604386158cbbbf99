// The echo benchmarks' client loop: one server of the given kind per process
// and pinning, started on first use on a socket in /tmp, one keep-alive
// client per thread, with the server side's per-call costs as counters.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CallCounters.h"
#include "CpuPinning.h"
#include "test/RawClient.h"

namespace ZeltaBench {

// The servers the echo runs started, stopped by StopEchoServers: the
// benchmark's main calls it before returning, because stopping a server from
// a static destructor races the framework's own statics at exit.
inline std::vector<std::function<void()>>& EchoServerStoppers() {
   static std::vector<std::function<void()>> stoppers;
   return stoppers;
}

inline void StopEchoServers() {
   std::vector<std::function<void()>>& stoppers = EchoServerStoppers();
   for (auto it = stoppers.rbegin(); it != stoppers.rend(); ++it) (*it)();
   stoppers.clear();
}

// Servers are made as Server(path, pinned), one per kind and pinning; a
// pinned run's client threads move to the client CPUs (CpuPinning.h).
template <class Server>
void RunEcho(benchmark::State& state, const std::string& socketPrefix, const char* name, const std::string& request,
             bool pinned) {
   static std::mutex mutex;
   static Server* servers[2] = {nullptr, nullptr};
   static std::string paths[2];
   {
      std::lock_guard<std::mutex> lock(mutex);
      if (!servers[pinned]) {
         paths[pinned] = socketPrefix + std::to_string(::getpid()) + "-" + name + (pinned ? "-pinned" : "");
         servers[pinned] = new Server(paths[pinned], pinned);
         EchoServerStoppers().push_back([pinned] {
            delete servers[pinned];
            servers[pinned] = nullptr;
         });
      }
   }
   if (pinned) PinClient();
   ZeltaTest::RawClient client(paths[pinned], 10000);
   CallCounters counters(state);
   for (auto _ : state) {
      if (!client.Send(request) || client.ReadResponse().empty()) {
         state.SkipWithError("no answer");
         break;
      }
   }
   counters.Report(state);
   state.SetItemsProcessed(state.iterations());
}

}  // namespace ZeltaBench
