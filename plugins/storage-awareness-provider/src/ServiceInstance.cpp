/*
 * Serves the provider's service instance. Init creates, publishes and registers it, then asks the
 * process's RegisterHelper to register the provider, which schedules an attempt on the thread
 * pool. Each query answers a reference built from a manager interface's type and that manager's
 * id, without looking the manager up.
 */
#include "ServiceInstance.h"

#include "MessageCatalogManager.h"
#include "NotificationManager.h"
#include "Ovrel/Faults.h"
#include "PersistenceManager.h"
#include "PolicyManager.h"
#include "ProviderManager.h"
#include "ProviderObjects.h"
#include "RegisterHelper.h"

namespace ZeltaJolmer {
namespace {

ObjectSlot<ServiceInstance> gServiceInstance;

// Built from the interface type and the id alone; the object behind it is whatever is registered
// under that id.
template <class Interface>
Kelvo::Ref<Ovrel::MoRef> ManagerRef(const char* id) {
   return Ovrel::MakeMoRef(Ovrel::GetMoType<Interface>(), id);
}

}  // namespace

void ServiceInstance::Init() {
   CreatePublishRegister(gServiceInstance);
   RegisterHelper::GetInstance()->RegisterProvider();
}

ServiceInstance::ServiceInstance() : Ovrel::ManagedObjectImpl(kId) {}

void ServiceInstance::QueryPolicyManager(Kelvo::Ref<Ovrel::MoRef>& result) {
   result = ManagerRef<Pelun::PolicyManager>(PolicyManager::kId);
}

void ServiceInstance::QuerySessionManager(Kelvo::Ref<Ovrel::MoRef>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

void ServiceInstance::QueryNotificationManager(Kelvo::Ref<Ovrel::MoRef>& result) {
   result = ManagerRef<Pelun::NotificationManager>(NotificationManager::kId);
}

// Replication answers a NotSupported fault carrying a fault object, while the session manager
// answers NotImplemented.
void ServiceInstance::QueryReplicationManager(Kelvo::Ref<Ovrel::MoRef>&) {
   Kelvo::Ref<Ovrel::Fault::NotSupported> fault(new Ovrel::Fault::NotSupported());
   throw Ovrel::Fault::NotSupported::Exception(fault.get());
}

void ServiceInstance::QueryMessageCatalogManager(Kelvo::Ref<Ovrel::MoRef>& result) {
   result = ManagerRef<Pelun::MessageCatalogManager>(MessageCatalogManager::kId);
}

void ServiceInstance::QueryPersistenceManager(Kelvo::Ref<Ovrel::MoRef>& result) {
   result = ManagerRef<Pelun::PersistenceManager>(PersistenceManager::kId);
}

void ServiceInstance::QueryProviderManager(Kelvo::Ref<Ovrel::MoRef>& result) {
   result = ManagerRef<Pelun::ProviderManager>(ProviderManager::kId);
}

}  // namespace ZeltaJolmer
