/*
 * Native members of the debug-system object. The mob start, stop and status members go through the
 * current hooks. GetEntity lists the references of the managed objects that PyCppOvrel reports for
 * the calling session.
 */
#include "ZeltaDebugSystemImpl.h"

#include "DbgSvcHooks.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Faults.h"
#include "PyCppOvrel/MoManager.h"

using Kelvo::Ref;

void ZeltaDebugSystemImpl::GetEntity(Ref<Ovrel::DataArray<Ovrel::MoRef>>& result) {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   std::vector<Ref<Ovrel::ManagedObject>> objects;
   // Without a current activation, the lookup is made with a null session.
   PyCppOvrel::MoManager::GetObjects(activation ? activation->GetSession() : nullptr, objects);
   Ref<Ovrel::DataArray<Ovrel::MoRef>> refs(new Ovrel::DataArray<Ovrel::MoRef>());
   refs->Reserve(objects.size());
   for (const auto& object : objects) refs->Append(object->_GetRef());
   result = refs;
}

// Forced, unlike the non-forced start that the plug-in's _Start requests.
void ZeltaDebugSystemImpl::ZeltaStartMobService() { ZeltaDbg::GetDbgSvcHooks().startMob(true); }

void ZeltaDebugSystemImpl::ZeltaStopMobService() { ZeltaDbg::GetDbgSvcHooks().stopMob(); }

std::string ZeltaDebugSystemImpl::ZeltaQueryPythonVersion() {
   Ref<Ovrel::Fault::NotImplemented> fault(new Ovrel::Fault::NotImplemented());
   fault->msg = "ZeltaQueryPythonVersion is answered by the Python object";
   fault->Throw();
}

std::string ZeltaDebugSystemImpl::ZeltaQueryMobStatus() {
   return ZeltaDbg::GetDbgSvcHooks().isMobStarted() ? "started" : "stopped";
}
