// Weak stand-ins for the two notification-manager functions that the
// datastore listener calls, so that this program links while the
// notification manager is built elsewhere: its own definitions replace these
// when they are linked in. The listener's tests hand container events to a
// sink (SetContainerEventSinkForTests) and never reach these.
#include "Kelvo/Exception.h"
#include "NotificationManager.h"

namespace ZeltaJolmer {

__attribute__((weak)) void LookupNotificationManager(const std::string& id, Kelvo::Ref<NotificationManager>&) {
   throw Kelvo::NotFoundException("id: " + id);
}

__attribute__((weak)) void NotificationManager::SetContainerEventFlag(bool) {}

}  // namespace ZeltaJolmer
