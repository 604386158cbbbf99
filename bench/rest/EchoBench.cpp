// Echo calls per second over the Unix socket with 1, 8 and 64 keep-alive
// connections (one per benchmark thread): the plug-in's server with the echo
// interface on two I/O threads, its calls on a framework work queue as in
// the plug-in, against two minimal Boost.Beast echo servers with an I/O
// thread per CPU given: the plain one answers on the I/O thread (what a user
// would write; the baseline), the queued one hands each call to a framework
// work queue like the plug-in. Both pools are sized as the daemon sizes its
// own, which the plug-in's queue runs on. Each case runs free (every CPU of the
// process) and pinned (servers on two CPUs, clients on two others; see
// CpuPinning.h). The console output ends with each case's calls/s and its
// ratios to both.
// Compare within one run: --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <sys/sysinfo.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "BeastEchoServer.h"
#include "EchoRun.h"
#include "RatioReporter.h"
#include "Kelvo/System/ThreadPool.h"
#include "ZeltaMgmt/ThreadPoolDefaults.h"
#include "provider/LocalProvider.h"
#include "test/RawClient.h"
#include "test/TestInterface.h"
#include "transport/LocalServer.h"

namespace {

// The daemon's worker counts for this host.
Kelvo::System::ThreadPoolConfig DaemonPoolConfig() {
   const ZeltaMgmt::ThreadPoolDefaults sizes = ZeltaMgmt::DefaultThreadPoolSizes(get_nprocs());
   Kelvo::System::ThreadPoolConfig config;
   config.minThreads = sizes.minThreads;
   config.maxThreads = sizes.maxThreads;
   return config;
}

const std::string kBody = R"({"id":"b","interface":"com.zelta.test","operation":"echo","input":{"name":"bench","n":42}})";

std::string Request() {
   return "POST /api HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
          "Accept: application/vnd.halvex.tovan.cleanjson\r\nContent-Length: " +
          std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
}

class TovanServer {
public:
   TovanServer(const std::string& path, bool)
      : _work(boost::asio::make_work_guard(_io)), _pool(Kelvo::System::CreateThreadPool(DaemonPoolConfig())) {
      // The plug-in's queue: same name and concurrency.
      _queue = _pool->CreateWorkQueue(Kelvo::System::WorkQueueSpec{"wq.zelta.api", 16, "", 1, nullptr});
      Kelvo::Ref<Kelvo::System::WorkQueue> queue = _queue;
      Tovan::Transport::Http::Executor executor = [queue](std::function<void()> t) { queue->Enqueue(std::move(t)); };
      auto provider = Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>::GetInstance(
         executor, {ZeltaTest::MakeTestInterface()});
      Tovan::Server::TypeServerConfig config;
      config.readTimeout = std::chrono::seconds(1200);
      config.writeTimeout = std::chrono::seconds(1800);
      config.httpBodySizeLimitInBytes = 2500000;
      _server = std::make_unique<Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>>(
         _io, path, executor, provider, nullptr, config);
      _server->Start();
      for (int i = 0; i < 2; ++i) _threads.emplace_back([this] { _io.run(); });
   }
   ~TovanServer() {
      _server->Stop();
      _work.reset();
      _io.stop();
      for (auto& t : _threads) t.join();
      _server.reset();
      _pool->Shutdown(10'000'000);
   }

private:
   boost::asio::io_context _io;
   boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   Kelvo::Ref<Kelvo::System::WorkQueue> _queue;
   std::unique_ptr<Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>> _server;
   std::vector<std::thread> _threads;
};

template <class Server>
void RunEcho(benchmark::State& state, const char* name, bool pinned) {
   ZeltaBench::RunEcho<Server>(state, "/tmp/zelta-rest-bench-", name, Request(), pinned);
}

int BeastThreads(bool pinned) { return pinned ? ZeltaBench::Cpus().serverCount : ZeltaBench::AllCpuCount(); }

// The baseline: a plain Beast echo server, an I/O thread per CPU, no work queue.
struct BeastServer : BeastEchoServer {
   BeastServer(const std::string& path, bool pinned) : BeastEchoServer(path, BeastThreads(pinned)) {}
};

// Beast with each call on a work queue of a framework pool, like the plug-in.
class BeastQueuedServer {
public:
   BeastQueuedServer(const std::string& path, bool pinned)
      : _pool(Kelvo::System::CreateThreadPool(DaemonPoolConfig())),
        _queue(_pool->CreateWorkQueue(Kelvo::System::WorkQueueSpec{"wq.zelta.api", 16, "", 1, nullptr})),
        _server(path, BeastThreads(pinned),
                [queue = _queue](std::function<void()> t) { queue->Enqueue(std::move(t)); }) {}
   ~BeastQueuedServer() { _pool->Shutdown(10'000'000); }

private:
   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   Kelvo::Ref<Kelvo::System::WorkQueue> _queue;
   BeastEchoServer _server;
};

void BM_TovanEcho(benchmark::State& state, bool pinned) { RunEcho<TovanServer>(state, "tovan", pinned); }
void BM_BeastEcho(benchmark::State& state, bool pinned) { RunEcho<BeastServer>(state, "beast", pinned); }
void BM_BeastQueuedEcho(benchmark::State& state, bool pinned) {
   RunEcho<BeastQueuedServer>(state, "beast-queued", pinned);
}

ZELTA_ECHO_BENCHMARK(BM_TovanEcho);
ZELTA_ECHO_BENCHMARK(BM_BeastEcho);
ZELTA_ECHO_BENCHMARK(BM_BeastQueuedEcho);

}  // namespace

int main(int argc, char** argv) {
   int status = RunBenchmarksWithRatios(argc, argv, {"BM_BeastEcho", "BM_BeastQueuedEcho"}, [] {});
   ZeltaBench::StopEchoServers();
   return status;
}
