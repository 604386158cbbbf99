/*
 * Describes this provider to callers. The description is built once, when the manager is
 * constructed, and each query hands out the _Clone of it.
 */
#include "ProviderManager.h"

#include "ProviderObjects.h"

namespace ZeltaJolmer {
namespace {

ObjectSlot<ProviderManager> gProviderManager;

Kelvo::Ref<Pelun::Data::PelunProviderInfo> BuildProviderInfo() {
   Kelvo::Ref<Pelun::Data::PelunProviderInfo> info(new Pelun::Data::PelunProviderInfo());
   info->name = "zelta";
   info->pelunProviderVersion = "6.6";
   info->defaultNamespace = "ZELTA";
   // The supported profiles are appended to the array the info object owns, reached through
   // GetSupportedProfile.
   Ovrel::Array<std::string>* profiles = info->GetSupportedProfile();
   profiles->Append("ProfileBasedManagementProfile");
   profiles->Append("ObjectStorageProfile");
   info->uid = "zelta";
   info->pelunApiVersion = "3.0";
   info->arrayIndependentProvider = true;
   return info;
}

}  // namespace

void ProviderManager::Init() { CreatePublishRegister(gProviderManager); }

ProviderManager::ProviderManager() : Ovrel::ManagedObjectImpl(kId), _info(BuildProviderInfo()) {}

void ProviderManager::QueryPelunProviderInfo(Kelvo::Ref<Pelun::Data::PelunProviderInfo>& result) {
   // The static_cast relies on _Clone of a PelunProviderInfo returning an object of that same
   // type.
   result = Kelvo::Ref<Pelun::Data::PelunProviderInfo>(static_cast<Pelun::Data::PelunProviderInfo*>(_info->_Clone()));
}

}  // namespace ZeltaJolmer
