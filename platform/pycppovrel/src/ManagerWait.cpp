/*
 * A thread-local count of open ManagerWaitsLeavePlace scopes; a ManagerWait marks a round-trip
 * wait only inside such a scope.
 */
#include "PyCppOvrel/ManagerWait.h"

namespace PyCppOvrel {

namespace {
thread_local int tLeavePlaceScopes = 0;
}

ManagerWaitsLeavePlace::ManagerWaitsLeavePlace() { ++tLeavePlaceScopes; }

ManagerWaitsLeavePlace::~ManagerWaitsLeavePlace() { --tLeavePlaceScopes; }

ManagerWait::ManagerWait() {
   if (tLeavePlaceScopes > 0) _wait.emplace(Kelvo::System::WaitLength::kRoundTrip);
}

}  // namespace PyCppOvrel
