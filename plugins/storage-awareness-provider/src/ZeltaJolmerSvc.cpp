#include "ZeltaJolmerSvc.h"

#include "Ovrel/Type.h"

#include "MessageCatalogManager.h"
#include "NotificationManager.h"
#include "PersistenceManager.h"
#include "PolicyManager.h"
#include "ProviderManager.h"
#include "ProviderObjects.h"
#include "RegisterHelper.h"
#include "ServiceInstance.h"
#include "ZeltaJolmerDsListener.h"

#ifndef ZELTA_PRODUCT_VERSION
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif

namespace ZeltaJolmer {

ZeltaJolmerSvc::ZeltaJolmerSvc() : SvcPlugin(kPluginName, ZELTA_PRODUCT_VERSION) {}

void ZeltaJolmerSvc::_Init() {
   // The type libraries loaded with the plug-in (storage awareness, storage
   // monitoring, storage policy) register their types before they are used.
   Ovrel::InitializeStaticTypes();
   RegisterHelper::GetInstance()->Start();
   // The order matters: the notification manager is registered before the
   // listener can look it up, the listener creates the container registry's
   // lock before the policy manager reads the registry, and the service
   // instance's first registration attempt runs after all of them.
   ProviderManager::Init();
   MessageCatalogManager::Init();
   PersistenceManager::Init(_logger.get());
   NotificationManager::Init(_logger.get());
   ServiceInstance::Init();
   ZeltaJolmerDsListener::Init(_logger.get());
   PolicyManager::Init(_logger.get());
}

bool ZeltaJolmerSvc::_Stop(int64_t) {
   RegisterHelper::GetInstance()->Stop();
   return true;
}

}  // namespace ZeltaJolmer

ZELTA_PLUGIN_ENTRY(ZeltaJolmerSvc, ZeltaJolmer::ZeltaJolmerSvc)
