#include "MessageCatalogManager.h"

#include <mutex>

#include "HealthServiceUrls.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/StringUtil.h"
#include "Kelvo/System/SystemFactory.h"
#include "Kelvo/System/Time.h"
#include "ProviderObjects.h"

namespace ZeltaJolmer {
namespace {

ObjectSlot<MessageCatalogManager> gMessageCatalogManager;

std::mutex gDirectoryMutex;
std::string gDirectoryForTest;

constexpr const char* kModuleName = "com.halvex.zelta.mgmt";
constexpr const char* kCatalogVersion = "6.6";

// The same for every catalog, whatever the files' times on disk.
Kelvo::System::DateTime LastModified() { return Kelvo::System::DateTime(2015, 3, 18, 15, 50, 50.0, 0); }

Kelvo::Ref<Pelun::Data::Catalog::MessageCatalog> BuildCatalog(const std::string& locale, const Kelvo::System::DirectoryEntry& file) {
   // The entry's own name: base name, '.' and extension when it has a dot,
   // and the name as it is otherwise (not with a '.' it does not have).
   const std::string& fileName = file.name;
   Kelvo::Ref<Pelun::Data::Catalog::MessageCatalog> catalog(new Pelun::Data::Catalog::MessageCatalog());
   catalog->catalogName = Kelvo::StringUtil::ToUpper(file.baseName);
   catalog->catalogUri = Kelvo::Service::FormatMessage(kCatalogUrlFormat, {locale, fileName});
   catalog->lastModified = LastModified();
   catalog->locale = locale;
   catalog->moduleName = kModuleName;
   catalog->catalogVersion = kCatalogVersion;
   return catalog;
}

// Through the framework's file object; a directory that cannot be listed
// raises Kelvo::SystemException.
std::vector<Kelvo::System::DirectoryEntry> ListDirectory(const std::string& path) {
   return Kelvo::System::GetSystemFactory().CreateFile(path)->ListDirectory();
}

}  // namespace

void MessageCatalogManager::Init() { CreatePublishRegister(gMessageCatalogManager); }

void MessageCatalogManager::SetCatalogDirectoryForTest(const std::string& path) {
   std::lock_guard<std::mutex> lock(gDirectoryMutex);
   gDirectoryForTest = path;
}

std::string MessageCatalogManager::GetCatalogDirectory() {
   std::lock_guard<std::mutex> lock(gDirectoryMutex);
   return gDirectoryForTest.empty() ? std::string(kCatalogDirectory) : gDirectoryForTest;
}

MessageCatalogManager::MessageCatalogManager() : Ovrel::ManagedObjectImpl(kId) {}

void MessageCatalogManager::QueryCatalog(Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>>& result) {
   const std::string directory = GetCatalogDirectory();
   std::vector<Kelvo::System::DirectoryEntry> locales = ListDirectory(directory);
   Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>> catalogs(
      new Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>());
   for (const Kelvo::System::DirectoryEntry& locale : locales) {
      if (!locale.isDirectory) continue;
      for (const Kelvo::System::DirectoryEntry& file : ListDirectory(directory + "/" + locale.name))
         catalogs->Append(BuildCatalog(locale.name, file).get());
   }
   result = catalogs;
}

}  // namespace ZeltaJolmer
