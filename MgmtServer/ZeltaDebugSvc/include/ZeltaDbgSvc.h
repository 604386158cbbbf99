// The built-in debug service plug-in "ZeltaDbgSvc": the log-level option
// manager "zeltaOptionManager" (registered from init to stop), the native
// members of the Python program's "zeltaDebugSystem", the I/O tracker's
// threshold at init and the managed-object browser at start and stop.
#pragma once

#include <cstdint>

#include "OptionManagerImpl.h"
#include "ZeltaDebugSystemImpl.h"
#include "ZeltaMgmt/SvcPlugin.h"

class ZeltaDbgSvc : public ZeltaMgmt::SvcPlugin {
public:
   static constexpr const char* kConfigView = "plugins/ZeltaDbgSvc";

   ZeltaDbgSvc();
   ~ZeltaDbgSvc() override;

   const Kelvo::Ref<OptionManagerImpl>& GetOptionManager() const { return _optionManager; }
   const Kelvo::Ref<ZeltaDebugSystemImpl>& GetDebugSystem() const { return _debugSystem; }

protected:
   void _Init() override;
   void _Start() override;
   bool _Stop(int64_t timeoutUs) override;

private:
   // Logs the option manager's registration once its reference is typed:
   // the daemon registers the types after every plug-in's init.
   void _LogRegisteredOnceTyped();

   Kelvo::Ref<OptionManagerImpl> _optionManager;
   bool _registrationLogged = false;
   Kelvo::Ref<ZeltaDebugSystemImpl> _debugSystem;
};
