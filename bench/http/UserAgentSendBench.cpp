// The framework's user agent over loopback TCP against a minimal Boost.Beast
// echo server (300-byte POST bodies):
// - kept: one agent shared by 1, 8 and 32 client threads, its connections
//   kept alive (the daemon's calls to its manager);
// - fresh: a new agent, and so a new connection, for every call, by 1 and 8
//   threads (a call that finds no kept connection).
// Pinned as the echo benchmarks are (CpuPinning.h): the server on one half of
// the CPUs given, the clients on the other. Reports calls per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "BeastEcho.h"
#include "CpuPinning.h"
#include "Kelvo/Http/UserAgent.h"

namespace {

using Tcp = boost::asio::ip::tcp;

// Started on first use, on an ephemeral loopback port, and never stopped.
int ServerPort() {
   static const int port = [] {
      auto* server = new BeastEcho<Tcp>(Tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
                                        ZeltaBench::Cpus().serverCount);
      return static_cast<int>(server->LocalEndpoint().port());
   }();
   return port;
}

Kelvo::Ref<Kelvo::Http::UserAgent> NewAgent() {
   return Kelvo::Http::CreateHttpUserAgent(
      Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", ServerPort(), nullptr, nullptr), nullptr, 64);
}

Kelvo::Http::ClientRequest EchoRequest() {
   Kelvo::Http::ClientRequest request;
   request.method = "POST";
   request.target = "/sdk";
   request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:zelta/1.0\""}};
   request.body = std::string(300, 'x');
   return request;
}

void Call(benchmark::State& state, Kelvo::Http::UserAgent& agent, const Kelvo::Http::ClientRequest& request) {
   if (agent.Send(request).body.size() != request.body.size()) state.SkipWithError("wrong answer");
}

void BM_UserAgentKept(benchmark::State& state) {
   static std::mutex mutex;
   static Kelvo::Ref<Kelvo::Http::UserAgent> shared;
   {
      std::lock_guard<std::mutex> lock(mutex);
      if (!shared) shared = NewAgent();
   }
   ZeltaBench::PinClient();
   const Kelvo::Http::ClientRequest request = EchoRequest();
   for (auto _ : state) Call(state, *shared, request);
   state.SetItemsProcessed(state.iterations());
}

void BM_UserAgentFresh(benchmark::State& state) {
   ZeltaBench::PinClient();
   const Kelvo::Http::ClientRequest request = EchoRequest();
   for (auto _ : state) Call(state, *NewAgent(), request);
   state.SetItemsProcessed(state.iterations());
}

// The server's threads and the main thread on the server CPUs; each client
// thread moves itself to the client CPUs.
void Setup(const benchmark::State& state) {
   ServerPort();
   ZeltaBench::PinServers(state);
}

BENCHMARK(BM_UserAgentKept)->Setup(Setup)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_UserAgentFresh)->Setup(Setup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
