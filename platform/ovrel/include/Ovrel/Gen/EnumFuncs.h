// The five conversion functions of an enumeration E, handed to its EnumType.
#pragma once

#include <memory>

#include "Ovrel/Array.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Gen {

// E must be an enumeration stored as Primitive<E> and Array<E>. A value of any other class raises
// the type-mismatch exception.
template <class E>
struct EnumFns {
   static int ToInt(const Any* value) {
      auto* p = dynamic_cast<const Primitive<E>*>(value);
      if (!p) ThrowMismatch(typeid(Primitive<E>), value);
      return static_cast<int>(p->GetValue());
   }
   // A number outside the enumeration's list raises the invalid-argument fault.
   static Any* BoxValue(int value) {
      // GetTag is called only for its range check, and its result is discarded. When
      // GetEnumType<E> returns null there is no check, so any int is boxed.
      if (const EnumType* type = GetEnumType<E>()) type->GetTag(value);
      return new Primitive<E>(static_cast<E>(value));
   }
   static void ToStrings(const Any* array, const EnumType* type, Kelvo::Ref<Any>& result) {
      auto* a = dynamic_cast<const Array<E>*>(array);
      if (!a) ThrowMismatch(typeid(Array<E>), array);
      const auto& values = a->GetValues();
      auto* strings = new Array<std::string>(values.size());
      // result is set before the loop. If GetTag throws partway through, result already holds a
      // partly filled array.
      result = strings;
      for (size_t i = 0; i < values.size(); ++i) strings->Set(i, type->GetTag(values[i]));
   }
   static Any* FromStrings(const Array<std::string>* strings, const EnumType* type) {
      // The unique_ptr frees the array if GetValue throws on an unknown tag. release then hands
      // ownership to the caller.
      std::unique_ptr<Array<E>> a(new Array<E>());
      const auto& tags = strings->GetValues();
      a->GetValues().reserve(tags.size());
      for (const auto& tag : tags) a->GetValues().push_back(type->GetValue(tag));
      return a.release();
   }
   static Any* CreateArray() { return new Array<E>(); }
   static constexpr EnumFuncs kFuncs = {&ToInt, &BoxValue, &ToStrings, &FromStrings, &CreateArray};
};

}  // namespace Gen
}  // namespace Ovrel
