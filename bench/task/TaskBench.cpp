// Task service hot paths:
// - update storms: N registered tasks (1,000 and 10,000), each update a new
//   information of one task, through the listener's update entry to the
//   task objects of the registry (updates per second);
// - wake-up latency: from the final information's arrival to the return of
//   a thread blocked in WaitForTask, against the same hand-off through a
//   bare mutex and condition variable. Both measure the same span: the
//   notifying thread takes the time before it notifies, the woken thread
//   after it returns.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Ovrel/Type.h"
#include "TaskCompletionWaiter.h"
#include "TaskScheduling.h"
#include "Zun/Types.h"
#include "ZeltaTaskListener.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTaskSvcLib/TaskSvcLib.h"

namespace {

using Kelvo::Ref;
using Clock = std::chrono::steady_clock;
using State = Zun::TaskInfo::State;

// Keeps delayed work (the listener's set-up) from running in the benchmark.
class HeldScheduler : public ZeltaTaskScheduling::Scheduler {
public:
   struct Item : Kelvo::System::ScheduledItem, Kelvo::ObjectImpl {
      bool Cancel() override { return true; }
   };
   Ref<Kelvo::System::ScheduledItem> Schedule(Kelvo::System::Job, int64_t, bool) override { return new Item(); }
};

void Setup() {
   static bool done = [] {
      Ovrel::InitializeStaticTypes();
      static HeldScheduler held;
      ZeltaTaskScheduling::SetSchedulerForTest(&held);
      return true;
   }();
   (void)done;
}

Ref<Ovrel::MoRef> TaskRef(const std::string& id) { return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Task>(), id); }

Ref<Zun::TaskInfo> Info(const std::string& id, State state, int progress) {
   Ref<Zun::TaskInfo> info(new Zun::TaskInfo());
   info->key = id;
   info->task = TaskRef(id);
   info->descriptionId = "zelta.bench.Run";
   info->state = state;
   info->progress = Kelvo::Optional<int32_t>(progress, true);
   info->reason = new Zun::TaskReasonUser("bench");
   return info;
}

using PC = Ovrel::Core::PropertyCollector;

// One "info" change of a task as the collector service hands it over.
Ref<PC::ObjectUpdate> InfoUpdate(const std::string& id, int progress) {
   Ref<PC::PropertyChange> change(new PC::PropertyChange());
   change->name = "info";
   change->op = PC::PropertyChange::Op::assign;
   change->val = Info(id, State::running, progress);
   Ref<PC::ObjectUpdate> update(new PC::ObjectUpdate());
   update->kind = PC::ObjectUpdate::Kind::modify;
   update->obj = TaskRef(id);
   update->changeSet = new Ovrel::DataArray<PC::PropertyChange>();
   update->changeSet->Append(change.get());
   return update;
}

void BM_UpdateStorm(benchmark::State& state) {
   Setup();
   const int tasks = static_cast<int>(state.range(0));
   Ref<ZeltaTaskListener> listener(new ZeltaTaskListener(TaskRef("view-manager").get()));
   std::vector<Ref<Ovrel::MoRef>> refs;
   std::vector<Ref<PC::ObjectUpdate>> updates[2];
   for (int i = 0; i < tasks; ++i) {
      const std::string id = "storm-" + std::to_string(tasks) + "-" + std::to_string(i);
      refs.push_back(TaskRef(id));
      ZeltaTaskManager::RegisterInternalTask(refs.back().get());
      updates[0].push_back(InfoUpdate(id, 10));
      updates[1].push_back(InfoUpdate(id, 20));
   }
   int round = 0;
   for (auto _ : state) {
      for (const auto& update : updates[round++ % 2]) listener->OnObjectUpdate(*update);
      listener->OnUpdatesDone();
   }
   state.SetItemsProcessed(state.iterations() * tasks);
   for (auto& ref : refs) ZeltaTaskManager::RemoveTask(ref.get());
}
BENCHMARK(BM_UpdateStorm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One waiter thread; each round the main thread hands over one final state.
template <class Waiter>
void MeasureWakeUps(benchmark::State& state, Waiter& waiter) {
   std::atomic<int64_t> wokeNs{0};
   std::atomic<int> round{0};
   std::atomic<bool> stop{false};
   std::thread thread([&] {
      for (int r = 1; !stop.load(); ++r) {
         while (round.load() < r && !stop.load()) std::this_thread::yield();
         if (stop.load()) break;
         waiter.Wait(r);
         wokeNs.store(Clock::now().time_since_epoch().count());
      }
   });
   int r = 0;
   for (auto _ : state) {
      ++r;
      wokeNs.store(0);
      round.store(r);
      waiter.AwaitWaiting(r);
      waiter.Prepare(r);
      const int64_t start = Clock::now().time_since_epoch().count();
      waiter.Finish(r);
      int64_t woke;
      while ((woke = wokeNs.load()) == 0) std::this_thread::yield();
      state.SetIterationTime(static_cast<double>(woke - start) / 1e9);
   }
   stop.store(true);
   waiter.Release();
   thread.join();
}

// A thread blocked in WaitForTask, woken by the task's final information.
struct TaskWaiter {
   static std::string Id(int r) { return "wake-" + std::to_string(r); }
   void Wait(int r) {
      Ref<Zun::TaskInfo> info;
      ZeltaTaskSvcLib::WaitForTask(TaskRef(Id(r)).get(), info);
   }
   void AwaitWaiting(int r) {
      for (;;) {
         Ref<ZeltaTaskProxy> p = ZeltaTaskManager::FindTask(Id(r));
         if (p && p->HasChangeListeners() && TaskCompletionWaiter::GetWaitingCount() == 1) return;
         std::this_thread::yield();
      }
   }
   void Prepare(int r) {
      proxy = ZeltaTaskManager::FindTask(Id(r));
      info = Info(Id(r), State::success, 100);
   }
   void Finish(int) {
      proxy->UpdateInfo(info.get());
      finished.push_back(proxy);
   }
   void Release() {
      for (auto& p : finished) ZeltaTaskManager::RemoveTask(p->_GetRef());
   }
   Ref<ZeltaTaskProxy> proxy;
   Ref<Zun::TaskInfo> info;
   std::vector<Ref<ZeltaTaskProxy>> finished;
};

// The same hand-off through a bare mutex and condition variable.
struct BareWaiter {
   void Wait(int r) {
      std::unique_lock<std::mutex> lock(m);
      waiting = r;
      cv.wait(lock, [&] { return done >= r; });
   }
   void AwaitWaiting(int r) {
      for (;;) {
         {
            std::lock_guard<std::mutex> g(m);
            if (waiting == r) return;
         }
         std::this_thread::yield();
      }
   }
   void Prepare(int) {}
   void Finish(int r) {
      std::lock_guard<std::mutex> g(m);
      done = r;
      cv.notify_all();
   }
   void Release() { Finish(1 << 30); }
   std::mutex m;
   std::condition_variable cv;
   int waiting = 0;
   int done = 0;
};

void BM_WakeUpTaskWaiter(benchmark::State& state) {
   Setup();
   TaskWaiter waiter;
   MeasureWakeUps(state, waiter);
}
BENCHMARK(BM_WakeUpTaskWaiter)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WakeUpBareConditionVariable(benchmark::State& state) {
   BareWaiter waiter;
   MeasureWakeUps(state, waiter);
}
BENCHMARK(BM_WakeUpBareConditionVariable)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
