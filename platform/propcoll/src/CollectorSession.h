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

#include "CheckedRead.h"
#include "Kelvo/System/ThreadPool.h"
#include "PropertyCollectorState.h"

namespace Ovrel {
namespace PropcollDetail {

struct CollectorSession {
   // Changed objects the log holds before the next collect takes full
   // snapshots instead.
   static constexpr size_t kMaxPendingObjects = 10000;

   CollectorSession(std::string sessionKey, ChangeIndex* index) : key(std::move(sessionKey)), state(index, this) {}

   const std::string key;
   CollectorState state;  // its filters kept in the collector's index
   uint64_t version = 0;
   Reader reader;             // who reads for the session's waits
   std::set<uint64_t> waits;  // parked, by id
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
   std::mutex collecting;  // one collect of the session at a time

   bool HasWork() const { return needsFull || !pending.empty() || state.HasNewFilter() || state.HasOwed(); }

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
