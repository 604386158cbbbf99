// The invalid-type fault: a value of the wrong type reached a call. Its
// argument names what was wrong. Registered in the runtime's namespace as
// "ostra.fault.InvalidType" (call InitializeStaticTypes).
#pragma once

#include "Kelvo/Optional.h"
#include "Ovrel/Faults.h"

namespace Ovrel {
namespace Fault {

class InvalidType : public InvalidArgument {
   OVREL_RUNTIME_FAULT_COMMON(InvalidType, InvalidArgument)
public:
   InvalidType() = default;
   explicit InvalidType(const std::string& arg) : argument(arg) {}
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   Kelvo::Optional<std::string> argument;
};

}  // namespace Fault

template <> DataObjectType* GetDoType<Fault::InvalidType>();

}  // namespace Ovrel

extern const Ovrel::OstraTypeInfo gOstraFaultInvalidTypeTypeInfo;
