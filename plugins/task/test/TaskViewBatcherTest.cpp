// The listener's view bookkeeping on a test clock: the 200 ms updater and
// its batches, the refused modification, tasks the manager does not know,
// and the reaper's 30 s grid with the 360 s stay of public tasks.
#include <mutex>
#include <set>

#include "ManualScheduler.h"
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTaskViewBatcher.h"

namespace TaskSvcTest {
namespace {

// A view at the manager: holds what the modifications put in; answers the
// added tasks it does not know, or refuses a modification when told to.
class FakeView : public ZeltaTaskViewBatcher, public Kelvo::ObjectImpl {
public:
   struct Modification {
      int64_t at;
      std::vector<std::string> add, remove;
   };

   std::vector<Modification> Modifications() {
      std::lock_guard<std::mutex> g(_m);
      return _modifications;
   }
   std::set<std::string> Contents() {
      std::lock_guard<std::mutex> g(_m);
      return _contents;
   }
   std::set<std::string> unknown;  // added ids the manager does not know
   bool refuseNext = false;
   bool refusing = false;  // refuses every modification while set

protected:
   void _ModifyTaskListView(const TaskRefs& add, const TaskRefs& remove) override {
      Modification m{Kelvo::System::GetMonotonicTime(), {}, {}};
      Kelvo::Ref<Ovrel::DataArray<Ovrel::MoRef>> notFound(new Ovrel::DataArray<Ovrel::MoRef>());
      {
         std::lock_guard<std::mutex> g(_m);
         for (const auto& t : add) m.add.push_back(t->GetId());
         for (const auto& t : remove) m.remove.push_back(t->GetId());
         _modifications.push_back(m);
         if (refusing) refuseNext = true;
         if (!refuseNext) {
            for (const auto& t : add) {
               if (unknown.count(t->GetId())) notFound->Append(t.get());
               else _contents.insert(t->GetId());
            }
            for (const auto& t : remove) _contents.erase(t->GetId());
         }
      }
      if (refuseNext) {
         refuseNext = false;
         Kelvo::InvalidArgumentException refused("the view refused the change");
         _OnTaskListViewModified(add, remove, &refused, nullptr);
         return;
      }
      _OnTaskListViewModified(add, remove, nullptr, notFound.get());
   }

private:
   std::mutex _m;
   std::vector<Modification> _modifications;
   std::set<std::string> _contents;
};

class TaskViewBatcherTest : public ::testing::Test {
protected:
   void SetUp() override { view = new FakeView(); }
   void TearDown() override {
      view->CancelPendingWork();
      for (const auto& id : registered) ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   }
   // Registers a task (kept out of the view) and queues it for the view.
   Kelvo::Ref<Ovrel::MoRef> AddTask(const std::string& suffix, bool internal = true) {
      const std::string id = TaskId(suffix);
      registered.push_back(id);
      ZeltaTaskManager::RegisterTask(TaskRef(id).get(), internal);
      view->QueueViewAdditions({TaskRef(id)});
      return TaskRef(id);
   }
   void Advance(int64_t us) { scheduler.Advance(clock, us); }

