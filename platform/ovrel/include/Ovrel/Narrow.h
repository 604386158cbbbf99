// Checked narrowing casts: null stays null; an object of another class raises
// the type-mismatch exception naming the expected class first.
#pragma once

#include "Ovrel/Any.h"
#include "Ovrel/Array.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"

namespace Ovrel {

class MethodFault;
class ManagedObject;

template <class T>
T* NarrowTo(Any* value) {
   if (!value) return nullptr;
   if constexpr (std::is_same_v<T, Any>) {
      return value;
   } else {
      T* t = dynamic_cast<T*>(value);
      if (!t) ThrowMismatch(typeid(T), value);
      return t;
   }
}

template <class T>
T* NarrowTo(const Kelvo::Ref<Any>& value) { return NarrowTo<T>(value.get()); }

inline MoRef* NarrowToMoRef(Any* value) { return NarrowTo<MoRef>(value); }
inline Primitive<std::string>* NarrowToPrimitiveString(Any* value) {
   return NarrowTo<Primitive<std::string>>(value);
}
MethodFault* NarrowToMethodFault(Any* value);

}  // namespace Ovrel
