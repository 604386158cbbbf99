// The runtime faults: invalid argument, not supported, not implemented,
// security error, system error, managed object not found, invalid request
// (a request the server cannot serve as asked).
#pragma once

#include "Kelvo/Optional.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"

namespace Ovrel {


// The parts every runtime fault class repeats: its exception, its type and
// its throw operations.
#define OVREL_RUNTIME_FAULT_COMMON(Cls, BaseCls)                                   \
public:                                                                            \
   class Exception : public BaseCls::Exception {                                   \
   public:                                                                         \
      explicit Exception(Cls* fault) : BaseCls::Exception(fault) {}                \
      Exception* Clone() const override { return new Exception(*this); }          \
      [[noreturn]] void Throw() const override { throw Exception(*this); }        \
   };                                                                              \
   Type* _GetType() const override;                                                \
   DataObjectType* _GetDataType() const override;                                  \
   Any* _Clone() const override { return new Cls(*this); }                         \
   [[noreturn]] void ThrowInternal() const override;                               \
   MethodFault::Exception* CreateException() const override;

namespace Fault {

// invalidProperty is left unset by the default constructor. _IsEqual is overridden so that
// comparisons take this field into account.
class InvalidArgument : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(InvalidArgument, RuntimeFault)
public:
   InvalidArgument() = default;
   explicit InvalidArgument(const std::string& property) : invalidProperty(property) {}
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   Kelvo::Optional<std::string> invalidProperty;
};

// Adds no data to RuntimeFault. The macro supplies its exception class, its type accessors, _Clone
// and its throw operations.
class NotSupported : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(NotSupported, RuntimeFault)
};

// Its members are written out in full rather than through OVREL_RUNTIME_FAULT_COMMON, because its
// Exception adds a default constructor that the macro does not provide.
class NotImplemented : public RuntimeFault {
public:
   class Exception : public RuntimeFault::Exception {
   public:
      explicit Exception(NotImplemented* fault) : RuntimeFault::Exception(fault) {}
      // Carries a new not-implemented fault.
      Exception() : RuntimeFault::Exception(new NotImplemented()) {}
      Exception* Clone() const override { return new Exception(*this); }
      // Throws a copy typed as this most-derived Exception. A handler for
      // NotImplemented::Exception therefore matches even when Throw is reached through a
      // base-class pointer.
      [[noreturn]] void Throw() const override { throw Exception(*this); }
   };
   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   Any* _Clone() const override { return new NotImplemented(*this); }
   [[noreturn]] void ThrowInternal() const override;
   MethodFault::Exception* CreateException() const override;
};

class SecurityError : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(SecurityError, RuntimeFault)
};

// reason is a plain string rather than an optional, so a default-constructed fault carries an
// empty reason.
class SystemError : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(SystemError, RuntimeFault)
public:
   SystemError() = default;
   explicit SystemError(const std::string& r) : reason(r) {}
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   std::string reason;
};

class ManagedObjectNotFound : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(ManagedObjectNotFound, RuntimeFault)
public:
   ManagedObjectNotFound() = default;
   // _Clone from the macro goes through this copy constructor, so how the obj reference is carried
   // into the clone is decided here.
   ManagedObjectNotFound(const ManagedObjectNotFound& other);
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   Kelvo::Ref<MoRef> obj;
};

// Adds no data to RuntimeFault; every member comes from the macro.
class InvalidRequest : public RuntimeFault {
   OVREL_RUNTIME_FAULT_COMMON(InvalidRequest, RuntimeFault)
};

// Throws InvalidArgument naming the property or argument.
[[noreturn]] void ThrowInvalidArgument(const std::string& property);

}  // namespace Fault


}  // namespace Ovrel
