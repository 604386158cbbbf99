// Container registry reads under a writer burst: N reader threads (8, 32)
// ask GetContainerHosts and GetContainerCluster, in turn, for random known
// containers of a registry of 50 containers with 64 hosts each, while one
// writer thread adds a host to a random container and removes it again
// (bursts of 32 pairs, 1 ms apart). Each read's latency is taken with
// steady_clock around the call into a per-thread vector reserved before the
// run; the counters are the percentiles over every reader (ns).
//
// In the same program the same readers run against the registry without a
// writer, and against a std::unordered_map of the same shape under an
// uncontended std::shared_mutex (the baseline; its reads copy what they
// answer as the registry's do).
//
// One iteration is a round of reads per reader; the time is the round's
// wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ContainerRegistry.h"
#include "Ovrel/Type.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Clock = std::chrono::steady_clock;
using HostArray = Ovrel::DataArray<Ovrel::MoRef>;

constexpr int kContainers = 50;
constexpr int kHosts = 64;
constexpr int kReadsPerRound = 1000;
constexpr int kWriterPairsPerBurst = 32;
constexpr auto kWriterPause = std::chrono::milliseconds(1);

enum Target { kRegistryWithWriter = 0, kRegistry = 1, kSharedMutexMap = 2 };
const char* const kTargetLabels[] = {"registry, writer bursts", "registry, no writer",
                                     "shared_mutex map, no writer"};

Ref<Ovrel::MoRef> Host(const std::string& id) { return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::HostSystem>(), id); }
Ref<Ovrel::MoRef> Cluster(const std::string& id) {
   return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ClusterComputeResource>(), id);
}

// The registry's shape: ids, datastores, clusters and hosts.
struct Shape {
   std::vector<std::string> containers, datastores;
   std::vector<Ref<Ovrel::MoRef>> clusters;
   std::vector<std::vector<Ref<Ovrel::MoRef>>> hosts;

   Shape() {
      for (int c = 0; c < kContainers; ++c) {
         char id[40];
         std::snprintf(id, sizeof id, "%016x-%016x", c + 1, c + 1);
         containers.push_back(id);
         datastores.push_back("datastore-" + std::to_string(c));
         clusters.push_back(Cluster("cluster-" + std::to_string(c % 5)));
         hosts.emplace_back();
         for (int h = 0; h < kHosts; ++h) hosts.back().push_back(Host("host-" + std::to_string(c % 5) + "-" + std::to_string(h)));
      }
   }
};

const Shape& TheShape() {
   static const Shape* shape = [] {
      Ovrel::InitializeStaticTypes();
      return new Shape();
   }();
   return *shape;
}

// The baseline: the same map under a std::shared_mutex; reads copy as the
// registry's do.
class SharedMutexMap {
public:
   explicit SharedMutexMap(const Shape& shape) {
      for (int c = 0; c < kContainers; ++c) {
         Entry& entry = _map[shape.containers[c]];
         entry.datastoreId = shape.datastores[c];
         entry.cluster = shape.clusters[c];
         entry.hosts.insert(shape.hosts[c].begin(), shape.hosts[c].end());
      }
   }
   void GetHosts(const std::string& id, Ref<HostArray>& hosts) const {
      Ref<HostArray> copy;
      {
         std::shared_lock<std::shared_mutex> lock(_mutex);
         auto it = _map.find(id);
         if (it == _map.end()) return;
         copy = new HostArray();
         copy->Reserve(it->second.hosts.size());
         for (const Ref<Ovrel::MoRef>& host : it->second.hosts) copy->Append(host.get());
      }
      hosts = copy;
   }
   void GetCluster(const std::string& id, Ref<Ovrel::MoRef>& cluster) const {
      Ref<Ovrel::MoRef> found;
      {
         std::shared_lock<std::shared_mutex> lock(_mutex);
         auto it = _map.find(id);
         if (it == _map.end()) return;
         found = it->second.cluster;
      }
      cluster = found;
   }

private:
   struct Entry {
      std::string datastoreId;
      Ref<Ovrel::MoRef> cluster;
      std::set<Ref<Ovrel::MoRef>, MoRefIdLess> hosts;
   };
   mutable std::shared_mutex _mutex;
   std::unordered_map<std::string, Entry> _map;
};

void FillRegistry(const Shape& shape) {
   for (int c = 0; c < kContainers; ++c)
      for (const Ref<Ovrel::MoRef>& host : shape.hosts[c])
         AddContainerHost(shape.containers[c], shape.datastores[c], shape.clusters[c].get(), host.get());
}

void ClearRegistry(const Shape& shape) {
   for (const std::string& datastore : shape.datastores) RemoveDatastoreContainers(datastore);
}

// Rounds handed to the reader threads: each waits for the next round, does
// its reads and reports done.
class Rounds {
public:
   explicit Rounds(int readers) : _readers(readers) {}

