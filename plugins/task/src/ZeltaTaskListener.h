// Keeps the registered tasks in step with the manager: a list view at the
// manager holds the registered tasks that have not ended, and the listener
// watches the "info" of every task in it through the manager connection's
// property-collector service. A change goes to the task's object; a task
// that ended is taken out of the view; a task that left the view leaves the
// registry, an internal one at once, a public one after its stay.
#pragma once

#include "Kelvo/Object.h"
#include "PyCppOvrel/PropertyCollectorService.h"
#include "Zun/Types.h"
#include "ZeltaTaskViewBatcher.h"

class ZeltaTaskListener : public PyCppOvrel::PropertyCollectorService::ObjectUpdateListener,
                          public ZeltaTaskViewBatcher {
public:
   using FilterSpec = Ovrel::Core::PropertyCollector::FilterSpec;
   using ObjectUpdate = Ovrel::Core::PropertyCollector::ObjectUpdate;

   static constexpr const char* kTraversalName = "zelta.tasks";

   explicit ZeltaTaskListener(Ovrel::MoRef* viewManager);

   // Destroys the old view, makes a new, empty one, answers the filter on it
   // and queues every registered task for it.
   void GetFilterSpec(Kelvo::Ref<FilterSpec>& spec, bool& partialUpdates) override;
   void OnObjectUpdate(const ObjectUpdate& update) override;
   void OnUpdatesDone() override;

   bool HasView();
   Kelvo::Ref<Ovrel::MoRef> GetViewRef();

protected:
   ~ZeltaTaskListener() override;
   void _ModifyTaskListView(const TaskRefs& add, const TaskRefs& remove) override;

private:
   void _Teardown();

   Kelvo::Ref<Ovrel::MoRef> _viewManager;
   Kelvo::AtomicRef<Zun::View::ListViewStub> _listView;
};

// The filter that reports the "info" of every task in the list view.
Kelvo::Ref<Ovrel::Core::PropertyCollector::FilterSpec> BuildTaskViewFilterSpec(Ovrel::MoRef* listView);

// The process's one listener. It follows the task registry: the first
// registration schedules its set-up, and each registration queues the task
// for its view.
namespace ZeltaTaskManager {
void ScheduleInitTaskListener();
void _InitTaskListener();
void UninitTaskListener();
// Called after a registration: queues the task for the listener's view.
void OnTaskRegistered(Ovrel::MoRef* task);
// The published listener; null before it is set up and after Uninit.
Kelvo::Ref<ZeltaTaskListener> GetTaskListener();
// Tests: publishes a listener made by the test (null takes it out).
void PublishTaskListenerForTest(ZeltaTaskListener* listener);
}  // namespace ZeltaTaskManager
