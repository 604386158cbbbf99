// The echo benchmarks' client loop: one server of the given kind per process,
// started on first use on a socket in /tmp, one keep-alive client per thread,
// with the per-call costs of the process as counters.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CallCounters.h"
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

template <class Server>
void RunEcho(benchmark::State& state, const std::string& socketPrefix, const char* name, const std::string& request) {
   static std::mutex mutex;
   static Server* server = nullptr;
   static std::string path;
   {
      std::lock_guard<std::mutex> lock(mutex);
      if (!server) {
         path = socketPrefix + std::to_string(::getpid()) + "-" + name;
         server = new Server(path);
         EchoServerStoppers().push_back([] {
            delete server;
            server = nullptr;
         });
      }
   }
   ZeltaTest::RawClient client(path, 10000);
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
