// The provider manager: answers this provider's description.
#pragma once

#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class ProviderManager : public Pelun::ProviderManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "zeltajolmer-provider-manager";

   // Creates, publishes and registers the manager.
   static void Init();

   ProviderManager();

   // A copy of the description built by the constructor.
   void QueryPelunProviderInfo(Kelvo::Ref<Pelun::Data::PelunProviderInfo>& result) override;

protected:
   ~ProviderManager() override = default;

private:
   Kelvo::Ref<Pelun::Data::PelunProviderInfo> _info;
};

}  // namespace ZeltaJolmer
