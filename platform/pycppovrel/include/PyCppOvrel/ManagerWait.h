// Waits on the manager by calls that hold a place of a work queue whose jobs
// run beside each other in any order (the adapter server's calls).
//
// Inside a ManagerWaitsLeavePlace scope on the thread, a ManagerWait is a
// Kelvo::System::BlockingWait of one round trip: the call gives its queue
// place up while the manager answers, and the pool keeps its minThreads
// workers for other work. At most the descriptor budget's shortWaits calls
// wait so at once; one more is refused at once with
// Kelvo::System::WaitRefusedException (the caller may try again later). Calls
// waiting for tasks have places of their own and take none of these. Outside
// such a scope a ManagerWait does nothing: a queue that runs its jobs one at
// a time keeps its order.
#pragma once

#include <optional>

#include "Kelvo/System/ThreadPool.h"

namespace PyCppOvrel {

class ManagerWaitsLeavePlace {
public:
   ManagerWaitsLeavePlace();
   ~ManagerWaitsLeavePlace();
   ManagerWaitsLeavePlace(const ManagerWaitsLeavePlace&) = delete;
   ManagerWaitsLeavePlace& operator=(const ManagerWaitsLeavePlace&) = delete;
};

class ManagerWait {
public:
   ManagerWait();
   ManagerWait(const ManagerWait&) = delete;
   ManagerWait& operator=(const ManagerWait&) = delete;

private:
   std::optional<Kelvo::System::BlockingWait> _wait;
};

}  // namespace PyCppOvrel
