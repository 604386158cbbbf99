// What the debug service uses of the I/O tracker and of the managed-object
// browser, reached through replaceable functions so that tests can watch
// the calls. The defaults call IoTracker::Init and the browser server's
// singleton.
#pragma once

#include <functional>

#include "Kelvo/Service/Config.h"

namespace ZeltaDbg {

struct DbgSvcHooks {
   std::function<void(const Kelvo::Service::ConfigSection* pluginSection)> initIoTracker;
   std::function<void(bool force)> startMob;
   std::function<void()> stopMob;
   std::function<bool()> isMobStarted;
};

// The defaults.
DbgSvcHooks DefaultDbgSvcHooks();

// The hooks in use; SetDbgSvcHooks replaces them (tests), and an empty
// function in it falls back to the default.
DbgSvcHooks GetDbgSvcHooks();
void SetDbgSvcHooks(DbgSvcHooks hooks);

}  // namespace ZeltaDbg