   // Reader side: false when the run is over.
   bool AwaitRound(int64_t& seen) {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait(lock, [&] { return _stop || _round != seen; });
      seen = _round;
      return !_stop;
   }
   void Done() {
      std::lock_guard<std::mutex> g(_mutex);
      if (++_done == _readers) _finished.notify_one();
   }
   // Main side: starts a round and waits for every reader.
   void Run() {
      std::unique_lock<std::mutex> lock(_mutex);
      _done = 0;
      ++_round;
      _wake.notify_all();
      _finished.wait(lock, [&] { return _done == _readers; });
   }
   void Stop() {
      std::lock_guard<std::mutex> g(_mutex);
      _stop = true;
      _wake.notify_all();
   }

private:
   const int _readers;
   std::mutex _mutex;
   std::condition_variable _wake, _finished;
   int64_t _round = 0;
   int _done = 0;
   bool _stop = false;
};

uint64_t NextRandom(uint64_t& x) {
   x ^= x << 13;
   x ^= x >> 7;
   x ^= x << 17;
   return x;
}

int64_t Percentile(std::vector<int64_t>& all, double p) {
   if (all.empty()) return 0;
   size_t k = std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
   std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
   return all[k];
}

template <class Read>
void ReadRounds(Rounds& rounds, const Shape& shape, int index, std::vector<int64_t>& latencies, Read read) {
   uint64_t random = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(index + 1);
   int64_t seen = 0;
   while (rounds.AwaitRound(seen)) {
      for (int i = 0; i < kReadsPerRound; ++i) {
         const std::string& id = shape.containers[NextRandom(random) % kContainers];
         const Clock::time_point start = Clock::now();
         read(id, (i & 1) != 0);
         const Clock::time_point end = Clock::now();
         latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
      }
      rounds.Done();
   }
}

void BM_RegistryReads(benchmark::State& state) {
   const Shape& shape = TheShape();
   const int readers = static_cast<int>(state.range(0));
   const Target target = static_cast<Target>(state.range(1));
   SharedMutexMap baseline(shape);
   if (target != kSharedMutexMap) FillRegistry(shape);

   auto registryRead = [](const std::string& id, bool cluster) {
      if (cluster) {
         Ref<Ovrel::MoRef> found;
         GetContainerCluster(id, found);
         benchmark::DoNotOptimize(found);
      } else {
         Ref<HostArray> hosts;
         GetContainerHosts(id, hosts);
         benchmark::DoNotOptimize(hosts);
      }
   };
   auto baselineRead = [&baseline](const std::string& id, bool cluster) {
      if (cluster) {
         Ref<Ovrel::MoRef> found;
         baseline.GetCluster(id, found);
         benchmark::DoNotOptimize(found);
      } else {
         Ref<HostArray> hosts;
         baseline.GetHosts(id, hosts);
         benchmark::DoNotOptimize(hosts);
      }
   };

   Rounds rounds(readers);
   std::vector<std::vector<int64_t>> latencies(readers);
   std::vector<std::thread> threads;
   for (int r = 0; r < readers; ++r) {
      latencies[r].reserve(1 << 18);
      threads.emplace_back([&, r] {
         if (target == kSharedMutexMap) ReadRounds(rounds, shape, r, latencies[r], baselineRead);
         else ReadRounds(rounds, shape, r, latencies[r], registryRead);
      });
   }
   std::atomic<bool> stopWriter{false};
   std::atomic<int64_t> writes{0};
   std::thread writer;
   if (target == kRegistryWithWriter) {
      writer = std::thread([&] {
         uint64_t random = 0x2545f4914f6cdd1dull;
         const Ref<Ovrel::MoRef> extra = Host("host-extra");
         while (!stopWriter.load(std::memory_order_relaxed)) {
            for (int i = 0; i < kWriterPairsPerBurst; ++i) {
               const int c = static_cast<int>(NextRandom(random) % kContainers);
               AddContainerHost(shape.containers[c], shape.datastores[c], shape.clusters[c].get(), extra.get());
               RemoveDatastoreHost(shape.datastores[c], extra->GetId());
            }
            writes.fetch_add(2 * kWriterPairsPerBurst, std::memory_order_relaxed);
            std::this_thread::sleep_for(kWriterPause);
         }
      });
   }

   const Clock::time_point began = Clock::now();
   for (auto _ : state) {
      const Clock::time_point start = Clock::now();
      rounds.Run();
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
   }
   const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
   rounds.Stop();
   for (std::thread& thread : threads) thread.join();
   stopWriter.store(true);
   if (writer.joinable()) writer.join();

   std::vector<int64_t> all;
   for (const auto& each : latencies) all.insert(all.end(), each.begin(), each.end());
   state.counters["p50_ns"] = static_cast<double>(Percentile(all, 0.50));
   state.counters["p99_ns"] = static_cast<double>(Percentile(all, 0.99));
   state.counters["p999_ns"] = static_cast<double>(Percentile(all, 0.999));
   state.counters["writes/s"] = seconds > 0 ? static_cast<double>(writes.load()) / seconds : 0;
   state.SetItemsProcessed(static_cast<int64_t>(all.size()));
   state.SetLabel(kTargetLabels[target]);
   if (target != kSharedMutexMap) ClearRegistry(shape);
}
BENCHMARK(BM_RegistryReads)
   ->ArgNames({"readers", "target"})
   ->ArgsProduct({{8, 32}, {kRegistryWithWriter, kRegistry, kSharedMutexMap}})
   ->UseManualTime()
   ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ZeltaJolmer

BENCHMARK_MAIN();
