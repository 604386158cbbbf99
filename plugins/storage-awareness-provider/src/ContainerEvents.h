// Container added and removed events of the datastore listener, handed to
// the registered notification manager.
#pragma once

#include <functional>

namespace ZeltaJolmer {

// Looks the notification manager up and sets its container-added (true) or
// container-deleted (false) flag; the lookup's failure is thrown.
void NotifyContainerEvent(bool added);

// For tests: the events go to sink instead (an empty sink restores the
// notification manager).
void SetContainerEventSinkForTests(std::function<void(bool added)> sink);

}  // namespace ZeltaJolmer
