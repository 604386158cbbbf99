/*
 * Keeps one process-wide set of hooks behind a mutex. GetDbgSvcHooks returns a copy of the set.
 * SetDbgSvcHooks first fills any of initIoTracker, startMob, stopMob or isMobStarted that the
 * caller left empty from the defaults, then replaces the set.
 */
#include "DbgSvcHooks.h"

#include <mutex>

namespace ZeltaDbg {

namespace {

std::mutex gMutex;

DbgSvcHooks& Hooks() {
   static DbgSvcHooks* hooks = new DbgSvcHooks(DefaultDbgSvcHooks());
   return *hooks;
}

}  // namespace

DbgSvcHooks GetDbgSvcHooks() {
   std::lock_guard<std::mutex> g(gMutex);
   return Hooks();
}

void SetDbgSvcHooks(DbgSvcHooks hooks) {
   DbgSvcHooks defaults = DefaultDbgSvcHooks();
   if (!hooks.initIoTracker) hooks.initIoTracker = defaults.initIoTracker;
   if (!hooks.startMob) hooks.startMob = defaults.startMob;
   if (!hooks.stopMob) hooks.stopMob = defaults.stopMob;
   if (!hooks.isMobStarted) hooks.isMobStarted = defaults.isMobStarted;
   std::lock_guard<std::mutex> g(gMutex);
   Hooks() = std::move(hooks);
}

}  // namespace ZeltaDbg
