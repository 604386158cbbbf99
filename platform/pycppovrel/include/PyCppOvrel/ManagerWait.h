// Waits on the manager by calls that hold a place of a work queue whose jobs
// run beside each other in any order (the adapter server's calls).
//
// Inside a ManagerWaitsLeavePlace scope on the thread, a ManagerWait is a
// Kelvo::System::BlockingWait that may be refused: the call gives its
// queue place up while the manager answers, and the pool keeps its
// minThreads workers for other work. So such waits take at most
// maxThreads - minThreads pool workers, then at most
// Kelvo::System::MaxWaitsOutsideThePool() threads outside them; one more is
// refused at once with Kelvo::System::WaitRefusedException (the caller may
// try again later). Outside such a scope a ManagerWait does nothing: a queue
// that runs its jobs one at a time keeps its order.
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
