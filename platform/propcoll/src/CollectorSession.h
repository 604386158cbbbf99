// What the property collector keeps of one session (of the calling
// activation; "" for calls outside an activation): its filters and what they
// reported, its version, its parked waits, the changes recorded since its
// last collect, and the state of its collect and delivery. Guarded by the
// collector's lock, but for collecting.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "CheckedRead.h"
#include "Kelvo/System/ThreadPool.h"
#include "PropertyCollectorState.h"
#include "SessionWaits.h"

namespace Ovrel {
namespace PropcollDetail {

struct CollectorSession {
   // Changed objects the log holds before the next collect takes full
   // snapshots instead.
   static constexpr size_t kMaxPendingObjects = 10000;

   CollectorState state;
   uint64_t version = 0;
   Reader reader;             // who reads for the session's waits
   SessionWaits waits;
   // The changes recorded since the session's last collect; when they grew
   // too many (or nothing was reported yet) the next collect takes full
   // snapshots instead.
   ChangeLog pending;
   bool needsFull = true;
   // After a failed read: the delay before the next try (0: none failed in
   // the last collect), and the timer that makes it.
   int64_t retryDelayUs = 0;
   Kelvo::Ref<Kelvo::System::ScheduledItem> retry;
   // Filters whose last read failed: read again when the retry is due, not
   // by every delivery before it.
   std::set<std::string> failing;
   std::mutex collecting;       // one collect of the session at a time
   bool collectingNow = false;  // between taking the changes and the diff
   bool delivering = false;     // a delivery to its parked waits is under way
   bool redeliver = false;      // work came for it meanwhile

   bool HasWork() const { return needsFull || !pending.empty() || state.HasNewFilter(); }

   // Records a change of the object's paths (none: any).
   void Record(const std::string& id, const std::set<std::string>& paths) {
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
