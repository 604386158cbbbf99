// What the notification tests reach of the manager's private state: the
// pending alarm containers (filled by the alarm scan otherwise).
#pragma once

#include <set>
#include <string>

#include "NotificationManager.h"

namespace ZeltaJolmer {

class NotificationManagerTestAccess {
public:
   static void AddPending(NotificationManager& manager, const std::string& containerId) {
      manager.AddPendingAlarmContainer(containerId);
   }
   static std::set<std::string> Pending(NotificationManager& manager) { return manager.GetPendingAlarmContainers(); }
};

}  // namespace ZeltaJolmer
