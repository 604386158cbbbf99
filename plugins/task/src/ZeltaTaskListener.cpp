/*
 * Runs the task listener. It is set up on the thread pool after the first task registration,
 * retried every five seconds on failure, and published globally before it registers with the
 * manager connection's property-collector service. That service asks it for a filter, for which it
 * builds a fresh empty list view and queues every registered task into it. Changes then arrive
 * through OnObjectUpdate, which feeds each task's info to its local object and queues ended tasks
 * for removal from the view. The base class batches these additions and removals and applies them
 * through _ModifyTaskListView.
 */
#include "ZeltaTaskListener.h"

#include "Kelvo/Exception.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/PropertyPath.h"
#include "PyCppOvrel/SoapConnection.h"
#include "TaskScheduling.h"
#include "Zelta/Types.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using PC = Ovrel::Core::PropertyCollector;

namespace {

// Five seconds between set-up attempts.
constexpr int64_t kInitRetryUs = 5'000'000;
const Ovrel::PropertyPath kViewProperty = "view";
const Ovrel::PropertyPath kInfoProperty = "info";

// Holds the published listener; set-up, Uninit, registration and tests read and replace it
// atomically.
Kelvo::AtomicRef<ZeltaTaskListener>& GlobalListener() {
   static Kelvo::AtomicRef<ZeltaTaskListener> listener;
   return listener;
}

// A stub of type T for the reference on the adapter.
template <class T>
Ref<T> CreateStubAs(Ovrel::ManagedObjectType* type, Ovrel::MoRef* ref, Ovrel::StubAdapter* adapter) {
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref, adapter, nullptr, stub);
   Ref<T> typed = Kelvo::DynamicCast<T>(stub);
   // Throws a type mismatch naming "(null)" when no stub was made, so the caller never gets a null
   // back.
   if (!typed) {
      Kelvo::ThrowTypeMismatchException(type->GetName(), stub ? stub->_GetType()->GetName() : std::string("(null)"));
   }
   return typed;
}

Ref<Ovrel::DataArray<Ovrel::MoRef>> ToArray(const ZeltaTaskViewBatcher::TaskRefs& refs) {
   // An empty list becomes null, so Modify gets no array for a side with nothing to change.
   if (refs.empty()) return nullptr;
   Ref<Ovrel::DataArray<Ovrel::MoRef>> array(new Ovrel::DataArray<Ovrel::MoRef>());
   for (const auto& ref : refs) array->Append(ref.get());
   return array;
}


}  // namespace

// The traversal follows the list view's "view" property to the tasks. The view object itself is
// skipped, so only tasks report, and of those only their "info".
Ref<PC::FilterSpec> BuildTaskViewFilterSpec(Ovrel::MoRef* listView) {
   Ref<PC::TraversalSpec> traversal(new PC::TraversalSpec());
   traversal->name = Kelvo::Optional<std::string>(ZeltaTaskListener::kTraversalName, true);
   traversal->type = Ovrel::GetMoType<Zun::View::ListView>()->GetName();
   traversal->path = kViewProperty;
   traversal->skip = Kelvo::Optional<bool>(false);

   Ref<PC::ObjectSpec> object(new PC::ObjectSpec());
   object->obj = listView;
   object->skip = Kelvo::Optional<bool>(true);
   object->selectSet = new Ovrel::DataArray<PC::SelectionSpec>();
   object->selectSet->Append(traversal.get());

   Ref<PC::PropertySpec> property(new PC::PropertySpec());
   property->type = Ovrel::GetMoType<Zun::Task>()->GetName();
   property->pathSet = new Ovrel::Array<std::string>();
   property->pathSet->Append(kInfoProperty);

   Ref<PC::FilterSpec> spec(new PC::FilterSpec());
   spec->propSet = new Ovrel::DataArray<PC::PropertySpec>();
   spec->propSet->Append(property.get());
   spec->objectSet = new Ovrel::DataArray<PC::ObjectSpec>();
   spec->objectSet->Append(object.get());
   return spec;
}

ZeltaTaskListener::ZeltaTaskListener(Ovrel::MoRef* viewManager)
   : ObjectUpdateListener("ZeltaTaskListener"), _viewManager(viewManager) {}

ZeltaTaskListener::~ZeltaTaskListener() { _Teardown(); }

bool ZeltaTaskListener::HasView() { return _listView.Load() != nullptr; }

Ref<Ovrel::MoRef> ZeltaTaskListener::GetViewRef() {
   Ref<Zun::View::ListViewStub> view = _listView.Load();
   return view ? view->_GetRef() : nullptr;
}

