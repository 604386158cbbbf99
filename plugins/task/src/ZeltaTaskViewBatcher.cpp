/*
 * Batches changes to the manager's task list view and removes public tasks from the registry once
 * their stay is over. The queue methods fill _addSet and _removeSet under _lock. The updater,
 * scheduled on the app scheduler, moves both sets into one modification, and each run schedules
 * the next one if changes arrived meanwhile. Refused changes move into resend sets that are
 * retried after a growing wait until kResendGiveUpUs drops them. Reaper entries carry monotonic
 * deadlines and are handled on the pool on the grid. Generation counters let CancelPendingWork
 * make items that were already scheduled leave newer state alone.
 */
#include "ZeltaTaskViewBatcher.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Kelvo/System/Time.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/OpId.h"
#include "TaskScheduling.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::Log;
using Kelvo::System::ScopedLockGuard;

namespace {

// Makes opId the thread's operation id for the scope.
class ScopedOpId {
public:
   // _context is declared before _scope and so is built first, which means the scope receives a
   // context that already exists.
   explicit ScopedOpId(const char* opId) : _context(MakeContext(opId)), _scope(_context.get(), true) {}

private:
   // The op id is stored as a string primitive under OpIdOnStack's key, in a context of its own.
   static Ref<Ovrel::RequestContext> MakeContext(const char* opId) {
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      context->Set(PyCppOvrel::OpIdOnStack::kKey, new Ovrel::Primitive<std::string>(opId));
      return context;
   }
   Ref<Ovrel::RequestContext> _context;
   PyCppOvrel::OpIdOnStack _scope;
};

}  // namespace

// A null reference orders before every non-null one, and two nulls count as equal. Non-null
// references compare by id, so two references to the same id are one set entry, and sets iterate
// in id order.
bool ZeltaTaskViewBatcher::ById::operator()(const Ref<Ovrel::MoRef>& a, const Ref<Ovrel::MoRef>& b) const {
   if (!a || !b) return !a && b;
   return a->GetId() < b->GetId();
}

namespace {

// Only a positive decimal integer with nothing after it is used. An unset or empty variable, or
// text such as "5ms", "0" or "-3", gives fallback.
int64_t FromEnvironment(const char* name, int64_t fallback) {
   const char* text = std::getenv(name);
   if (!text || !*text) return fallback;
   char* end = nullptr;
   const long long value = std::strtoll(text, &end, 10);
   return *end == '\0' && value > 0 ? value : fallback;
}

}  // namespace

int64_t ZeltaTaskViewBatcher::PublicTaskStayUs() {
   // The static local is read once, on the first call; later changes to the environment have no
   // effect.
   static const int64_t stay = FromEnvironment("ZELTA_TASKSVC_TEST_STAY_US", kPublicTaskStayUs);
   return stay;
}

int64_t ZeltaTaskViewBatcher::ReaperGridUs() {
   static const int64_t grid = FromEnvironment("ZELTA_TASKSVC_TEST_GRID_US", kReaperGridUs);
   return grid;
}

// With the 30 s grid: due already or 0 gives 30 s, 1 µs gives 30 s, exactly 30 s gives 30 s, and
// 30 s + 1 µs gives 60 s.
int64_t ZeltaTaskViewBatcher::ReaperDelayUs(int64_t untilDueUs) {
   const int64_t grid = ReaperGridUs();
   if (untilDueUs <= 0) return grid;
   return (untilDueUs + grid - 1) / grid * grid;
}

// Null tasks are skipped. The set keeps one entry per id, so a task queued twice before the
// updater runs goes out once.
void ZeltaTaskViewBatcher::QueueViewAdditions(const TaskRefs& tasks) {
   ScopedLockGuard guard(_lock);
   for (const auto& task : tasks)
      if (task) _addSet.insert(task);
   _ScheduleTaskViewUpdaterLocked();
}

// No updater is scheduled here. The removal goes out once an updater is next scheduled by
// QueueViewAdditions, ScheduleAfterUpdates or the end of a running updater.
void ZeltaTaskViewBatcher::QueueViewRemoval(Ovrel::MoRef* task) {
   if (!task) return;
   ScopedLockGuard guard(_lock);
   _removeSet.insert(Ref<Ovrel::MoRef>(task));
}

// The deadline is taken before the lock. _ReapTasks looks only at the front of the queue, so an
// entry waits at least until the entries ahead of it are due.
void ZeltaTaskViewBatcher::QueueForReaper(Ovrel::MoRef* task) {
   if (!task) return;
   const int64_t deadline = Kelvo::System::GetMonotonicTime() + PublicTaskStayUs();
   ScopedLockGuard guard(_lock);
   _reaperQueue.emplace_back(Ref<Ovrel::MoRef>(task), deadline);
}

// Both schedulers return early when an item is already pending or there is nothing queued.
void ZeltaTaskViewBatcher::ScheduleAfterUpdates() {
   ScopedLockGuard guard(_lock);
   _ScheduleTaskReaperLocked();
   _ScheduleTaskViewUpdaterLocked();
}

