/*
 * Keeps a process-wide list of property-change listeners and notifies them when objects register
 * or unregister, and when a write lock ends with changed properties. Notifiers copy the list under
 * its mutex and call listeners outside it, so a listener may add or remove listeners during its
 * callback. ManagedObjectImpl builds its object reference lazily and replaces an untyped reference
 * once its type is known.
 */
#include "Ovrel/ManagedObject.h"

#include <algorithm>

#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

struct Listeners {
   std::mutex mutex;
   std::vector<Kelvo::Ref<PropertyChangeListener>> all;
};

Listeners& GetListeners() {
   static Listeners* listeners = new Listeners();
   return *listeners;
}

}  // namespace

void AddPropertyChangeListener(PropertyChangeListener* listener) {
   if (!listener) return;
   Listeners& l = GetListeners();
   std::lock_guard<std::mutex> g(l.mutex);
   // Listeners are identified by pointer; adding one already present does nothing.
   for (const auto& present : l.all)
      if (present.get() == listener) return;
   l.all.emplace_back(listener);
}

void RemovePropertyChangeListener(PropertyChangeListener* listener) {
   Listeners& l = GetListeners();
   // Declared before the lock, so the removed listener's last reference is dropped after the mutex
   // is released.
   Kelvo::Ref<PropertyChangeListener> removed;
   std::lock_guard<std::mutex> g(l.mutex);
   auto it = std::find_if(l.all.begin(), l.all.end(), [&](const auto& r) { return r.get() == listener; });
   if (it == l.all.end()) return;
   removed = *it;
   l.all.erase(it);
}

void NotifyRegistrationChanged(ManagedObject* object, bool registered) {
   if (!object) return;
   std::vector<Kelvo::Ref<PropertyChangeListener>> listeners;
   {
      Listeners& l = GetListeners();
      std::lock_guard<std::mutex> g(l.mutex);
      listeners = l.all;
   }
   // Listeners are called without the mutex held, so a callback may add or remove listeners.
   for (const auto& listener : listeners) listener->OnRegistrationChanged(object, registered);
}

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
   // A reference that has a type name is final and is returned as is.
   if (_ref && !_ref->GetTypeName().empty()) return _ref.get();
   Type* type = _GetType();
   if (!_ref) {
      _ref = MakeMoRef(type, _moId);
   } else if (type) {
      // Taken before the types were registered: typed from now on; the first
      // reference stays alive for those who hold it.
      _untypedRef = std::move(_ref);
      _ref = MakeMoRef(type, _moId);
   }
   // If the type is still unknown, the existing untyped reference is returned unchanged.
   return _ref.get();
}

void ManagedObjectImpl::BeforeWriteLockRelease() {
   if (_changedProperties.empty()) return;
   std::vector<std::string> names(_changedProperties.begin(), _changedProperties.end());
   // The set is cleared before notifying, so properties changed during the callbacks collect for
   // the next release.
   _changedProperties.clear();
   std::vector<Kelvo::Ref<PropertyChangeListener>> listeners;
   {
      Listeners& l = GetListeners();
      std::lock_guard<std::mutex> g(l.mutex);
      listeners = l.all;
   }
   for (const auto& listener : listeners) listener->OnPropertiesChanged(this, names);
}

}  // namespace Ovrel
