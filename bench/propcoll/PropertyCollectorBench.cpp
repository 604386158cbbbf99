// One property change delivered to parked waits: W sessions (waiters) each
// with a filter over N list views, all parked; one view's "view" property
// changes; the time until the affected waits are answered. The reference
// is one waiter over one object. "Spread" gives each waiter its own slice
// of the objects (one waiter is affected); "Shared" gives every waiter all
// of them (every waiter is affected). The counter bytes_per_filter is the
// heap the filters and their first reports took, per filter (the watched
// objects not counted).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BenchCollectorFixture.h"
#include "RatioReporter.h"

using BenchCollector::BenchView;
using BenchCollector::CollectorOnServer;
using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;

namespace {

// Counts the answers of parked waits.
class Answers : public Ovrel::ActivationResponse, public Kelvo::ObjectImpl {
public:
   void SendResult(Ovrel::Any* result) override {
      std::lock_guard<std::mutex> g(_mutex);
      if (auto* set = dynamic_cast<PropertyCollector::UpdateSet*>(result)) versions[_session] = set->version;
      ++count;
      _done.notify_all();
   }
   void SendFault(Ovrel::MethodFault*) override { SendResult(nullptr); }
   void WaitFor(int answers) {
      std::unique_lock<std::mutex> lock(_mutex);
      _done.wait(lock, [&] { return count >= answers; });
   }
   void For(const std::string& session) { _session = session; }
   std::map<std::string, std::string> versions;
   int count = 0;

private:
   std::mutex _mutex;
   std::condition_variable _done;
   std::string _session;
};

size_t HeapInUse() { return mallinfo2().uordblks; }

struct Rig : CollectorOnServer<BenchCollector::BenchServer> {
   std::vector<Ref<BenchView>> views;
   std::vector<std::string> sessions;
   std::map<std::string, std::string> versions;
   Ref<Answers> answers{new Answers()};
   size_t heapBeforeFilters = 0;

   Rig(int waiters, int objects, bool shared) {
      for (int i = 0; i < objects; ++i) {
         views.emplace_back(new BenchView("view-" + std::to_string(i)));
         server->Add(views.back().get());
      }
      heapBeforeFilters = HeapInUse();
      const int per = shared ? objects : objects / waiters;
      for (int w = 0; w < waiters; ++w) {
         sessions.push_back("session-" + std::to_string(w));
         const int first = shared ? 0 : w * per;
         Ref<PropertyCollector::FilterSpec> spec =
            BenchCollector::ViewFilterSpec(views.begin() + first, views.begin() + first + per);
         InSession(sessions.back(), [&] {
            Ref<MoRef> filter;
            collector->CreateFilter(spec.get(), false, filter);
            Ref<PropertyCollector::UpdateSet> first;
            collector->WaitForUpdatesEx(Kelvo::Optional<std::string>(), nullptr, first);
            versions[sessions.back()] = first->version;
         });
      }
   }

   void Park(const std::string& session) {
      Ref<Answers> answer = answers;
      InSession(session, [&] {
         Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
         options->maxWaitSeconds = 600;
         Ref<PropertyCollector::UpdateSet> none;
         collector->WaitForUpdatesEx(versions[session], options.get(), none);
      }, answer.get());
   }
};

void Deliver(benchmark::State& state, bool shared) {
   const int waiters = static_cast<int>(state.range(0)), objects = static_cast<int>(state.range(1));
   Rig rig(waiters, objects, shared);
   const double bytesPerFilter =
      (static_cast<double>(HeapInUse()) - static_cast<double>(rig.heapBeforeFilters)) / static_cast<double>(waiters);
   // each wait parks with its own answer counter
   std::vector<Ref<Answers>> answers;
   for (const std::string& session : rig.sessions) {
      rig.answers = new Answers();
      rig.answers->For(session);
      answers.push_back(rig.answers);
      rig.Park(session);
   }
   const int affected = shared ? waiters : 1;
   for (auto _ : state) {
      rig.views[0]->Grow();
      for (int w = 0; w < affected; ++w) {
         answers[w]->WaitFor(1);
         state.PauseTiming();
         rig.versions[rig.sessions[w]] = answers[w]->versions[rig.sessions[w]];
         answers[w] = rig.answers = new Answers();
         rig.answers->For(rig.sessions[w]);
         rig.Park(rig.sessions[w]);
         state.ResumeTiming();
      }
   }
   state.SetItemsProcessed(state.iterations());
   state.counters["bytes_per_filter"] = bytesPerFilter;
}

void BM_DeliverSpread(benchmark::State& state) { Deliver(state, false); }
void BM_DeliverShared(benchmark::State& state) { Deliver(state, true); }

BENCHMARK(BM_DeliverSpread)->Args({1, 1})->Args({100, 10000})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverShared)->Args({100, 10000})->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter({"BM_DeliverSpread/1/1/real_time"});
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   return 0;
}