// The items are moved out under the lock and cancelled only after it is released. The bumped
// generations make a run that already started skip clearing or rescheduling the pending state.
void ZeltaTaskViewBatcher::CancelPendingWork() {
   Ref<Kelvo::System::ScheduledItem> updater, reaper, resend;
   {
      ScopedLockGuard guard(_lock);
      updater = std::move(_pendingUpdater);
      reaper = std::move(_pendingReaper);
      resend = std::move(_pendingResend);
      ++_updaterGeneration;
      ++_reaperGeneration;
      ++_resendGeneration;
      _addSet.clear();
      _removeSet.clear();
      _reaperQueue.clear();
      _resendAdd.clear();
      _resendRemove.clear();
      _firstRefusedAt.clear();
   }
   if (updater) updater->Cancel();
   if (reaper) reaper->Cancel();
   if (resend) resend->Cancel();
}

size_t ZeltaTaskViewBatcher::GetReaperQueueLength() {
   ScopedLockGuard guard(_lock);
   return _reaperQueue.size();
}

// Counts only changes not yet handed to an updater; the resend sets are not included.
size_t ZeltaTaskViewBatcher::GetQueuedChangeCount() {
   ScopedLockGuard guard(_lock);
   return _addSet.size() + _removeSet.size();
}

// At most one updater is pending at a time. The sets are moved into shared copies captured by the
// job, so later changes collect in fresh sets for the next run. The explicit clear is needed
// because a moved-from set is left in an unspecified state. self keeps the batcher alive until the
// job has run.
void ZeltaTaskViewBatcher::_ScheduleTaskViewUpdaterLocked() {
   if (_pendingUpdater || (_addSet.empty() && _removeSet.empty())) return;
   ScopedOpId opId("tsk-updater");
   const uint64_t generation = ++_updaterGeneration;
   Ref<ZeltaTaskViewBatcher> self(this);
   auto add = std::make_shared<TaskSet>(std::move(_addSet));
   auto remove = std::make_shared<TaskSet>(std::move(_removeSet));
   _addSet.clear();
   _removeSet.clear();
   _pendingUpdater = ZeltaTaskScheduling::ScheduleOnAppScheduler(
      [self, generation, add, remove] { self->_UpdateTaskView(generation, *add, *remove); }, kUpdaterDelayUs);
}

// The sets become vectors in id order. A throw from _ModifyTaskListView goes to the same
// completion handler that an asynchronous failure reaches, with no result.
void ZeltaTaskViewBatcher::_UpdateTaskView(uint64_t generation, const TaskSet& add, const TaskSet& remove) {
   const TaskRefs added(add.begin(), add.end()), removed(remove.begin(), remove.end());
   try {
      _ModifyTaskListView(added, removed);
   } catch (const Kelvo::Exception& e) {
      _OnTaskListViewModified(added, removed, &e, nullptr);
   }
   ScopedLockGuard guard(_lock);
   Log(ZeltaTaskManager::GetLogger(), kLogVerbose, "Updated task view. +%1, -%2, E%3", add.size(), remove.size(),
       _reaperQueue.size());
   // A cancelled run that started anyway leaves the newer item alone.
   if (generation != _updaterGeneration) return;
   // The pending item is cleared first, so the call below can schedule a run for changes queued
   // during this one.
   _pendingUpdater = nullptr;
   _ScheduleTaskViewUpdaterLocked();
}

// A success forgets the refusal time of every sent task, so a later refusal starts its give-up
// clock again. Only a MoRef array result lists unknown tasks. A null result or one of another type
// removes nothing.
void ZeltaTaskViewBatcher::_OnTaskListViewModified(const TaskRefs& add, const TaskRefs& remove,
                                                   const Kelvo::Exception* error, Ovrel::Any* result) {
   if (error) {
      Log(ZeltaTaskManager::GetLogger(), kLogError, "Failed to modify task view: %1", *error);
      _KeepRefusedChanges(add, remove);
      return;
   }
   {
      ScopedLockGuard guard(_lock);
      for (const auto& task : add) _firstRefusedAt.erase(task->GetId());
      for (const auto& task : remove) _firstRefusedAt.erase(task->GetId());
   }
   auto* unknown = dynamic_cast<Ovrel::DataArray<Ovrel::MoRef>*>(result);
   if (!unknown) return;
   for (size_t i = 0; i < unknown->GetCollectionLength(); ++i) ZeltaTaskManager::RemoveTask(unknown->Get(i));
}

