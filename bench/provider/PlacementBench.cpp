// Placement's fan-out: QueryMatchingContainer over 1, 8, 20 and 64
// registered containers, each mounted by one in-process fake host that
// answers after a fixed latency. The containers are asked 8 at a time, so
// the wall time of a call should be about ceil(N/8) host latencies. The
// host latency is measured in the same run (one container asked through
// the same path, median of 5), and the counters give the call's wall time
// ("wall_ms"), ceil(N/8) x the measured latency ("ideal_ms") and their
// ratio (goal: at most 1.3).
//
// Without arguments the hosts answer after 1 ms and N goes up to 20 (the
// short run of scripts/bench.sh --smoke); "--full" uses 10 ms and N up to 64.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ContainerRegistry.h"
#include "Ovrel/Type.h"
#include "PlacementFakes.h"
#include "PlacementSatisfiability.h"
#include "PolicyManager.h"

namespace ZeltaJolmer {
namespace {

using Clock = std::chrono::steady_clock;
using Kelvo::Ref;

std::shared_ptr<PlacementFakes::FakeHostState> gHosts;

Ref<Ovrel::MoRef> HostRef(const std::string& id) { return Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", id)); }

// The containers "bench-<N>-<i>", each on its own host.
std::vector<std::string> Containers(int count) {
   std::vector<std::string> ids;
   for (int i = 0; i < count; ++i) {
      ids.push_back("bench-" + std::to_string(count) + "-" + std::to_string(i));
      AddContainerHost(ids.back(), "ds-" + ids.back(),
                       Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.ClusterComputeResource", "c1")).get(),
                       HostRef("host-" + ids.back()).get());
   }
   return ids;
}

// One container's hosts asked on this thread: the host latency as the fan-out sees it.
double MeasuredHostLatencyMs() {
   HostSet hosts = {HostRef("host-probe")};
   Ref<PolicyChangeBatches> change(new PolicyChangeBatches());
   Ref<NewPolicyBatches> fresh(new NewPolicyBatches());
   Ref<Pelun::Data::Policy::Placement::MatchingSubject> subject(
      new Pelun::Data::Policy::Placement::MatchingSubject("VirtualDisk", int64_t(1), nullptr, nullptr));
   BuildSatisfiabilityBatches(subject.get(), "{}", *change, *fresh);
   std::vector<double> samples;
   for (int i = 0; i < 5; ++i) {
      const Clock::time_point start = Clock::now();
      GetPolicySatisfiability("probe", hosts, change, fresh);
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
   }
   std::sort(samples.begin(), samples.end());
   return samples[samples.size() / 2];
}

void BM_PlacementFanOut(benchmark::State& state) {
   const int count = static_cast<int>(state.range(0));
   const std::vector<std::string> ids = Containers(count);
   Ref<Ovrel::DataArray<Pelun::Data::Policy::ContainerId>> containers(
      new Ovrel::DataArray<Pelun::Data::Policy::ContainerId>());
   for (const std::string& id : ids)
      containers->Append(
         Ref<Pelun::Data::Policy::PelunContainerId>(new Pelun::Data::Policy::PelunContainerId(id)).get());
   auto profile = PlacementFakes::Profile({{"stripeWidth", PlacementFakes::Int(2)}});
   Ref<Pelun::Data::Policy::Placement::MatchingSubject> subject(
      new Pelun::Data::Policy::Placement::MatchingSubject("VirtualDisk", int64_t(10), nullptr, nullptr));
   Ref<PolicyManager> manager(new PolicyManager());
   const double latencyMs = MeasuredHostLatencyMs();

   double wallMs = 0;
   for (auto _ : state) {
      const Clock::time_point start = Clock::now();
      Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::MatchingContainerInfo>> result;
      manager->QueryMatchingContainer(profile.get(), subject.get(), containers.get(), result);
      wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!result || result->GetCollectionLength() != ids.size()) state.SkipWithError("not every container answered");
   }
   const double perCall = wallMs / static_cast<double>(state.iterations());
   const double ideal = static_cast<double>((count + 7) / 8) * latencyMs;
   state.counters["wall_ms"] = perCall;
   state.counters["ideal_ms"] = ideal;
   state.counters["ratio"] = perCall / ideal;
   for (const std::string& id : ids) RemoveDatastoreContainers("ds-" + id);
}

}  // namespace
}  // namespace ZeltaJolmer

int main(int argc, char** argv) {
   bool full = false;
   std::vector<char*> args;
   for (int i = 0; i < argc; ++i) {
      if (std::strcmp(argv[i], "--full") == 0)
         full = true;
      else
         args.push_back(argv[i]);
   }
   int count = static_cast<int>(args.size());
   Ovrel::InitializeStaticTypes();
   ZeltaJolmer::InitContainerRegistryLock();
   ZeltaJolmer::gHosts = std::make_shared<PlacementFakes::FakeHostState>();
   ZeltaJolmer::gHosts->SetLatency(std::chrono::milliseconds(full ? 10 : 1));
   ZeltaJolmer::SetInternalSystemOfHostForTests(PlacementFakes::SystemsOf(ZeltaJolmer::gHosts));

   auto* bench = benchmark::RegisterBenchmark(full ? "BM_PlacementFanOut/10ms" : "BM_PlacementFanOut/1ms",
                                              ZeltaJolmer::BM_PlacementFanOut);
   bench->ArgName("containers")->UseRealTime()->Unit(benchmark::kMillisecond);
   for (int containers : {1, 8, 20}) bench->Arg(containers);
   if (full) bench->Arg(64);

   benchmark::Initialize(&count, args.data());
   if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   ZeltaJolmer::SetInternalSystemOfHostForTests({});
   return 0;
}
