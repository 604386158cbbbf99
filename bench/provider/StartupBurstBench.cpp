// The datastore listener's start-up burst: a manager with 50 storage-cluster
// datastores spread over 1, 5 or 50 clusters, each datastore mounted on the
// 64 hosts of its cluster. The manager is the tests' in-process fake (its
// calls are direct calls, so the figures are the provider's own work and
// not a transport's). The listener gets the updates as the property
// collector hands them over:
// - enter: one update per datastore with "summary.url" and the whole "host"
//   list (what a start-up sees);
// - mount adds: the URL, then each mount as its own "host" add change (what
//   mounts arriving one by one look like).
// The time runs from the first update to the end of the last listener job;
// the registry is then checked complete (every container with its cluster
// and 64 hosts). The counters are the manager calls of one burst (host
// parent reads, cluster configuration reads, datastore info reads) and the
// ideal counts: one parent read per mount, one configuration read per
// cluster and job ("ideal_cfg/job") or per cluster ("ideal_cfg"), and one
// info read per datastore whose container is not named by its cluster's
// uuid ("ideal_info").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ContainerEvents.h"
#include "ContainerRegistry.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"
#include "ZeltaJolmerDsListener.h"
#include "support/FakeZunManager.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Ovrel::Core::PropertyCollector;
using Kind = PropertyCollector::ObjectUpdate::Kind;
using Op = PropertyCollector::PropertyChange::Op;
using Clock = std::chrono::steady_clock;

constexpr int kDatastores = 50;
constexpr int kHostsPerCluster = 64;

enum Delivery { kEnter = 0, kMountAdds = 1 };

// A storage-cluster uuid (8-4-4-4-12) and a container id (16-16) from a number.
std::string Uuid(int n) {
   char text[40];
   std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n + 1, n + 1);
   return text;
}
std::string WithoutDashes(std::string text) {
   std::string out;
   for (char c : text)
      if (c != '-') out += c;
   return out;
}
std::string ContainerIdOf(const std::string& thirtyTwoHex) {
   return thirtyTwoHex.substr(0, 16) + "-" + thirtyTwoHex.substr(16);
}

// The manager's objects and the updates of one burst.
struct Scenario {
   int clusters;
   std::vector<std::string> datastores;
   std::vector<std::string> containers;
   std::vector<std::string> clusterOf;  // per datastore
   std::vector<Ref<PropertyCollector::ObjectUpdate>> updates;
   int infoIdeal = 0;
};

Ref<PropertyCollector::PropertyChange> Change(const std::string& path, Op op, Ovrel::Any* value) {
   return Ref<PropertyCollector::PropertyChange>(new PropertyCollector::PropertyChange(path, op, value));
}

Ref<PropertyCollector::ObjectUpdate> Update(const std::string& datastore) {
   Ref<PropertyCollector::ObjectUpdate> update(new PropertyCollector::ObjectUpdate());
   update->kind = Kind::enter;
   update->obj = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Datastore>(), datastore);
   return update;
}

void Build(JolmerTest::FakeZunManager& manager, Scenario& s, Delivery delivery) {
   std::vector<std::vector<Ref<Ovrel::MoRef>>> hosts(s.clusters);
   for (int c = 0; c < s.clusters; ++c) {
      const std::string cluster = "cluster-" + std::to_string(c);
      manager.AddCluster(cluster, Uuid(c));
      for (int h = 0; h < kHostsPerCluster; ++h) {
         const std::string host = "host-" + std::to_string(c) + "-" + std::to_string(h);
         manager.AddHost(host, cluster);
         hosts[c].push_back(manager.RefOf(host));
      }
   }
   for (int d = 0; d < kDatastores; ++d) {
      const int c = d % s.clusters;
      const std::string datastore = "datastore-" + std::to_string(d);
      // The cluster's first datastore is named by the cluster's uuid; the
      // others name a container of their own and carry the uuid in their info.
      const bool first = d < s.clusters;
      const std::string container =
         first ? ContainerIdOf(WithoutDashes(Uuid(c))) : ContainerIdOf(std::string(16, 'd') + WithoutDashes(Uuid(d)).substr(16));
      manager.AddDatastore(datastore, first ? Kelvo::Optional<std::string>() : Kelvo::Optional<std::string>(Uuid(c)));
      if (!first) ++s.infoIdeal;
      s.datastores.push_back(datastore);
      s.containers.push_back(container);
      s.clusterOf.push_back("cluster-" + std::to_string(c));

      const std::string path = "/volumes/zelta:" + container;
      Ref<Ovrel::Any> url(new Ovrel::Primitive<std::string>("store://" + path + "/"));
      Ref<Ovrel::DataArray<Zun::Datastore::HostMount>> mounts(new Ovrel::DataArray<Zun::Datastore::HostMount>());
      for (const Ref<Ovrel::MoRef>& host : hosts[c]) {
         Ref<Zun::Host::MountInfo> info(new Zun::Host::MountInfo());
         info->path = path;
         info->accessMode = "readWrite";
         mounts->Append(Ref<Zun::Datastore::HostMount>(new Zun::Datastore::HostMount(host.get(), info.get())).get());
      }
      Ref<PropertyCollector::ObjectUpdate> update = Update(datastore);
      update->GetChangeSet()->Append(Change("summary.url", Op::assign, url.get()).get());
      if (delivery == kEnter) {
         update->GetChangeSet()->Append(Change("host", Op::assign, mounts.get()).get());
         s.updates.push_back(update);
         continue;
      }
      s.updates.push_back(update);
      for (size_t m = 0; m < mounts->GetCollectionLength(); ++m) {
         Ref<PropertyCollector::ObjectUpdate> add = Update(datastore);
         add->kind = Kind::modify;
         add->GetChangeSet()->Append(Change("host", Op::add, mounts->Get(m)).get());
         s.updates.push_back(add);
      }
   }
}

