// The message-catalog manager: one catalog descriptor per file found under
// the catalog directory, one subdirectory per locale; read anew on every call.
#pragma once

#include <string>

#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class MessageCatalogManager : public Pelun::MessageCatalogManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "zeltajolmer-message-catalog-manager";
   static constexpr const char* kCatalogDirectory = "/usr/lib/halvex-qrd/zelta-health/pyMoZelta/zeltajolmer/catalogs";

   // Creates, publishes and registers the manager.
   static void Init();

   // Tests only: lists another directory (empty: the default again).
   static void SetCatalogDirectoryForTest(const std::string& path);
   static std::string GetCatalogDirectory();

   MessageCatalogManager();

   // A file-system failure (directory missing or unreadable) propagates.
   void QueryCatalog(Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>>& result) override;

protected:
   ~MessageCatalogManager() override = default;
};

}  // namespace ZeltaJolmer
