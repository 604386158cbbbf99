// The native part of the Python program's "zeltaDebugSystem": "entity" and
// the managed-object browser's start, stop and status. The binding sends
// those members of the Python object here; the object itself is not
// registered in the adapter server.
#pragma once

#include <string>

#include "Ovrel/ManagedObject.h"
#include "Zelta/Types.h"

class ZeltaDebugSystemImpl : public Zelta::ZeltaDebugSystem, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kMoId = "zeltaDebugSystem";
   // The members answered here, in the order they are registered.
   static constexpr const char* kOverriddenMembers[] = {"entity", "ZeltaStartMobService", "ZeltaStopMobService",
                                                         "ZeltaQueryMobStatus"};

   explicit ZeltaDebugSystemImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}

   // The references of the binding's objects the calling session may see.
   void GetEntity(Kelvo::Ref<Ovrel::DataArray<Ovrel::MoRef>>& result) override;
   // Starts the browser even when its configuration disables it.
   void ZeltaStartMobService() override;
   void ZeltaStopMobService() override;
   // Answered by the Python object.
   std::string ZeltaQueryPythonVersion() override;
   // "started" or "stopped".
   std::string ZeltaQueryMobStatus() override;
};