// Every container with its cluster and all its cluster's hosts.
bool RegistryComplete(const Scenario& s) {
   for (size_t d = 0; d < s.containers.size(); ++d) {
      Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
      Ref<Ovrel::MoRef> cluster;
      GetContainerHosts(s.containers[d], hosts);
      GetContainerCluster(s.containers[d], cluster);
      if (!hosts || hosts->GetCollectionLength() != kHostsPerCluster) return false;
      if (!cluster || cluster->GetId() != s.clusterOf[d]) return false;
   }
   return true;
}

void Clear(const Scenario& s) {
   for (const std::string& datastore : s.datastores) RemoveDatastoreContainers(datastore);
}

void WaitForJobs(const ZeltaJolmerDsListener& listener) {
   while (listener.GetPendingJobCount() != 0) std::this_thread::yield();
}

void BM_StartupBurst(benchmark::State& state) {
   static const bool ready = [] {
      Ovrel::InitializeStaticTypes();
      InitContainerRegistryLock();
      // Container events and registrations are not this benchmark's work:
      // events go nowhere, and the registration attempt (due after a delay)
      // never comes due under the held clock.
      SetContainerEventSinkForTests([](bool) {});
      return true;
   }();
   (void)ready;
   static Kelvo::System::TestClock heldClock;

   Scenario s;
   s.clusters = static_cast<int>(state.range(0));
   const Delivery delivery = static_cast<Delivery>(state.range(1));
   JolmerTest::FakeZunManager manager;
   Build(manager, s, delivery);
   Ref<ZeltaJolmerDsListener> listener(new ZeltaJolmerDsListener());
   JolmerTest::CallLog& log = manager.Log();
   const size_t parentBefore = log.Count("parent");
   const size_t configBefore = log.Count("configurationEx");
   const size_t infoBefore = log.Count("info");

   for (auto _ : state) {
      Clear(s);
      const Clock::time_point start = Clock::now();
      for (const auto& update : s.updates) listener->OnObjectUpdate(*update);
      WaitForJobs(*listener);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      if (!RegistryComplete(s)) {
         state.SkipWithError("the registry is not complete after the burst");
         break;
      }
   }
   const double bursts = static_cast<double>(state.iterations());
   if (bursts > 0) {
      state.counters["parent"] = (log.Count("parent") - parentBefore) / bursts;
      state.counters["cfg"] = (log.Count("configurationEx") - configBefore) / bursts;
      state.counters["info"] = (log.Count("info") - infoBefore) / bursts;
   }
   const int jobs = delivery == kEnter ? kDatastores : kDatastores * kHostsPerCluster;
   state.counters["ideal_parent"] = kDatastores * kHostsPerCluster;
   state.counters["ideal_cfg/job"] = delivery == kEnter ? kDatastores : jobs;
   state.counters["ideal_cfg"] = s.clusters;
   state.counters["ideal_info"] = s.infoIdeal;
   state.SetLabel(delivery == kEnter ? "enter" : "mount adds");
   Clear(s);
}
BENCHMARK(BM_StartupBurst)
   ->ArgNames({"clusters", "delivery"})
   ->ArgsProduct({{1, 5, 50}, {kEnter, kMountAdds}})
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ZeltaJolmer

BENCHMARK_MAIN();
