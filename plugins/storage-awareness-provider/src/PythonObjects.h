// Typed access to the managed objects the policy operations call: objects
// the daemon's Python program registers by name, and objects that live on
// the cluster's hosts.
#pragma once

#include <string>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Any.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/MoManager.h"

namespace ZeltaJolmer {

namespace detail {

[[noreturn]] inline void ThrowMoTypeMismatch(const Ovrel::Type* expected, const Ovrel::Type* found) {
   throw Kelvo::TypeMismatchException("Type Mismatch: expected: " + expected->GetName() +
                                      ", found: " + (found ? found->GetName() : std::string("(none)")));
}

template <class T, class From>
Kelvo::Ref<T> NarrowStub(const Ovrel::Type* type, const Kelvo::Ref<From>& stub) {
   Kelvo::Ref<T> typed = Kelvo::DynamicCast<T>(stub);
   if (!typed) ThrowMoTypeMismatch(type, stub ? stub->_GetType() : nullptr);
   return typed;
}

}  // namespace detail

// The object registered under id as a T: the object itself when it is a
// native T, else a stub of the Python object. False, and out untouched,
// when nothing is registered under id; Kelvo::TypeMismatchException when
// the registered object is not a T.
template <class T>
bool TryLookupPythonManagedObject(const std::string& id, Kelvo::Ref<T>& out) {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Kelvo::Ref<Kelvo::Object> registered;
   if (!app || !app->LookupObject(id, registered)) return false;
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<T>();
   Kelvo::Ref<Ovrel::ManagedObject> object = Kelvo::DynamicCast<Ovrel::ManagedObject>(registered);
   if (!object) detail::ThrowMoTypeMismatch(type, nullptr);
   if (!object->_GetType()->IsA(type)) detail::ThrowMoTypeMismatch(type, object->_GetType());
   if (Kelvo::Ref<T> native = Kelvo::DynamicCast<T>(object)) {
      out = native;
      return true;
   }
   Kelvo::Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(type, id);
   out = detail::NarrowStub<T>(type, PyCppOvrel::MoManager::CreatePyMoStub(ref.get()));
   return true;
}

// The same; Kelvo::NotFoundException "id: <id>" when nothing is registered.
template <class T>
void LookupPythonManagedObject(const std::string& id, Kelvo::Ref<T>& out) {
   if (!TryLookupPythonManagedObject(id, out)) throw Kelvo::NotFoundException("id: " + id);
}

// A stub of the object id on the host, spoken to through the host's own
// stub adapter. Every failure (an unreachable host included) propagates.
template <class T>
Kelvo::Ref<T> CreateHostObjectStub(Ovrel::MoRef* host, const std::string& id) {
   Kelvo::Ref<PyCppOvrel::HostStubAdapter> adapter = PyCppOvrel::HostManager::GetHostStubAdapter(host);
   if (!adapter) throw Kelvo::NotFoundException("No stub adapter for host " + (host ? host->GetId() : std::string()));
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<T>();
   Kelvo::Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(type->GetName(), id, adapter->GetServerGuid()));
   Kelvo::Ref<Ovrel::Stub> stub;
   type->CreateStub(ref.get(), adapter.get(), nullptr, stub);
   return detail::NarrowStub<T>(type, stub);
}

}  // namespace ZeltaJolmer
