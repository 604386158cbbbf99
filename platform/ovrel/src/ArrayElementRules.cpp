/*
 * Rejects a null array element by throwing an InvalidType fault with a fixed message, whose
 * invalid property is the given location string.
 */
#include "Ovrel/ArrayElementRules.h"

#include "Kelvo/Object.h"
#include "Ovrel/InvalidTypeFault.h"

namespace Ovrel {

void RefuseNullArrayElement(const std::string& where) {
   Kelvo::Ref<Fault::InvalidType> fault(new Fault::InvalidType(where));
   fault->msg = "A null element in an array";
   fault->invalidProperty.SetValue(where);
   throw Fault::InvalidType::Exception(fault.get());
}

}  // namespace Ovrel
