/*
 * Decides whether a container's cluster provides the space efficiency and at-rest encryption that
 * a capability map asks for, and turns a container into a placement fault or null.
 * ContainerPlacementError runs the cheap registry checks first and only then calls
 * CheckClusterDataServices. CheckClusterDataServices fetches the cluster configuration from a
 * looked-up managed object and hands it to DataServiceMismatches. DataServiceMismatches compares
 * each requested service with the configuration and appends one text per difference. The caller's
 * seen set is shared across calls, so calls for one placement request must use the same set for
 * duplicates to be caught.
 */
#include "PlacementChecks.h"

#include "Fendro/Types.h"
#include "FileShares.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"
#include "Pelun/Types.h"
#include "PlacementFaults.h"
#include "PythonObjects.h"

namespace ZeltaJolmer {

namespace {

using DataEfficiency = Zun::Cluster::ZeltaClusterConfig::DataEfficiency;
using DataEncryption = Zun::Cluster::ZeltaClusterConfig::DataEncryption;

constexpr const char* kDedupAndCompression = "DedupAndCompression";
constexpr const char* kCompressionOnly = "CompressionOnly";
constexpr const char* kNoSpaceEfficiency = "NoSpaceEfficiency";

// An unset flag counts as off, so FlagText shows "0" for both unset and false.
bool IsTrue(const Kelvo::Optional<bool>& flag) { return flag.IsSet() && flag.GetValue(); }

const char* FlagText(const Kelvo::Optional<bool>& flag) { return IsTrue(flag) ? "1" : "0"; }

template <class T>
T Boxed(const Kelvo::Ref<Ovrel::Any>& value) {
   // NarrowTo yields null when the value is not a Primitive<T>, for example a boolean stored under
   // the space-efficiency key, and that becomes a type-mismatch exception instead of a null
   // dereference.
   auto* primitive = Ovrel::NarrowTo<Ovrel::Primitive<T>>(value.get());
   if (!primitive) throw Kelvo::TypeMismatchException("Capability value missing");
   return primitive->GetValue();
}

// True when the cluster's flags differ from the requested setting. NoSpaceEfficiency needs both
// flags off. CompressionOnly needs compression on and dedup off, so dedup=1, compression=1
// mismatches. DedupAndCompression only checks that dedup is on. Any other requested text never
// mismatches.
bool SpaceEfficiencyMismatch(const std::string& requested, const DataEfficiency& efficiency) {
   const bool dedup = IsTrue(efficiency.dedup), compression = IsTrue(efficiency.compression);
   if (requested == kNoSpaceEfficiency) return dedup || compression;
   if (requested == kCompressionOnly) return !(compression && !dedup);
   if (requested == kDedupAndCompression) return !dedup;
   return false;
}

// The state text of a mismatch of encryption; empty when it matches.
std::string EncryptionMismatchState(bool requested, DataEncryption* encryption) {
   // The cases are: requested with no encryption part gives "not set."; requested but disabled
   // gives "0"; not requested but enabled gives "1"; everything else matches.
   if (requested) {
      if (!encryption) return "not set.";
      return encryption->enabled ? "" : "0";
   }
   return encryption && encryption->enabled ? "1" : "";
}

}  // namespace

void DataServiceMismatches(const std::string& clusterId, const CapabilityMap& capabilities,
                           Zun::Cluster::ZeltaClusterConfig* config, std::vector<std::string>& mismatches) {
   auto efficiency = capabilities.find(kSpaceEfficiencyKey);
   if (efficiency != capabilities.end()) {
      const std::string requested = Boxed<std::string>(efficiency->second);
      // A null config, or one without an efficiency part, skips the space check entirely, whereas
      // the encryption check below reports a requested encryption as "not set." in the same
      // situation.
      DataEfficiency* part = config ? config->dataEfficiency.get() : nullptr;
      if (!requested.empty() && part && SpaceEfficiencyMismatch(requested, *part))
         mismatches.push_back(Kelvo::Service::FormatMessage(
            "Data efficiency is requried as %1 on cluster %2 however dedup is %3 and compression is %4.",
            {requested, clusterId, FlagText(part->dedup), FlagText(part->compression)}));
   }
   auto encryption = capabilities.find(kEncryptionKey);
   if (encryption != capabilities.end()) {
      const bool requested = Boxed<bool>(encryption->second);
      // The encryption part may be null. EncryptionMismatchState treats that as "no encryption
      // configured".
      const std::string state = EncryptionMismatchState(requested, config ? config->dataEncryption.get() : nullptr);
      if (!state.empty())
         mismatches.push_back(Kelvo::Service::FormatMessage(
            "Data at rest encryption is required as %1 on cluster %2 however its state is %3.",
            {Kelvo::Service::ToLogString(requested), clusterId, state}));
   }
}

void CheckClusterDataServices(Ovrel::MoRef* cluster, const CapabilityMap& capabilities,
                              std::vector<std::string>& mismatches) {
   // The cluster configuration is fetched only when at least one of the two services is asked for.
   if (!capabilities.count(kSpaceEfficiencyKey) && !capabilities.count(kEncryptionKey)) return;
   Kelvo::Ref<Zun::Cluster::ZeltaTlrClusterConfigSystem> system;
   LookupPythonManagedObject(kClusterConfigSystemId, system);
   Kelvo::Ref<Zun::Cluster::ZeltaClusterConfig> config;
   system->QueryClusterConfig(cluster, config);
   // A null cluster is still queried and is named by an empty id in the texts.
   DataServiceMismatches(cluster ? cluster->GetId() : std::string(), capabilities, config.get(), mismatches);
}

Kelvo::Ref<Ovrel::MethodFault> ContainerPlacementError(const std::string& containerId, Ovrel::MoRef* cluster,
                                                       Ovrel::DataArray<Ovrel::MoRef>* hosts,
                                                       const CapabilityMap& capabilities, std::set<std::string>& seen) {
   // The unknown-container check comes before the seen insert, so an id without a cluster never
   // enters seen and cannot trip the duplicate check later.
   if (!cluster) return BuildFaultWithMessages<Zun::Fault::NotFound>({"Container id is not present."});
   // set::insert reports false for an id already present, so the second and later occurrences of
   // an id fail here.
   if (!seen.insert(containerId).second)
      return BuildFaultWithMessages<Fendro::Fault::DuplicateEntry>({"Container id is duplicate."});
   if (!hosts || hosts->GetCollectionLength() == 0)
      return BuildFaultWithMessages<Pelun::Fault::StorageFault>({"DataStore has no hosts."});
   std::vector<std::string> mismatches;
   CheckClusterDataServices(cluster, capabilities, mismatches);
   if (!mismatches.empty()) return BuildFaultWithMessages<Pelun::Fault::StorageFault>(mismatches);
   // Null means the container passed every check and its hosts are to be asked.
   return nullptr;
}

}  // namespace ZeltaJolmer
