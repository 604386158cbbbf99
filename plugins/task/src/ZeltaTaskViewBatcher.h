// The task listener's bookkeeping of its view at the manager: tasks to put
// into and take out of the view, sent by an updater that runs 200 ms after a
// change (changes meanwhile go out together in the next run), and public
// tasks that left the view, removed from the registry by a reaper on a 30 s
// grid once they stayed 360 s. The view operation itself is the derived
// class's (_ModifyTaskListView); its completion reports back here.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Object.h"
#include "Kelvo/System/Lock.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/MoRef.h"

class ZeltaTaskViewBatcher : public virtual Kelvo::Object {
public:
   static constexpr int64_t kUpdaterDelayUs = 200'000;
   static constexpr int64_t kReaperGridUs = 30'000'000;
   static constexpr int64_t kPublicTaskStayUs = 360'000'000;
   // A refused modification is sent again after a wait as long as its
   // changes have been refused so far (so the wait doubles), at least the
   // updater's delay and at most kResendCapUs; changes refused for
   // kResendGiveUpUs are dropped with one line.
   static constexpr int64_t kResendCapUs = 10'000'000;
   static constexpr int64_t kResendGiveUpUs = 60'000'000;

   using TaskRefs = std::vector<Kelvo::Ref<Ovrel::MoRef>>;

   // The stay and the grid in use: the constants, unless the end-to-end
   // tests shorten them through ZELTA_TASKSVC_TEST_STAY_US and
   // ZELTA_TASKSVC_TEST_GRID_US (read once; a test-only setting).
   static int64_t PublicTaskStayUs();
   static int64_t ReaperGridUs();

   // The reaper's delay when the first deadline is untilDueUs away: one grid
   // step when due already, else rounded up to the grid.
   static int64_t ReaperDelayUs(int64_t untilDueUs);

   // Tasks to put into the view; the updater is scheduled.
   void QueueViewAdditions(const TaskRefs& tasks);
   // A task to take out of the view (it ended); goes out with the next run.
   void QueueViewRemoval(Ovrel::MoRef* task);
   // A public task that left the view: removed once its stay is over.
   void QueueForReaper(Ovrel::MoRef* task);
   // After a batch of updates: schedules the reaper, then the updater.
   void ScheduleAfterUpdates();
   // Cancels the pending updater and reaper and empties the sets and the queue.
   void CancelPendingWork();

   size_t GetReaperQueueLength();
   size_t GetQueuedChangeCount();

protected:
   ~ZeltaTaskViewBatcher() override = default;

   // Starts the view modification (add and remove in id order; either may be
   // empty); its completion calls _OnTaskListViewModified with both.
   virtual void _ModifyTaskListView(const TaskRefs& add, const TaskRefs& remove) = 0;
   // error set: the modification failed and its changes are sent again
   // with backoff, apart from the modifications of new changes (added tasks
   // only while still registered); else result may name tasks the manager
   // does not know, which leave the registry.
   void _OnTaskListViewModified(const TaskRefs& add, const TaskRefs& remove, const Kelvo::Exception* error,
                                Ovrel::Any* result);

   void _ScheduleTaskViewUpdaterLocked();
   void _ScheduleTaskReaperLocked();

private:
   struct ById {
      bool operator()(const Kelvo::Ref<Ovrel::MoRef>& a, const Kelvo::Ref<Ovrel::MoRef>& b) const;
   };
   using TaskSet = std::set<Kelvo::Ref<Ovrel::MoRef>, ById>;

   void _UpdateTaskView(uint64_t generation, const TaskSet& add, const TaskSet& remove);
   void _ReapTasks(uint64_t generation);
   // Keeps the refused changes for a resend, drops those refused too long.
   void _KeepRefusedChanges(const TaskRefs& add, const TaskRefs& remove);
   void _ScheduleResendLocked(int64_t now);
   void _ResendRefusedChanges(uint64_t generation);

   Kelvo::System::MutexValue _lock;
   Kelvo::Ref<Kelvo::System::ScheduledItem> _pendingUpdater;
   Kelvo::Ref<Kelvo::System::ScheduledItem> _pendingReaper;
   // Each scheduling gets a new number; a run clears the pending item only
   // when it is the one scheduled last.
   uint64_t _updaterGeneration = 0;
   uint64_t _reaperGeneration = 0;
   TaskSet _addSet;
   TaskSet _removeSet;
   // Refused changes waiting for their resend, and when each task's change
   // was first refused (until it goes through or is dropped).
   Kelvo::Ref<Kelvo::System::ScheduledItem> _pendingResend;
   uint64_t _resendGeneration = 0;
   TaskSet _resendAdd;
   TaskSet _resendRemove;
   std::map<std::string, int64_t> _firstRefusedAt;
   std::deque<std::pair<Kelvo::Ref<Ovrel::MoRef>, int64_t>> _reaperQueue;
};
