#include "ContainerEvents.h"

#include <mutex>

#include "NotificationManager.h"

namespace ZeltaJolmer {

namespace {
std::mutex gSinkMutex;
std::function<void(bool)> gSink;
}  // namespace

void NotifyContainerEvent(bool added) {
   std::function<void(bool)> sink;
   {
      std::lock_guard<std::mutex> g(gSinkMutex);
      sink = gSink;
   }
   if (sink) {
      sink(added);
      return;
   }
   Kelvo::Ref<NotificationManager> manager;
   LookupNotificationManager(NotificationManager::kId, manager);
   manager->SetContainerEventFlag(added);
}

void SetContainerEventSinkForTests(std::function<void(bool added)> sink) {
   std::lock_guard<std::mutex> g(gSinkMutex);
   gSink = std::move(sink);
}

}  // namespace ZeltaJolmer
