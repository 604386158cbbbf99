/*
 * Finds managed objects by id in the application's object registry. The lookup returns false only
 * when no app exists or the id is unknown, and throws a type mismatch when the found object is of
 * the wrong kind. The typed lookup builds on the untyped one and adds a type check.
 */
#include "ZeltaOvrel/ManagedObjectLookup.h"

#include "Kelvo/CachedCast.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Any.h"

namespace ZeltaOvrel {

bool LookupManagedObject(const std::string& id, Kelvo::Ref<Ovrel::ManagedObject>& out) {
   Kelvo::Ref<Kelvo::Object> found;
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app || !app->LookupObject(id, found)) return false;
   auto* object = Kelvo::CachedDynamicCast<Ovrel::ManagedObject>(found.get());
   if (!object) Kelvo::ThrowTypeMismatchException("Ovrel::ManagedObject", Ovrel::DemangledName(typeid(*found)));
   out = object;
   return true;
}

bool LookupTypedManagedObject(const std::string& id, const Ovrel::ManagedObjectType* expected,
                              Kelvo::Ref<Ovrel::ManagedObject>& out) {
   Kelvo::Ref<Ovrel::ManagedObject> object;
   if (!LookupManagedObject(id, object)) return false;
   Ovrel::Type* type = object->_GetType();
   // A null expected type skips the check; otherwise IsA must accept the object's type against
   // expected.
   if (expected && (!type || !type->IsA(expected))) {
      throw Kelvo::TypeMismatchException("Type Mismatch: expected: " + expected->GetName() +
                                         ", found: " + (type ? type->GetName() : std::string("(none)")));
   }
   out = std::move(object);
   return true;
}

}  // namespace ZeltaOvrel