void ZeltaTaskListener::_Teardown() {
   // Exchange makes only one caller destroy a given view. Destroy runs with an empty callback, and
   // an InvalidStateException from it is ignored before the pending work is cancelled.
   Ref<Zun::View::ListViewStub> view = _listView.Exchange(nullptr);
   if (view) {
      try {
         Ref<Kelvo::System::ScheduledItem> item;
         view->Destroy([](Kelvo::System::ScheduledItem*, Kelvo::Exception*, Ovrel::Any*) {}, item);
      } catch (const Kelvo::InvalidStateException&) {
      }
   }
   CancelPendingWork();
}

void ZeltaTaskListener::GetFilterSpec(Ref<FilterSpec>& spec, bool& partialUpdates) {
   // The old view goes first, so a listener holds at most one view. The new view starts empty and
   // is stored before the tasks are queued, so the queued changes find it.
   _Teardown();
   // The service is held weakly; if it is gone, the stubs are made with a null adapter.
   Ref<PyCppOvrel::PropertyCollectorService> service = GetService().Promote();
   Ref<Ovrel::StubAdapter> adapter = service ? service->GetStubAdapter() : nullptr;
   Ref<Zun::View::ViewManager> viewManager = CreateStubAs<Zun::View::ViewManager>(
      Ovrel::GetMoType<Zun::View::ViewManager>(), _viewManager.get(), adapter.get());
   Ref<Ovrel::DataArray<Ovrel::MoRef>> none(new Ovrel::DataArray<Ovrel::MoRef>());
   Ref<Ovrel::MoRef> viewRef;
   viewManager->CreateListView(none.get(), viewRef);
   Ref<Zun::View::ListViewStub> view = CreateStubAs<Zun::View::ListViewStub>(
      Ovrel::GetMoType<Zun::View::ListView>(), viewRef.get(), adapter.get());
   _listView.Store(view);

   spec = BuildTaskViewFilterSpec(viewRef.get());
   partialUpdates = false;
   QueueViewAdditions(ZeltaTaskManager::GetTaskRefs());
}

void ZeltaTaskListener::OnObjectUpdate(const ObjectUpdate& update) {
   // A null object yields an empty id, which is looked up like any other.
   const std::string id = update.obj ? update.obj->GetId() : std::string();
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(id);
   if (!proxy) {
      Log(ZeltaTaskManager::GetLogger(), kLogWarning, "Ignored change for task '%1': Not found!", id);
      return;
   }
   if (update.kind == PC::ObjectUpdate::Kind::leave) {
      // Internal tasks are removed at once, which also tells their listeners. Public ones stay
      // readable until the reaper takes them.
      if (proxy->IsInternal()) {
         ZeltaTaskManager::RemoveTask(proxy->_GetRef());
      } else {
         // No change comes any more: waiters end now; readers keep the
         // task until its stay is over.
         proxy->MarkRemoved();
         QueueForReaper(proxy->_GetRef());
      }
      return;
   }
   bool finished = false;
   if (update.changeSet) {
      // Only an add or assign of "info" that carries a value is applied; other ops and properties
      // are logged and skipped. A value of another type throws, leaving later changes in the set
      // unapplied.
      for (size_t i = 0; i < update.changeSet->GetCollectionLength(); ++i) {
         PC::PropertyChange* change = update.changeSet->Get(i);
         const int op = static_cast<int>(change->op);
         if (change->op != PC::PropertyChange::Op::add && change->op != PC::PropertyChange::Op::assign) {
            Log(ZeltaTaskManager::GetLogger(), kLogVerbose, "Ignored Op '%1'", op);
            continue;
         }
         if (change->name != kInfoProperty) {
            Log(ZeltaTaskManager::GetLogger(), kLogWarning, "Ignored property '%1' change for task '%2'",
                change->name, id);
            continue;
         }
         if (!change->val) {
            Log(ZeltaTaskManager::GetLogger(), kLogWarning, "Ignored property '%1' change without a value for task '%2'",
                change->name, id);
            continue;
         }
         auto* info = dynamic_cast<Zun::TaskInfo*>(change->val.get());
         if (!info) {
            Kelvo::ThrowTypeMismatchException(Ovrel::GetDoType<Zun::TaskInfo>()->GetName(),
                                              change->val->_GetType()->GetName());
         }
         proxy->UpdateInfo(info);
         // Once a change reports a state above 1, later changes in the same set cannot clear the
         // flag.
         if (!finished) finished = static_cast<int>(info->state) > 1;
      }
   }
   // The finished task is queued to leave the view.
   if (finished) QueueViewRemoval(proxy->_GetRef());
}

