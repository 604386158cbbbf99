/*
 * Routes container added and removed events to a sink a test installed, or else to the registered
 * notification manager's flag. The sink is copied out under its mutex and called after the lock is
 * released, so a slow sink does not hold the mutex.
 */
#include "ContainerEvents.h"

#include <mutex>

#include "NotificationManager.h"

namespace ZeltaJolmer {

namespace {

// The test's sink; never destroyed: listener pool jobs may still report at exit.
struct TestSink {
   std::mutex mutex;
   std::function<void(bool)> sink;
};

TestSink& GetTestSink() {
   static TestSink* sink = new TestSink();
   return *sink;
}

}  // namespace

void NotifyContainerEvent(bool added) {
   std::function<void(bool)> sink;
   {
      TestSink& test = GetTestSink();
      std::lock_guard<std::mutex> g(test.mutex);
      sink = test.sink;
   }
   if (sink) {
      sink(added);
      return;
   }
   // Taken only when no test sink is set; the lookup fills manager, and its failure propagates out
   // of this call.
   Kelvo::Ref<NotificationManager> manager;
   LookupNotificationManager(NotificationManager::kId, manager);
   manager->SetContainerEventFlag(added);
}

void SetContainerEventSinkForTests(std::function<void(bool added)> sink) {
   TestSink& test = GetTestSink();
   std::lock_guard<std::mutex> g(test.mutex);
   test.sink = std::move(sink);
}

}  // namespace ZeltaJolmer
