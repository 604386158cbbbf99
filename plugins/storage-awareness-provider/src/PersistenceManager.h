// The persistence manager: the storage containers this provider offers,
// one per storage-cluster datastore of the manager, asked anew on every call.
#pragma once

#include "Kelvo/Service/Logger.h"
#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class PersistenceManager : public Pelun::PersistenceManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "zeltajolmer-persistence-manager";

   // Creates and publishes the manager, keeps the first logger given and
   // registers the manager.
   static void Init(Kelvo::Service::Logger* logger);

   PersistenceManager();

   // Containers of the datastores whose URL gives a container id, all of
   // them or those named by containerId (when it names any).
   void QueryStorageContainer(Ovrel::Array<std::string>* containerId,
                              Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Persistence::StorageContainer>>& result) override;

protected:
   ~PersistenceManager() override = default;
};

}  // namespace ZeltaJolmer