void ZeltaTaskListener::OnUpdatesDone() { ScheduleAfterUpdates(); }

void ZeltaTaskListener::_ModifyTaskListView(const TaskRefs& add, const TaskRefs& remove) {
   Ref<Zun::View::ListViewStub> view = _listView.Load();
   // Without a view (before GetFilterSpec or after teardown), the changes are dropped.
   if (!view) return;
   // The callback holds a reference, so the listener outlives the pending Modify. add and remove
   // are captured by value, so the callback sees the lists that were sent. An
   // InvalidStateException from Modify is swallowed, as in teardown.
   Ref<ZeltaTaskListener> self(this);
   Ref<Kelvo::System::ScheduledItem> item;
   try {
      view->Modify(ToArray(add).get(), ToArray(remove).get(),
                   [self, add, remove](Kelvo::System::ScheduledItem*, Kelvo::Exception* error, Ovrel::Any* result) {
                      self->_OnTaskListViewModified(add, remove, error, result);
                   },
                   item);
   } catch (const Kelvo::InvalidStateException&) {
   }
}

namespace ZeltaTaskManager {

// Delay zero: the set-up runs on the pool as soon as it can, off the registering thread.
void ScheduleInitTaskListener() { ZeltaTaskScheduling::ScheduleOnPool(_InitTaskListener, 0); }

void _InitTaskListener() {
   Ref<ZeltaTaskListener> listener;
   try {
      Ref<PyCppOvrel::SoapConnection> connection =
         PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zelta::ostraNamespaceId);
      Ref<Zun::ServiceContent> content = connection->GetServiceInstanceContent();
      // A missing view manager throws into the retry path below.
      if (!content || !content->viewManager) throw Kelvo::NotFoundException("The manager names no view manager");
      listener = new ZeltaTaskListener(content->viewManager.get());
      // Published before it registers, so that a task registered while the
      // view is being made reaches it.
      GlobalListener().Store(listener);
      connection->GetPropertyCollectorService()->Register(listener.get());
      Log(GetLogger(), kLogInfo, "Initialized task listener %1", listener->ToString());
   } catch (const Kelvo::InvalidStateException&) {
      // An InvalidStateException stops set-up without a retry. In both failure paths, the
      // published listener is cleared only if it is still this one, so a listener published
      // meanwhile by a test is kept.
      if (listener) GlobalListener().CompareExchange(listener.get(), nullptr);
      Log(GetLogger(), kLogWarning, "Stopped task listener initialization.");
   } catch (const Kelvo::Exception& e) {
      if (listener) GlobalListener().CompareExchange(listener.get(), nullptr);
      // Any other Kelvo exception schedules another attempt kInitRetryUs later, and that attempt
      // may reschedule in turn.
      ZeltaTaskScheduling::ScheduleOnPool(_InitTaskListener, kInitRetryUs);
      Log(GetLogger(), kLogWarning, "Failed to initialize task listener, retrying ...\n%1", e);
   }
}

void UninitTaskListener() {
   // Exchange makes a second Uninit find null and return.
   Ref<ZeltaTaskListener> listener = GlobalListener().Exchange(nullptr);
   if (!listener) return;
   // If the service is already gone, there is nothing to unregister from.
   Ref<PyCppOvrel::PropertyCollectorService> service = listener->GetService().Promote();
   if (service) service->Unregister(listener.get());
}

void OnTaskRegistered(Ovrel::MoRef* task) {
   Ref<ZeltaTaskListener> listener = GlobalListener().Load();
   // Without a view, the task is not queued; GetFilterSpec queues every registered task when it
   // makes the view.
   if (listener && listener->HasView()) listener->QueueViewAdditions({Ref<Ovrel::MoRef>(task)});
}

Ref<ZeltaTaskListener> GetTaskListener() { return GlobalListener().Load(); }

void PublishTaskListenerForTest(ZeltaTaskListener* listener) { GlobalListener().Store(Ref<ZeltaTaskListener>(listener)); }

namespace {
// The comma expression calls SetRegistrationFollower during static initialisation; the bool only
// gives the call a place to run.
[[maybe_unused]] const bool kFollowsRegistry = (SetRegistrationFollower({ScheduleInitTaskListener, OnTaskRegistered}), true);
}  // namespace

}  // namespace ZeltaTaskManager
