// What the property collector keeps of one session (of the calling
// activation; "" for calls outside an activation): its filters and what they
// reported, its version, its parked waits, the changes recorded since its
// last collect, and the state of its collect. Guarded by the collector's
// lock, but for collecting.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CheckedRead.h"
#include "Kelvo/System/ThreadPool.h"
#include "PropertyCollectorState.h"
#include "SessionWaits.h"

namespace Ovrel {
namespace PropcollDetail {

// What one collect of a session reads: the changes it took, and each filter's
// plan (filters[i] reads plans[i]).
struct CollectPlan {
   ChangeLog changes;
   bool full = false;      // every filter reads a full snapshot
   bool owedRead = false;  // some owed objects are read
   std::vector<std::pair<std::string, Kelvo::Ref<FilterSpec>>> filters;
   std::vector<FilterPlan> plans;
};

// The snapshots of a collect's plans: those whose read failed apart.
struct CollectReads {
   std::vector<FilterSnapshot> snapshots;
   std::vector<FilterSnapshot> failed;
};

CollectReads ReadPlans(const CollectPlan& plan, const LookupFn& lookup, const ReadFn& read);

struct CollectorSession {
   // Changed objects the log holds before the next collect takes full
   // snapshots instead.
   static constexpr size_t kMaxPendingObjects = 10000;

   CollectorSession(std::string sessionKey, ChangeIndex* index) : key(std::move(sessionKey)), state(index, this) {}

   const std::string key;
   CollectorState state;  // its filters kept in the collector's index
   uint64_t version = 0;
   // The version that was the latest when the session last started afresh:
   // a wait that comes with it is told that another wait took its place.
   std::string replacedVersion;
   Reader reader;             // who reads for the session's waits
   SessionWaits waits;
   // The changes recorded since the session's last collect; when they grew
   // too many (or nothing was reported yet) the next collect takes full
   // snapshots instead.
   ChangeLog pending;
   bool needsFull = true;
   // After a failed read: the delay before the next try (0: none failed in
   // the last collect), and the timer that makes it and when it is due.
   int64_t retryDelayUs = 0;
   Kelvo::Ref<Kelvo::System::ScheduledItem> retry;
   int64_t retryDueUs = 0;
   // Filters whose last read failed: read again when the retry is due, not
   // by every delivery before it.
   std::set<std::string> failing;
   std::mutex collecting;  // one collect of the session at a time

   bool HasWork() const { return needsFull || !pending.empty() || state.HasNewFilter() || state.HasOwed(); }
   // Whether objects are owed only by filters whose reads wait for their
   // retry (due, or due now).
   bool OwesOnlyRetries() const { return !failing.empty() && state.HasOwed() && !state.HasOwed(failing); }

   // Takes the changes recorded and plans each filter's reads: full
   // snapshots when the session needs them, nothing for a filter whose read
   // failed until its retry is due (retryDue), and at most maxUpdates owed
   // objects (0: all).
   CollectPlan TakePlan(size_t maxUpdates, bool retryDue);
   // After the reads: the filters whose read failed take full snapshots when
   // their retry is due. True when some failed now.
   bool NoteFailures(const CollectPlan& plan, const std::vector<FilterSnapshot>& failed);
   // The updates of the snapshots, at most maxUpdates (0: any number), those
   // owed first; sent says what goes out.
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> Updates(const std::vector<FilterSnapshot>& snapshots,
                                                           size_t maxUpdates, SentUpdates& sent, bool& cut) const;
   // The updates went out: the snapshots are what the filters reported, and
   // the updates carry the next version (truncated while objects are owed).
   void Commit(const std::vector<FilterSnapshot>& snapshots, Core::PropertyCollector::UpdateSet* updates, bool cut,
               const SentUpdates& sent);
   // The updates did not go out: the changes are read again next time.
   void PutBack(const CollectPlan& plan);

   // Records a change of the object's paths (none: any); nothing while the
   // next collect reads every filter whole.
   void Record(const std::string& id, const std::set<std::string>& paths) {
      if (needsFull) return;
      auto [entry, added] = pending.try_emplace(id, paths);
      if (!added) {
         if (paths.empty()) entry->second.clear();
         else if (!entry->second.empty()) entry->second.insert(paths.begin(), paths.end());
      }
      if (pending.size() > kMaxPendingObjects) {
         pending.clear();
         needsFull = true;
      }
   }
};

}  // namespace PropcollDetail
}  // namespace Ovrel
