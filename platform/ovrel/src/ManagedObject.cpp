#include "Ovrel/ManagedObject.h"

#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace Ovrel {

PropertyProviderMixin::~PropertyProviderMixin() {
   _first.Exchange(nullptr);
   _second.Exchange(nullptr);
}

void InvokeMixin::InvokeOn(ManagedObject* self, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                           Kelvo::Ref<Any>& result) {
   method->GetOwner()->Invoke(self, method->GetIndex(), args, result);
}

ManagedObjectImpl::ManagedObjectImpl(const std::string& id) : PropertyProviderMixin(id) { Init(); }

ManagedObjectImpl::~ManagedObjectImpl() = default;

MoRef* ManagedObjectImpl::_GetRef() {
   std::lock_guard<std::mutex> g(_refMutex);
   if (!_ref) _ref = MakeMoRef(_GetType(), _moId);
   return _ref.get();
}

}  // namespace Ovrel
