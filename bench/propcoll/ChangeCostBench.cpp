// What one change and one page cost the property collector. OneChange: one
// watched view changes while F other filters (500 a session) watch ids that
// were never served; the time the change takes the changing thread. Paging:
// one filter over N views paged through with maxObjectUpdates M from a
// fresh start; the time for all pages and the property reads per page (each
// read is one privilege check at the manager on the real daemon).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include "BenchCollectorFixture.h"

using BenchCollector::BenchView;
using BenchCollector::CollectorOnServer;
using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;

namespace {

const int kFiltersPerSession = 500;

// Counts the reads (each passes the server's checks once).
class CountingServer : public BenchCollector::BenchServer {
public:
   bool Validate(Ovrel::Activation*) override {
      ++reads;
      return true;
   }
   std::atomic<int64_t> reads{0};
};

Ref<PropertyCollector::UpdateSet> Wait(PropertyCollector* collector, const std::string& version, int32_t maxUpdates) {
   Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
   options->maxWaitSeconds = 0;
   if (maxUpdates > 0) options->maxObjectUpdates = maxUpdates;
   Ref<PropertyCollector::UpdateSet> result;
   collector->WaitForUpdatesEx(version.empty() ? Kelvo::Optional<std::string>() : version, options.get(), result);
   return result;
}

void BM_OneChange(benchmark::State& state) {
   const int unrelated = static_cast<int>(state.range(0));
   CollectorOnServer<CountingServer> rig;
   Ref<BenchView> view(new BenchView("view-0"));
   rig.server->Add(view.get());
   rig.InSession("watcher", [&] {
      Ref<MoRef> filter;
      rig.collector->CreateFilter(BenchCollector::ViewFilterSpec(&view, &view + 1).get(), false, filter);
      Wait(rig.collector.get(), "", 0);
   });
   // filters on ids never served, each with its first (empty) snapshot taken
   std::vector<Ref<BenchView>> never;
   for (int i = 0; i < unrelated; ++i) never.emplace_back(new BenchView("never-" + std::to_string(i)));
   for (int first = 0; first < unrelated; first += kFiltersPerSession) {
      rig.InSession("session-" + std::to_string(first / kFiltersPerSession), [&] {
         for (int i = first; i < unrelated && i < first + kFiltersPerSession; ++i) {
            Ref<MoRef> filter;
            rig.collector->CreateFilter(BenchCollector::ViewFilterSpec(&never[i], &never[i] + 1).get(), false,
                                        filter);
         }
         Wait(rig.collector.get(), "", 0);
      });
   }
   for (auto _ : state) view->Grow();
   state.SetItemsProcessed(state.iterations());
}

void BM_Paging(benchmark::State& state) {
   const int objects = static_cast<int>(state.range(0)), page = static_cast<int>(state.range(1));
   CollectorOnServer<CountingServer> rig;
   std::vector<Ref<BenchView>> views;
   for (int i = 0; i < objects; ++i) {
      views.emplace_back(new BenchView("view-" + std::to_string(i)));
      rig.server->Add(views.back().get());
   }
   rig.InSession("pager", [&] {
      Ref<MoRef> filter;
      rig.collector->CreateFilter(BenchCollector::ViewFilterSpec(views.begin(), views.end()).get(), false, filter);
   });
   int64_t pages = 0, reads = 0;
   for (auto _ : state) {
      rig.server->reads = 0;
      rig.InSession("pager", [&] {
         std::string version;
         for (int i = 0; i <= objects; ++i) {
            Ref<PropertyCollector::UpdateSet> set = Wait(rig.collector.get(), version, page);
            ++pages;
            if (!set || !(set->truncated.IsSet() && set->truncated.GetValue())) break;
            version = set->version;
         }
      });
      reads += rig.server->reads;
   }
   state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
   state.counters["reads_per_page"] = static_cast<double>(reads) / static_cast<double>(pages);
}

BENCHMARK(BM_OneChange)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paging)->Args({1000, 10})->Args({1000, 1})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
