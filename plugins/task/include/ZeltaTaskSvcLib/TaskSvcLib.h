// The task service's interface for other libraries of the process: follow a
// manager task through the task service (change listeners) or wait for it.
// A task followed this way is registered as an internal task of the service.
#pragma once

#include "Kelvo/Object.h"
#include "Ovrel/MoRef.h"
#include "Zun/Types.h"

#define ZELTA_TASKSVC_EXPORT __attribute__((visibility("default")))

namespace ZeltaTaskSvcLib {

// Told of every change of a followed task's information (info may be null)
// and of the task's removal (removed true). Called outside the service's
// locks, from the service's threads or, when added, from the caller's.
class ZELTA_TASKSVC_EXPORT TaskChangeListener : public virtual Kelvo::Object {
public:
   virtual void OnTaskChange(Zun::TaskInfo* info, bool removed) = 0;

protected:
   ~TaskChangeListener() override = default;
};

// Registers the task (as internal unless already registered) and adds the
// listener, which is told at once when information is cached or the task is
// gone already.
ZELTA_TASKSVC_EXPORT void RegisterChangeListener(Ovrel::MoRef* task, TaskChangeListener* listener);
// Removes the listener; nothing happens for a task that is not registered.
ZELTA_TASKSVC_EXPORT void UnregisterChangeListener(Ovrel::MoRef* task, TaskChangeListener* listener);
// Blocks until the task ends and hands out its final information (state
// success or error). Throws the managed-object-not-found fault when the task
// goes away before it ended, and Kelvo::InvalidStateException when the task
// service stops meanwhile.
ZELTA_TASKSVC_EXPORT void WaitForTask(Ovrel::MoRef* task, Kelvo::Ref<Zun::TaskInfo>& out);

}  // namespace ZeltaTaskSvcLib
