// Reading runtime values in assertions.
#pragma once

#include <string>

#include "Ovrel/Primitive.h"

namespace ZeltaTest {

// The value of a string; "<not a string>" for anything else.
inline std::string Text(const Kelvo::Ref<Ovrel::Any>& v) {
   auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(v.get());
   return s ? s->GetValue() : "<not a string>";
}

}  // namespace ZeltaTest