   Kelvo::System::TestClock clock;
   ManualScheduler scheduler;
   Kelvo::Ref<FakeView> view;
   std::vector<std::string> registered;
};

TEST(TaskViewBatcher, ReaperDelayRoundsUpToTheGrid) {
   const std::pair<int64_t, int64_t> cases[] = {
      {-5, 30'000'000},          {0, 30'000'000},          {1, 30'000'000},
      {30'000'000, 30'000'000},  {30'000'001, 60'000'000}, {31'000'000, 60'000'000},
      {360'000'000, 360'000'000}, {359'999'999, 360'000'000},
   };
   for (const auto& c : cases) EXPECT_EQ(ZeltaTaskViewBatcher::ReaperDelayUs(c.first), c.second) << c.first;
}

TEST_F(TaskViewBatcherTest, TheFirstTaskGoesAloneAndTheNextNineTogether) {
   const size_t ones = CountLines("Updated task view. +1, -0, E0"), nines = CountLines("Updated task view. +9, -0, E0");
   AddTask("-0");
   for (int i = 1; i <= 9; ++i) {
      Advance(20'000);
      AddTask("-" + std::to_string(i));  // within the first 200 ms
   }
   Advance(19'999);
   EXPECT_TRUE(view->Modifications().empty());
   Advance(1);
   ASSERT_EQ(view->Modifications().size(), 1u);
   EXPECT_EQ(view->Modifications()[0].add, std::vector<std::string>{TaskId("-0")});
   Advance(200'000);
   auto mods = view->Modifications();
   ASSERT_EQ(mods.size(), 2u);
   EXPECT_EQ(mods[1].add.size(), 9u);
   EXPECT_EQ(mods[1].at - mods[0].at, 200'000);
   EXPECT_EQ(CountLines("Updated task view. +1, -0, E0"), ones + 1);
   EXPECT_EQ(CountLines("Updated task view. +9, -0, E0"), nines + 1);
   EXPECT_EQ(view->Contents().size(), 10u);
}

TEST_F(TaskViewBatcherTest, ABurstMakesOneModificationPerWindow) {
   // 100 registrations, one each 7 ms: every modification is at least 200 ms
   // after the one before, and together they carry every task once.
   for (int i = 0; i < 100; ++i) {
      AddTask("-" + std::to_string(i));
      Advance(7'000);
   }
   Advance(1'000'000);
   auto mods = view->Modifications();
   size_t carried = 0;
   for (size_t i = 0; i < mods.size(); ++i) {
      carried += mods[i].add.size();
      if (i > 0) {
         EXPECT_GE(mods[i].at - mods[i - 1].at, 200'000) << i;
      }
   }
   EXPECT_EQ(carried, 100u);
   // 700 ms of registrations: the first alone at 200 ms, the rest at 400,
   // 600, 800 and 1000 ms.
   EXPECT_EQ(mods.size(), 5u);
   EXPECT_EQ(view->Contents().size(), 100u);
   EXPECT_TRUE(scheduler.PendingDelays(true).empty());
}

TEST_F(TaskViewBatcherTest, ARefusedModificationIsSentAgain) {
   const size_t failures = CountLines("Failed to modify task view: the view refused the change");
   for (const char* suffix : {"-gone", "-kept"}) {
      registered.push_back(TaskId(suffix));
      ZeltaTaskManager::RegisterInternalTask(TaskRef(TaskId(suffix)).get());
   }
   view->refuseNext = true;
   view->QueueViewAdditions({TaskRef(TaskId("-gone")), TaskRef(TaskId("-kept"))});
   ZeltaTaskManager::RemoveTask(TaskRef(TaskId("-gone")).get());
   Advance(200'000);
   EXPECT_EQ(CountLines("Failed to modify task view: the view refused the change"), failures + 1);
   EXPECT_TRUE(view->Contents().empty());
   // Sent again with the next run, without the task that left the registry.
   Advance(200'000);
   auto mods = view->Modifications();
   ASSERT_EQ(mods.size(), 2u);
   EXPECT_EQ(mods[0].add, (std::vector<std::string>{TaskId("-gone"), TaskId("-kept")}));
   EXPECT_EQ(mods[1].add, std::vector<std::string>{TaskId("-kept")});
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-kept")});
}

// A task reaped while its refused add waits for the resend is not put into
// the view afterwards; when no change is left, nothing is sent.
TEST_F(TaskViewBatcherTest, ATaskThatLeavesTheRegistryWhileItsAddWaitsIsNotSent) {
   view->refuseNext = true;
   AddTask("-reaped");
   AddTask("-kept");
   Advance(200'000);
   ASSERT_EQ(view->Modifications().size(), 1u);
   ZeltaTaskManager::RemoveTask(TaskRef(TaskId("-reaped")).get());
   Advance(200'000);
   auto mods = view->Modifications();
   ASSERT_EQ(mods.size(), 2u);
   EXPECT_EQ(mods[1].add, std::vector<std::string>{TaskId("-kept")});
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-kept")});

   view->refuseNext = true;
   AddTask("-alone");
   Advance(200'000);
   ASSERT_EQ(view->Modifications().size(), 3u);
   ZeltaTaskManager::RemoveTask(TaskRef(TaskId("-alone")).get());
   Advance(70'000'000);
   EXPECT_EQ(view->Modifications().size(), 3u);
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-kept")});
   EXPECT_TRUE(scheduler.PendingDelays(true).empty());
}

// Modifications the manager keeps refusing are sent again after waits that
// double up to 10 s, and dropped with one line once refused for 60 s; new
// changes go out meanwhile as usual, and after the drop too.
TEST_F(TaskViewBatcherTest, ARefusedModificationIsResentWithBackoffThenDropped) {
   const char* const refusedLine = "Failed to modify task view: the view refused the change";
   const char* const gaveUp = "Gave up modifying task view: +1, -0 changes refused for 60 s were dropped";
   const size_t refusals = CountLines(refusedLine), drops = CountLines(gaveUp);
   view->refusing = true;
   AddTask("-refused");
   Advance(200'000);
   Advance(70'000'000);
   std::vector<int64_t> waits;
   auto mods = view->Modifications();
   for (size_t i = 1; i < mods.size(); ++i) waits.push_back(mods[i].at - mods[i - 1].at);
   EXPECT_EQ(waits, (std::vector<int64_t>{200'000, 200'000, 400'000, 800'000, 1'600'000, 3'200'000, 6'400'000,
                                          10'000'000, 10'000'000, 10'000'000, 10'000'000, 10'000'000}));
   EXPECT_EQ(CountLines(refusedLine), refusals + mods.size());
   EXPECT_EQ(CountLines(gaveUp), drops + 1);
   EXPECT_TRUE(scheduler.PendingDelays(true).empty()) << "nothing is sent again after the drop";

   // the manager takes changes again: a later task goes out as usual
   view->refusing = false;
   AddTask("-later");
   Advance(200'000);
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-later")});
}

TEST_F(TaskViewBatcherTest, NewChangesDoNotWaitBehindAResend) {
   view->refusing = true;
   AddTask("-first");
   Advance(200'000);  // refused: sent again 200 ms later, then after 200, 400 and 800 ms
   Advance(800'000);
   ASSERT_EQ(view->Modifications().size(), 4u);
   view->refusing = false;
   AddTask("-second");
   Advance(200'000);  // the new change goes out before the next resend
   auto mods = view->Modifications();
   ASSERT_EQ(mods.size(), 5u);
   EXPECT_EQ(mods[4].add, std::vector<std::string>{TaskId("-second")});
   Advance(1'000'000);  // the resend, now accepted
   mods = view->Modifications();
   ASSERT_EQ(mods.size(), 6u);
   EXPECT_EQ(mods[5].add, std::vector<std::string>{TaskId("-first")});
   EXPECT_EQ(mods[5].at - mods[3].at, 800'000);
   EXPECT_EQ(view->Contents(), (std::set<std::string>{TaskId("-first"), TaskId("-second")}));
   Advance(30'000'000);
   EXPECT_EQ(view->Modifications().size(), 6u);
   EXPECT_TRUE(scheduler.PendingDelays(true).empty());
}

TEST_F(TaskViewBatcherTest, TasksTheManagerDoesNotKnowLeaveTheRegistry) {
   view->unknown = {TaskId("-gone1"), TaskId("-gone2")};
   AddTask("-gone1");
   AddTask("-known");
   AddTask("-gone2", false);
   Advance(400'000);  // the first alone, then the other two
   EXPECT_EQ(ZeltaTaskManager::FindTask(TaskId("-gone1")), nullptr);
   EXPECT_EQ(ZeltaTaskManager::FindTask(TaskId("-gone2")), nullptr);
   EXPECT_NE(ZeltaTaskManager::FindTask(TaskId("-known")), nullptr);
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-known")});
}

TEST_F(TaskViewBatcherTest, EndedTasksGoOutWithTheNextRun) {
   auto a = AddTask("-a");
   auto b = AddTask("-b");
   Advance(400'000);
   const size_t removals = CountLines("Updated task view. +0, -1, E0");
   view->QueueViewRemoval(a.get());
   view->QueueViewRemoval(a.get());  // once per set
   EXPECT_TRUE(scheduler.PendingDelays(true).empty());  // waits for the end of the batch
   view->ScheduleAfterUpdates();
   EXPECT_EQ(scheduler.PendingDelays(true), std::vector<int64_t>{200'000});
   Advance(200'000);
   EXPECT_EQ(view->Modifications().back().remove, std::vector<std::string>{TaskId("-a")});
   EXPECT_EQ(view->Contents(), std::set<std::string>{TaskId("-b")});
   EXPECT_EQ(CountLines("Updated task view. +0, -1, E0"), removals + 1);
}

TEST_F(TaskViewBatcherTest, PublicTasksStayTheirTimeThenTheReaperTakesThem) {
   auto first = AddTask("-first", false);
   auto second = AddTask("-second", false);
   Advance(200'000);
   view->QueueForReaper(first.get());
   view->ScheduleAfterUpdates();
   EXPECT_EQ(scheduler.PendingDelays(false), std::vector<int64_t>{360'000'000});
   Advance(10'000'000);
   view->QueueForReaper(second.get());  // due 10 s after the first
   view->ScheduleAfterUpdates();        // one reaper at a time
   EXPECT_EQ(scheduler.PendingDelays(false).size(), 1u);

   Advance(349'999'999);
   EXPECT_NE(ZeltaTaskManager::FindTask(first->GetId()), nullptr);
   Advance(1);  // 360 s after the first left the view
   EXPECT_EQ(ZeltaTaskManager::FindTask(first->GetId()), nullptr);
   EXPECT_NE(ZeltaTaskManager::FindTask(second->GetId()), nullptr);
   EXPECT_EQ(view->GetReaperQueueLength(), 1u);
   // The second is due in 10 s: the next run comes one grid step later.
   EXPECT_EQ(scheduler.PendingDelays(false), std::vector<int64_t>{30'000'000});
   Advance(29'999'999);
   EXPECT_NE(ZeltaTaskManager::FindTask(second->GetId()), nullptr);
   Advance(1);
   EXPECT_EQ(ZeltaTaskManager::FindTask(second->GetId()), nullptr);
   EXPECT_TRUE(scheduler.PendingDelays(false).empty());
   EXPECT_EQ(CountLines("REMOVE task '" + first->GetId() + "'"), 1u);
}

TEST_F(TaskViewBatcherTest, CancellingDropsPendingWorkAndTheQueue) {
   auto task = AddTask("-a", false);
   view->QueueForReaper(task.get());
   view->ScheduleAfterUpdates();
   view->CancelPendingWork();
   EXPECT_EQ(view->GetReaperQueueLength(), 0u);
   EXPECT_EQ(view->GetQueuedChangeCount(), 0u);
   Advance(400'000'000);
   EXPECT_TRUE(view->Modifications().empty());
   EXPECT_NE(ZeltaTaskManager::FindTask(task->GetId()), nullptr);  // stays registered
   // Work queued afterwards is scheduled again.
   view->QueueViewAdditions({task});
   Advance(200'000);
   EXPECT_EQ(view->Modifications().size(), 1u);
}

}  // namespace
}  // namespace TaskSvcTest
