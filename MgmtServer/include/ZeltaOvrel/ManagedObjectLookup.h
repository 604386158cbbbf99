// Managed objects registered in the application's named-object registry.
#pragma once

#include <string>

#include "Ovrel/ManagedObject.h"
#include "Ovrel/Type.h"

namespace ZeltaOvrel {

// False when nothing is registered under id; a registered object that is not
// a managed object raises Kelvo::TypeMismatchException.
bool LookupManagedObject(const std::string& id, Kelvo::Ref<Ovrel::ManagedObject>& out);

// As above; an object whose type is not expected (nor derived from it)
// raises Kelvo::TypeMismatchException "Type Mismatch: expected: %1, found: %2".
bool LookupTypedManagedObject(const std::string& id, const Ovrel::ManagedObjectType* expected,
                              Kelvo::Ref<Ovrel::ManagedObject>& out);

}  // namespace ZeltaOvrel
