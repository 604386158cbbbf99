// The provider's service instance: where a client starts; it answers the
// references of the provider's managers.
#pragma once

#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class ServiceInstance : public Pelun::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "ServiceInstance";

   // Creates, publishes and registers the service instance, then asks the
   // registration helper for the provider's registration.
   static void Init();

   ServiceInstance();

   // Each reference is built anew from the manager's fixed id; the manager
   // itself is not looked up.
   void QueryPolicyManager(Kelvo::Ref<Ovrel::MoRef>& result) override;
   void QuerySessionManager(Kelvo::Ref<Ovrel::MoRef>& result) override;  // not implemented
   void QueryNotificationManager(Kelvo::Ref<Ovrel::MoRef>& result) override;
   void QueryReplicationManager(Kelvo::Ref<Ovrel::MoRef>& result) override;  // not supported
   void QueryMessageCatalogManager(Kelvo::Ref<Ovrel::MoRef>& result) override;
   void QueryPersistenceManager(Kelvo::Ref<Ovrel::MoRef>& result) override;
   void QueryProviderManager(Kelvo::Ref<Ovrel::MoRef>& result) override;

protected:
   ~ServiceInstance() override = default;
};

}  // namespace ZeltaJolmer
