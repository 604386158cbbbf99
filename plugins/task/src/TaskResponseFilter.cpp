#include "TaskResponseFilter.h"

#include "Ovrel/Descriptors.h"
#include "Ovrel/MoRef.h"
#include "Zun/Types.h"
#include "ZeltaTaskManager.h"

void TaskResponseFilter::OnResponseValue(Ovrel::Activation*, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>&) {
   if (!value) return;
   Ovrel::Type* type = value->_GetType();
   if (!type || type->GetKind() != Ovrel::kKindManaged) return;
   auto* moRef = dynamic_cast<Ovrel::MoRef*>(value);
   if (!moRef) return;
   // A reference of a type this process does not know is no task of ours.
   Ovrel::ManagedObjectType* moType = moRef->GetMoType();
   if (!moType || !moType->IsA(Ovrel::GetMoType<Zun::Task>())) return;
   ZeltaTaskManager::RegisterPublicTask(moRef);
}
