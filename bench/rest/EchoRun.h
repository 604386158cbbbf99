// The echo benchmarks' client loop: one server of the given kind per process,
// started on first use on a socket in /tmp, one keep-alive client per thread,
// with the per-call costs of the process as counters.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "CallCounters.h"
#include "test/RawClient.h"

namespace ZeltaBench {

template <class Server>
void RunEcho(benchmark::State& state, const std::string& socketPrefix, const char* name, const std::string& request) {
   static std::mutex mutex;
   static std::unique_ptr<Server> server;
   static std::string path;
   {
      std::lock_guard<std::mutex> lock(mutex);
      if (!server) {
         path = socketPrefix + std::to_string(::getpid()) + "-" + name;
         server = std::make_unique<Server>(path);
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