// emplace keeps an existing timestamp, so first is the time of the task's first refusal. For
// example, a task refused at 0 s and then at every retry is dropped at the refusal at or after 60
// s. Removals are kept whether or not the task is still registered. The log line is written
// outside the lock.
void ZeltaTaskViewBatcher::_KeepRefusedChanges(const TaskRefs& add, const TaskRefs& remove) {
   // Added tasks that left the registry meanwhile are not sent again.
   TaskRefs stillRegistered, gone;
   for (const auto& task : add) (ZeltaTaskManager::FindTask(task->GetId()) ? stillRegistered : gone).push_back(task);
   const int64_t now = Kelvo::System::GetMonotonicTime();
   size_t droppedAdd = 0, droppedRemove = 0;
   {
      ScopedLockGuard guard(_lock);
      auto keep = [&](const Ref<Ovrel::MoRef>& task, TaskSet& into, size_t& dropped) {
         const int64_t first = _firstRefusedAt.emplace(task->GetId(), now).first->second;
         if (now - first < kResendGiveUpUs) {
            into.insert(task);
            return;
         }
         _firstRefusedAt.erase(task->GetId());
         ++dropped;
      };
      for (const auto& task : stillRegistered) keep(task, _resendAdd, droppedAdd);
      for (const auto& task : gone) _firstRefusedAt.erase(task->GetId());
      for (const auto& task : remove) keep(task, _resendRemove, droppedRemove);
      _ScheduleResendLocked(now);
   }
   if (droppedAdd + droppedRemove > 0)
      Log(ZeltaTaskManager::GetLogger(), kLogError,
          "Gave up modifying task view: +%1, -%2 changes refused for %3 s were dropped", droppedAdd, droppedRemove,
          kResendGiveUpUs / 1'000'000);
}

void ZeltaTaskViewBatcher::_ScheduleResendLocked(int64_t now) {
   if (_pendingResend || (_resendAdd.empty() && _resendRemove.empty())) return;
   int64_t firstRefused = now;
   for (const TaskSet* set : {&_resendAdd, &_resendRemove})
      for (const auto& task : *set) {
         auto at = _firstRefusedAt.find(task->GetId());
         if (at != _firstRefusedAt.end()) firstRefused = std::min(firstRefused, at->second);
      }
   const int64_t delay = std::clamp(now - firstRefused, kUpdaterDelayUs, kResendCapUs);
   ScopedOpId opId("tsk-updater");
   const uint64_t generation = ++_resendGeneration;
   Ref<ZeltaTaskViewBatcher> self(this);
   _pendingResend = ZeltaTaskScheduling::ScheduleOnAppScheduler(
      [self, generation] { self->_ResendRefusedChanges(generation); }, delay);
}

// A stale generation returns without touching any state. Removals are sent as they are, while
// additions are checked against the registry again. A new failure goes back through
// _OnTaskListViewModified into _KeepRefusedChanges.
void ZeltaTaskViewBatcher::_ResendRefusedChanges(uint64_t generation) {
   TaskRefs waiting, added, removed;
   {
      ScopedLockGuard guard(_lock);
      if (generation != _resendGeneration) return;
      _pendingResend = nullptr;
      waiting.assign(_resendAdd.begin(), _resendAdd.end());
      removed.assign(_resendRemove.begin(), _resendRemove.end());
      _resendAdd.clear();
      _resendRemove.clear();
   }
   // Tasks that left the registry during the wait stay out of the view.
   TaskRefs gone;
   for (const auto& task : waiting) (ZeltaTaskManager::FindTask(task->GetId()) ? added : gone).push_back(task);
   if (!gone.empty()) {
      ScopedLockGuard guard(_lock);
      for (const auto& task : gone) _firstRefusedAt.erase(task->GetId());
   }
   if (added.empty() && removed.empty()) return;
   Log(ZeltaTaskManager::GetLogger(), kLogVerbose, "Sending refused task view changes again. +%1, -%2",
       added.size(), removed.size());
   try {
      _ModifyTaskListView(added, removed);
   } catch (const Kelvo::Exception& e) {
      _OnTaskListViewModified(added, removed, &e, nullptr);
   }
}

// The delay is measured from the front entry's deadline; for example, due in 45 s gives 60 s. The
// reaper runs on the pool, not on the app scheduler.
void ZeltaTaskViewBatcher::_ScheduleTaskReaperLocked() {
   if (_pendingReaper || _reaperQueue.empty()) return;
   const int64_t delay = ReaperDelayUs(_reaperQueue.front().second - Kelvo::System::GetMonotonicTime());
   ScopedOpId opId("tsk-reaper");
   const uint64_t generation = ++_reaperGeneration;
   Ref<ZeltaTaskViewBatcher> self(this);
   _pendingReaper = ZeltaTaskScheduling::ScheduleOnPool([self, generation] { self->_ReapTasks(generation); }, delay);
}

// Entries are popped from the front while they are due, stopping at the first one that is not.
// Only the run scheduled last clears the pending item and schedules the next run. RemoveTask is
// called outside _lock.
void ZeltaTaskViewBatcher::_ReapTasks(uint64_t generation) {
   const int64_t now = Kelvo::System::GetMonotonicTime();
   TaskRefs due;
   {
      ScopedLockGuard guard(_lock);
      while (!_reaperQueue.empty() && _reaperQueue.front().second <= now) {
         due.push_back(std::move(_reaperQueue.front().first));
         _reaperQueue.pop_front();
      }
      if (generation == _reaperGeneration) {
         _pendingReaper = nullptr;
         _ScheduleTaskReaperLocked();
      }
   }
   for (const auto& task : due) ZeltaTaskManager::RemoveTask(task.get());
}
