/*
 * Answers the capability-metadata query with two schemas, "ZELTA" and "ZELTADirect". Both share
 * one vendor description and one PERSISTENCE line of service, and differ in version, namespace and
 * category builder. QueryCapabilityMetadata first loads the policy label map, which the category
 * builders read through GetPolicyLabel for their display texts. A reader-writer lock guards the
 * map: the emptiness check and lookups hold it shared, and insertions hold it exclusively.
 */
#include "CapabilitySchema.h"

#include <fstream>

#include "PolicyLabelFile.h"
#include "PolicyManager.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Qor::Capability::Provider::CapabilityObjectSchema;
using Qor::Capability::Provider::PersistenceBasedDataServiceInfo;

namespace {

using SchemaArray = Ovrel::DataArray<CapabilityObjectSchema>;

constexpr const char* kVendorUuid = "com.halvex.storage.zelta";
constexpr const char* kLineOfService = "PERSISTENCE";
constexpr const char* kZeltaSchemaVersion = "6.6";
constexpr const char* kZeltaDirectSchemaVersion = "1.0";

// Holds the label lock shared for the scope.
class SharedHold {
public:
   // Takes the lock shared on construction and releases it on destruction; copying is deleted so
   // one hold never unlocks twice.
   explicit SharedHold(Kelvo::System::RWLock& lock) : _lock(lock) { _lock.LockShared(); }
   ~SharedHold() { _lock.Unlock(); }
   SharedHold(const SharedHold&) = delete;
   SharedHold& operator=(const SharedHold&) = delete;

private:
   Kelvo::System::RWLock& _lock;
};

Ref<Qor::ExtendedElementDescription> FixedDescription(const char* label, const char* summary, const char* key) {
   // The key is passed as both the third and the fourth constructor argument; these texts are
   // fixed and never read from the label map.
   return Ref<Qor::ExtendedElementDescription>(new Qor::ExtendedElementDescription(label, summary, key, key, nullptr));
}

Ref<CapabilityObjectSchema::VendorInfo> BuildVendorInfo() {
   return Ref<CapabilityObjectSchema::VendorInfo>(new CapabilityObjectSchema::VendorInfo(
      kVendorUuid, FixedDescription("ZELTA capabilities", "Capabilities published by ZELTA",
                                    "zelta.capabilityobjectschema.vendorInfo.info.zelta")
                      .get()));
}

Ref<PersistenceBasedDataServiceInfo> BuildLineOfService() {
   Ref<PersistenceBasedDataServiceInfo> line(new PersistenceBasedDataServiceInfo());
   line->lineOfService = kLineOfService;
   line->name = FixedDescription("ZELTA PELUN Provider", "PELUN Provider published by ZELTA",
                                 "zelta.capabilityobjectschema.servicetype.name.zelta");
   return line;
}

Ref<CapabilityObjectSchema> BuildSchema(CapabilityObjectSchema::VendorInfo* vendor,
                                        PersistenceBasedDataServiceInfo* line, const char* version, const char* ns,
                                        const Ref<CategoryArray>& categories) {
   Ref<CapabilityObjectSchema> schema(new CapabilityObjectSchema());
   schema->vendorInfo = vendor;
   schema->namespaceInfo = Ref<CapabilityObjectSchema::NamespaceInfo>(
      new CapabilityObjectSchema::NamespaceInfo(version, ns, nullptr, Kelvo::Optional<std::string>()));
   schema->lineOfService = line;
   schema->capabilityMetadataPerCategory = categories;
   return schema;
}

}  // namespace

// Both schemas, whatever schemaId names.
void PolicyManager::QueryCapabilityMetadata(Ovrel::Array<std::string>*, Ref<SchemaArray>& result) {
   Ref<SchemaArray> schemas(new SchemaArray());
   Ref<CapabilityObjectSchema::VendorInfo> vendor = BuildVendorInfo();
   Ref<PersistenceBasedDataServiceInfo> line = BuildLineOfService();
   // Labels must be loaded before the builders run; when loading fails, descriptions get empty
   // label and summary texts.
   LoadPolicyLabels();
   schemas->Append(
      BuildSchema(vendor.get(), line.get(), kZeltaSchemaVersion, kZeltaNamespace, BuildZeltaCategories(*this)).get());
   // Order matters: building the ZELTA categories first reads the compression and failure-domain
   // switches before the ZELTADirect table reaches its provision switch.
   schemas->Append(BuildSchema(vendor.get(), line.get(), kZeltaDirectSchemaVersion, kZeltaDirectNamespace,
                               BuildZeltaDirectCategories(*this))
                      .get());
   result = schemas;
}

// The file is read once its entries are in; a file that cannot be opened or
// read leaves the map as it is, and the next call tries again. The file is
// read before the exclusive hold, so lookups wait only for the insertions.
void PolicyManager::LoadPolicyLabels() {
   {
      SharedHold hold(*_labelLock);
      if (!_labels.empty()) return;
   }
   std::ifstream file(PolicyLabelFilePath());
   if (!file) return;
   PolicyLabels read = ParsePolicyLabels(file);
   // Only a stream error (badbit) discards the result; failbit or end of file from parsing keeps
   // what was parsed. A file with no entries leaves the map empty, so the next call reads it
   // again.
   if (file.bad()) return;
   Kelvo::System::ScopedLock<Kelvo::System::RWLock> hold(*_labelLock);
   // Assignment rather than insert, so a key already present takes the value read here.
   for (auto& [key, value] : read) _labels[key] = std::move(value);
}

std::string PolicyManager::GetPolicyLabel(const std::string& key) {
   SharedHold hold(*_labelLock);
   auto found = _labels.find(key);
   // A missing key yields an empty string; the found text is copied out while the shared hold is
   // still held.
   return found == _labels.end() ? std::string() : found->second;
}

}  // namespace ZeltaJolmer
