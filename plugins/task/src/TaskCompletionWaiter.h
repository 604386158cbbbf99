// A change listener that wakes its waiter when the task ends (state success
// or error), goes away, or the task service stops, or when the client of the
// call that waits hangs up (its connection closed, or it shut its sending
// side): nobody would read the answer, so the wait gives its thread and its
// connection back at once.
#pragma once

#include <condition_variable>
#include <mutex>

#include "Kelvo/Object.h"
#include "Ovrel/MoRef.h"
#include "Zun/Types.h"
#include "ZeltaTaskSvcLib/TaskSvcLib.h"

class TaskCompletionWaiter : public ZeltaTaskSvcLib::TaskChangeListener, public Kelvo::ObjectImpl {
public:
   explicit TaskCompletionWaiter(Ovrel::MoRef* task);

   void OnTaskChange(Zun::TaskInfo* info, bool removed) override;
   // Blocks until the task ended, went away or the service stopped, or the
   // caller's client hung up. Puts the final information into out; throws the
   // managed-object-not-found fault for a task that went away,
   // Kelvo::InvalidStateException once stopped or once the client hung up.
   // The caller is the call served on this thread (its activation's
   // connection, else the thread's current one; none: no such end). A pool
   // worker waits as a task-long BlockingWait in the caller's user's name,
   // refused (Kelvo::System::WaitRefusedException) when too many calls, or
   // too many of that user's, wait for tasks already.
   void WaitForResult(Kelvo::Ref<Zun::TaskInfo>& out);

   // Wakes every waiter now and makes later waits end at once (the task
   // service stopped; no further change will come).
   static void StopAll();
   // Lets waits block again (tests that start the service anew).
   static void RestartForTest();
   // Waiters inside WaitForResult now.
   static size_t GetWaitingCount();

   std::string ToString() const override { return "TaskCompletionWaiter '" + _task->GetId() + "'"; }

protected:
   ~TaskCompletionWaiter() override;

private:
   void Wake();
   void OnClientGone();

   std::mutex _mutex;
   std::condition_variable _condition;
   Kelvo::Ref<Ovrel::MoRef> _task;
   Kelvo::Ref<Zun::TaskInfo> _result;  // guarded by _mutex
   bool _removed = false;              // guarded by _mutex
   bool _clientGone = false;           // guarded by _mutex
};
