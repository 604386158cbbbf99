/*
 * Implements the base fault data objects and the exception that carries a fault when it is thrown.
 * The exception's message names the fault's registered type, or its demangled C++ type when none
 * is registered. RuntimeFault overrides the throw and exception hooks so they use its own type.
 */
#include "Ovrel/MethodFault.h"

#include "Kelvo/System/Process.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Gen/Members.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {
std::string FaultTypeName(const MethodFault* fault) {
   Type* t = fault ? fault->_GetType() : nullptr;
   // Example: a fault with no registered type gives its demangled class name; a null fault gives
   // "null".
   return t ? t->GetName() : (fault ? DemangledName(typeid(*fault)) : std::string("null"));
}
}  // namespace

MethodFault::Exception::Exception(MethodFault* fault)
   : Kelvo::Exception("Fault cause: " + FaultTypeName(fault) + "\n"), _fault(fault) {}

MethodFault::Exception::Exception(const Exception& other) : Kelvo::Exception(other), _fault(other._fault) {}

MethodFault::Exception::~Exception() = default;

MethodFault::MethodFault() = default;

// faultCause and faultMessage are copied through Gen::Copy; msg is a plain string copy.
MethodFault::MethodFault(const MethodFault& other)
   : DynamicData(other),
     msg(other.msg),
     faultCause(Gen::Copy(other.faultCause)),
     faultMessage(Gen::Copy(other.faultMessage)) {}

MethodFault::~MethodFault() = default;

DataArray<LocalizableMessage>* MethodFault::GetFaultMessage() { return GetOrCreateArray(faultMessage); }

Type* MethodFault::_GetType() const { return GetDoType<MethodFault>(); }
DataObjectType* MethodFault::_GetDataType() const { return GetDoType<MethodFault>(); }
Any* MethodFault::_Clone() const { return new MethodFault(*this); }

void MethodFault::ThrowInternal() const { throw Exception(const_cast<MethodFault*>(this)); }

void MethodFault::Throw() const {
   // ThrowInternal is overridden so the exception is built from the subclass pointer; the panic
   // runs only if an override returns instead of throwing.
   ThrowInternal();
   Kelvo::System::Panic("NOT_REACHED %s:%d\n", "ovrel/MethodFault", 169);
}

MethodFault::Exception* MethodFault::CreateException() const {
   return new Exception(const_cast<MethodFault*>(this));
}

Type* RuntimeFault::_GetType() const { return GetDoType<RuntimeFault>(); }
DataObjectType* RuntimeFault::_GetDataType() const { return GetDoType<RuntimeFault>(); }
// Builds the exception from a RuntimeFault pointer rather than the base one.
void RuntimeFault::ThrowInternal() const { throw Exception(const_cast<RuntimeFault*>(this)); }
MethodFault::Exception* RuntimeFault::CreateException() const {
   return new Exception(const_cast<RuntimeFault*>(this));
}

}  // namespace Ovrel
