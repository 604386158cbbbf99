/*
 * Each session sits in _woken, in _delivering, or in neither. Wake marks a session under delivery
 * for another pass or queues it for the sweep, and _sweepQueued keeps a single sweep queued until
 * TakeWoken clears it.
 */
#include "DeliveryScheduler.h"

namespace Ovrel {
namespace PropcollDetail {

bool DeliveryScheduler::Wake(const std::string& session) {
   auto delivering = _delivering.find(session);
   if (delivering != _delivering.end()) {
      delivering->second = true;
      return false;
   }
   _woken.insert(session);
   if (_sweepQueued) return false;
   _sweepQueued = true;
   return true;
}

std::vector<std::string> DeliveryScheduler::TakeWoken() {
   _sweepQueued = false;
   std::vector<std::string> woken(_woken.begin(), _woken.end());
   _woken.clear();
   return woken;
}

bool DeliveryScheduler::Begin(const std::string& session) {
   auto [entry, added] = _delivering.try_emplace(session, false);
   // Already delivering: marked woken, so its End reports another pass.
   if (!added) entry->second = true;
   return added;
}

bool DeliveryScheduler::End(const std::string& session) {
   auto found = _delivering.find(session);
   if (found == _delivering.end()) return false;
   const bool again = found->second;
   _delivering.erase(found);
   // A session woken during its delivery goes back through Wake, queuing a sweep only if none is
   // queued.
   return again && Wake(session);
}

}  // namespace PropcollDetail
}  // namespace Ovrel
