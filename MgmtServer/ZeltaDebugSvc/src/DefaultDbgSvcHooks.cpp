/*
 * Builds the hooks used when none are set: each one forwards to IoTracker::Init or to the
 * ZeltaMobServer instance, which is fetched again through GetInstance on every call.
 */
#include "DbgSvcHooks.h"

#include "ZeltaMgmt/IoTracker.h"
#include "ZeltaMobServer.h"

namespace ZeltaDbg {

DbgSvcHooks DefaultDbgSvcHooks() {
   DbgSvcHooks hooks;
   hooks.initIoTracker = [](const Kelvo::Service::ConfigSection* section) { IoTracker::Init(section); };
   hooks.startMob = [](bool force) { ZeltaMobServer::GetInstance()->Start(force); };
   hooks.stopMob = [] { ZeltaMobServer::GetInstance()->Stop(); };
   hooks.isMobStarted = [] { return ZeltaMobServer::GetInstance()->IsStarted(); };
   return hooks;
}

}  // namespace ZeltaDbg
