/*
 * Plug-in that, on init, hands the config view to the IoTracker hook and registers the option
 * manager with the adapter server. It also registers the native ZeltaDebugSystemImpl as the
 * override of the listed members of the Python debug-system object. Start asks the mob hook to
 * start without force. Stop stops the mob and unregisters only the option manager, leaving the
 * overrides in place.
 */
#include "ZeltaDbgSvc.h"

#include "DbgSvcHooks.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/MoRef.h"
#include "PyCppOvrel/PyMoManager.h"

#ifndef ZELTA_PRODUCT_VERSION
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::Log;

ZeltaDbgSvc::ZeltaDbgSvc() : SvcPlugin("ZeltaDbgSvc", ZELTA_PRODUCT_VERSION) {}

ZeltaDbgSvc::~ZeltaDbgSvc() {
   _optionManager = nullptr;
   _debugSystem = nullptr;
}

void ZeltaDbgSvc::_Init() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Service::ConfigSection> view;
   // This fails before any hook runs or any object is registered.
   if (!app || !app->GetConfigSection(kConfigView, view)) {
      Log(_logger, kLogError, "Failed to get config view!");
      throw Kelvo::NotInitializedException("Not initialized");
   }
   ZeltaDbg::DbgSvcHooks hooks = ZeltaDbg::GetDbgSvcHooks();
   hooks.initIoTracker(view.get());

   _optionManager = new OptionManagerImpl(OptionManagerImpl::kMoId, _logger);
   Ovrel::GetAdapterServer()->RegisterObject(_optionManager.get());
   // Cleared so that each init logs the registration anew.
   _registrationLogged = false;
   _LogRegisteredOnceTyped();

   _debugSystem = new ZeltaDebugSystemImpl(ZeltaDebugSystemImpl::kMoId);
   for (const char* member : ZeltaDebugSystemImpl::kOverriddenMembers)
      PyCppOvrel::PyMoManager::Instance()->RegisterOverride(_debugSystem.get(), member);
}

void ZeltaDbgSvc::_Start() {
   _LogRegisteredOnceTyped();
   ZeltaDbg::GetDbgSvcHooks().startMob(false);
}

void ZeltaDbgSvc::_LogRegisteredOnceTyped() {
   if (_registrationLogged || !_optionManager) return;
   Ovrel::MoRef* ref = _optionManager->_GetRef();
   // The reference may carry no type name yet; the line is then left for _Start to log.
   if (ref->GetTypeName().empty()) return;
   Log(_logger, kLogVerbose, "Registered %1", *ref);
   _registrationLogged = true;
}

bool ZeltaDbgSvc::_Stop(int64_t /*timeoutUs*/) {
   ZeltaDbg::GetDbgSvcHooks().stopMob();
   if (_optionManager) Ovrel::GetAdapterServer()->UnregisterObject(_optionManager.get());
   return true;
}

ZELTA_PLUGIN_ENTRY(ZeltaDbgSvc, ZeltaDbgSvc)
