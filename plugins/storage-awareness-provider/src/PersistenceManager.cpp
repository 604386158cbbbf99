/*
 * Answers container queries by reading the manager's storage-cluster datastore rows afresh on each
 * call. Each row whose URL yields a container id becomes a StorageContainer with name, id, and a
 * namespace taken from the datastore type. Rows with an unusable URL are logged and skipped, and
 * the optional id list filters the rest.
 */
#include "PersistenceManager.h"

#include <unordered_set>

#include "DatastoreUrl.h"
#include "Ovrel/Narrow.h"
#include "ProviderObjects.h"
#include "ZeltaDatastores.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Pelun::Data::Persistence::StorageContainer;

namespace {

ObjectSlot<PersistenceManager> gPersistenceManager;
KeptLogger gLogger;

// The order fixes the row columns read below: 0 is the name, 1 the URL and 2 the type.
const std::vector<std::string> kProperties = {"name", "summary/url", "summary/type"};
const std::vector<std::string> kTypes = {"zelta", "zeltaD"};

// The container namespace of a datastore type; unset for other types.
Kelvo::Optional<std::string> NamespaceOf(const std::string& type) {
   if (type == "zelta") return Kelvo::Optional<std::string>("ZELTA");
   if (type == "zeltaD") return Kelvo::Optional<std::string>("ZELTADirect");
   return {};
}

// A string value; a value of another type throws Kelvo::TypeMismatchException.
std::string StringValue(const Ref<Ovrel::Any>& value) {
   Ovrel::Primitive<std::string>* text = Ovrel::NarrowToPrimitiveString(value.get());
   // When narrowing yields null, the value counts as an empty string.
   return text ? text->GetValue() : std::string();
}

}  // namespace

void PersistenceManager::Init(Kelvo::Service::Logger* logger) {
   Ref<PersistenceManager> manager(new PersistenceManager());
   gPersistenceManager.Publish(manager);
   gLogger.KeepFirst(logger);
   RegisterWithAdapterServer(manager.get());
}

PersistenceManager::PersistenceManager() : Ovrel::ManagedObjectImpl(kId) {}

void PersistenceManager::QueryStorageContainer(Ovrel::Array<std::string>* containerId,
                                               Ref<Ovrel::DataArray<StorageContainer>>& result) {
   Ref<Ovrel::DataArray<StorageContainer>> containers(new Ovrel::DataArray<StorageContainer>());
   // The array is handed to result before it is filled, so an answer with no containers is an
   // empty array rather than null.
   result = containers;
   const std::vector<DatastoreRow> rows = QueryZeltaDatastoreRows(kProperties, kTypes);
   if (rows.empty()) return;
   std::unordered_set<std::string> wanted;
   // A null or empty containerId leaves wanted empty, which lets every container through; repeated
   // ids collapse into one.
   if (containerId) wanted.insert(containerId->GetValues().begin(), containerId->GetValues().end());
   Ref<Kelvo::Service::Logger> log = gLogger.Get();
   for (const DatastoreRow& row : rows) {
      const std::string name = StringValue(row.at(0));
      const std::string url = StringValue(row.at(1));
      const std::string type = StringValue(row.at(2));
      bool storageCluster = false;
      const std::string id = ContainerIdFromDatastoreUrl(url, storageCluster);
      if (id.empty()) {
         Kelvo::Service::Log(log, Kelvo::Service::kLogError, "Ignore datastore %1 because of non-supported url %2.",
                             name, url);
         continue;
      }
      if (!wanted.empty() && wanted.count(id) == 0) continue;
      Ref<StorageContainer> container(new StorageContainer());
      container->uniqueIdentifier = id;
      container->name = name;
      container->namespace_ = NamespaceOf(type);
      containers->Append(container.get());
      Kelvo::Service::Log(log, Kelvo::Service::kLogTrivia, "Get StorageContainer: name %1, uniqueIdentifier %2.",
                          name, id);
   }
}

}  // namespace ZeltaJolmer
