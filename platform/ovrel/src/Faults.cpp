/*
 * Defines the runtime fault classes. A macro gives each class its type lookups and two ways to
 * raise itself: throwing an Exception that wraps the fault, or allocating such an Exception for
 * the caller. Three classes add equality over their own fields on top of RuntimeFault's check.
 * ThrowInvalidArgument builds an InvalidArgument for a property name and raises it.
 */
#include "Ovrel/Faults.h"

#include "Ovrel/Gen/Members.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Fault {

// The members are const, but each Exception is given a non-const fault, hence the const_cast of
// this.
#define OVREL_RUNTIME_FAULT_DEFINE(Cls)                                                      \
   Type* Cls::_GetType() const { return GetDoType<Cls>(); }                                  \
   DataObjectType* Cls::_GetDataType() const { return GetDoType<Cls>(); }                    \
   void Cls::ThrowInternal() const { throw Exception(const_cast<Cls*>(this)); }              \
   MethodFault::Exception* Cls::CreateException() const { return new Exception(const_cast<Cls*>(this)); }

OVREL_RUNTIME_FAULT_DEFINE(InvalidArgument)
OVREL_RUNTIME_FAULT_DEFINE(NotSupported)
OVREL_RUNTIME_FAULT_DEFINE(NotImplemented)
OVREL_RUNTIME_FAULT_DEFINE(SecurityError)
OVREL_RUNTIME_FAULT_DEFINE(SystemError)
OVREL_RUNTIME_FAULT_DEFINE(ManagedObjectNotFound)
OVREL_RUNTIME_FAULT_DEFINE(InvalidRequest)

bool InvalidArgument::_IsEqual(const Any* other, bool partialMatch) const {
   // SameClass gives null when other is not of this class, which ends the comparison before o is
   // used.
   auto* o = Gen::SameClass(this, other);
   return o && RuntimeFault::_IsEqual(other, partialMatch) &&
          Gen::Equal(invalidProperty, o->invalidProperty, kPropOptional, partialMatch);
}

bool SystemError::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   return o && RuntimeFault::_IsEqual(other, partialMatch) && reason == o->reason;
}

ManagedObjectNotFound::ManagedObjectNotFound(const ManagedObjectNotFound& other)
   : RuntimeFault(other), obj(Gen::Copy(other.obj)) {}

bool ManagedObjectNotFound::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   return o && RuntimeFault::_IsEqual(other, partialMatch) &&
          AreEqualAnysInt(obj.get(), o->obj.get(), 0, partialMatch);
}

void ThrowInvalidArgument(const std::string& property) {
   Kelvo::Ref<InvalidArgument> f(new InvalidArgument(property));
   f->Throw();
}

}  // namespace Fault
}  // namespace Ovrel
