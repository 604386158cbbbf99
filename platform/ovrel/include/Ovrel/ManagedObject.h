// Managed objects: the interface root Ovrel::ManagedObject and the server-side
// implementation base Ovrel::ManagedObjectImpl (id, reader-writer lock with
// write-release notification, invocation through the method object).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kelvo/System/Lock.h"
#include "Ovrel/Any.h"

namespace Ovrel {

class ManagedObjectCommon {};

class ManagedObject : public ManagedObjectCommon, public virtual Kelvo::Object {
public:
   virtual Type* _GetType() const = 0;
   virtual MoRef* _GetRef() = 0;
   virtual void _Unregistered() = 0;
};

// Hears the property changes of managed objects: the names recorded under
// an object's write lock, delivered when that lock is released (still held
// then: a listener only takes note and reads values later, outside the lock).
class PropertyChangeListener : public virtual Kelvo::Object {
public:
   virtual void OnPropertiesChanged(ManagedObject* object, const std::vector<std::string>& names) = 0;
   // The object was registered with the adapter server (it can be looked
   // up from now on) or unregistered from it (it no longer can).
   virtual void OnRegistrationChanged(ManagedObject* /*object*/, bool /*registered*/) {}
};

// The process's property-change listeners (the property collectors).
void AddPropertyChangeListener(PropertyChangeListener* listener);
void RemovePropertyChangeListener(PropertyChangeListener* listener);
// Tells the listeners of a registration change; the adapter server calls it
// once the change took effect, outside its own locks.
void NotifyRegistrationChanged(ManagedObject* object, bool registered);

class PropertyProviderMixin {
public:
   const std::string& GetMoId() const { return _moId; }
   // Records that the property name was assigned; call with the object's
   // write lock held. Releasing that lock delivers the recorded names.
   void _RecordAssign(const std::string& name) { _changedProperties.insert(name); }

protected:
   explicit PropertyProviderMixin(std::string id) : _moId(std::move(id)) {}
   ~PropertyProviderMixin();
   void Init() { _changedProperties.clear(); }

   std::string _moId;
   std::set<std::string> _changedProperties;
   Kelvo::AtomicRef<Kelvo::Object> _first;
   Kelvo::AtomicRef<Kelvo::Object> _second;
};

class InvokeMixin {
public:
   // Hands the call to the method object's type, which dispatches it.
   void InvokeOn(ManagedObject* self, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                 Kelvo::Ref<Any>& result);
};

class ManagedObjectImpl : public virtual ManagedObject,
                          public PropertyProviderMixin,
                          public InvokeMixin,
                          public Kelvo::System::RWLockableNotifiedObjectImpl {
public:
   explicit ManagedObjectImpl(const std::string& id);
   const std::string& GetId() const { return _moId; }
   // A reference of the object's managed type and id, made on first use;
   // one made before the type was registered is made again, typed, once it is.
   MoRef* _GetRef() override;
   void _Unregistered() override {}
   // Hands the names recorded under this write lock to the listeners.
   void BeforeWriteLockRelease() override;
   void _Invoke(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args, Kelvo::Ref<Any>& result) {
      InvokeOn(this, method, args, result);
   }

protected:
   ~ManagedObjectImpl() override;

private:
   std::mutex _refMutex;
   Kelvo::Ref<MoRef> _ref;
   Kelvo::Ref<MoRef> _untypedRef;
};

}  // namespace Ovrel
