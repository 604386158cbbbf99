/*
 * Lets a library of the process follow a manager task. A listener is attached to the task's local
 * object, and the task is registered as internal when it is not yet known. WaitForTask blocks on a
 * completion waiter attached that way until the task's result arrives, then detaches it.
 */
#include "ZeltaTaskSvcLib/TaskSvcLib.h"

#include "Kelvo/Exception.h"
#include "TaskCompletionWaiter.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

using Kelvo::Ref;

namespace ZeltaTaskSvcLib {

void RegisterChangeListener(Ovrel::MoRef* task, TaskChangeListener* listener) {
   // a task registered already keeps its object: another listener is no
   // duplicated registration
   Ref<ZeltaTaskProxy> proxy = task ? ZeltaTaskManager::FindTask(task->GetId()) : nullptr;
   // A null task reaches RegisterInternalTask, which throws InvalidArgumentException.
   if (!proxy) proxy = ZeltaTaskManager::RegisterInternalTask(task);
   proxy->AddChangeListener(listener);
}

void UnregisterChangeListener(Ovrel::MoRef* task, TaskChangeListener* listener) {
   if (!task) return;
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(task->GetId());
   if (proxy) proxy->RemoveChangeListener(listener);
}

void WaitForTask(Ovrel::MoRef* task, Ref<Zun::TaskInfo>& out) {
   if (!task) throw Kelvo::InvalidArgumentException("No task to wait for");
   Ref<TaskCompletionWaiter> waiter(new TaskCompletionWaiter(task));
   RegisterChangeListener(task, waiter.get());
   struct Unregister {
      Ovrel::MoRef* task;
      TaskCompletionWaiter* waiter;
      // Runs whether WaitForResult returns or throws; errors from detaching are swallowed so that
      // none escapes a destructor.
      ~Unregister() {
         try {
            UnregisterChangeListener(task, waiter);
         } catch (...) {
         }
      }
   } unregister{task, waiter.get()};
   waiter->WaitForResult(out);
}

}  // namespace ZeltaTaskSvcLib
