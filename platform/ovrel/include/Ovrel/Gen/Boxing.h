// Argument boxing and result narrowing of client stubs, and argument
// unboxing, call checks and result boxing of server-side dispatchers.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Kelvo/CachedCast.h"
#include "Kelvo/Optional.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"

namespace Ovrel {
namespace Gen {

using Args = std::vector<Kelvo::Ref<Any>>;

// ---- stub side: boxing ----
inline Kelvo::Ref<Any> Box(const std::string& v) { return Kelvo::Ref<Any>(new Primitive<std::string>(v)); }
inline Kelvo::Ref<Any> Box(bool v) { return Kelvo::Ref<Any>(Primitive<bool>::Get(v)); }
inline Kelvo::Ref<Any> Box(int32_t v) { return Kelvo::Ref<Any>(new Primitive<int32_t>(v)); }
inline Kelvo::Ref<Any> Box(int64_t v) { return Kelvo::Ref<Any>(new Primitive<int64_t>(v)); }
inline Kelvo::Ref<Any> Box(const Kelvo::System::DateTime& v) {
   return Kelvo::Ref<Any>(new Primitive<Kelvo::System::DateTime>(v));
}
template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
Kelvo::Ref<Any> Box(E v) { return Kelvo::Ref<Any>(new Primitive<E>(v)); }
template <class T>
Kelvo::Ref<Any> Box(const Kelvo::Optional<T>& v) { return v.IsSet() ? Box(v.GetValue()) : Kelvo::Ref<Any>(); }
inline Kelvo::Ref<Any> Box(const Kelvo::Optional<bool>& v) {
   return v.IsSet() ? Box(v.GetValue()) : Kelvo::Ref<Any>();
}
template <class T, class = std::enable_if_t<std::is_base_of_v<Any, T>>>
Kelvo::Ref<Any> Box(T* v) { return Kelvo::Ref<Any>(static_cast<Any*>(v)); }

template <class... A>
Args MakeArgs(const A&... a) {
   Args args;
   args.reserve(sizeof...(A));
   (args.push_back(Box(a)), ...);
   return args;
}

// ---- stub side: results ----
// Null: null, or a new empty array for array results. Another class raises
// the type-mismatch exception and leaves out as it was.
template <class T>
void StoreResult(Kelvo::Ref<T>& out, const Kelvo::Ref<Any>& received) {
   if (!received) {
      if constexpr (std::is_base_of_v<Collection, T>) out = new T();
      else out = nullptr;
      return;
   }
   out = NarrowTo<T>(received.get());
}
// A task method's answer: the task's reference, null stays null.
inline void StoreTask(Kelvo::Ref<MoRef>& out, const Kelvo::Ref<Any>& received) {
   out = NarrowTo<MoRef>(received.get());
}

// Value results. A required value the runtime did not deliver raises the
// type-mismatch exception (expected the boxed class, got null).
[[noreturn]] void ThrowMissingResult(const std::type_info& expected);

template <class T>
struct ResultOf {
   static T Get(const Kelvo::Ref<Any>& r) {
      if (!r) ThrowMissingResult(typeid(Primitive<T>));
      return NarrowTo<Primitive<T>>(r.get())->GetValue();
   }
};
template <class T>
struct ResultOf<Kelvo::Optional<T>> {
   static Kelvo::Optional<T> Get(const Kelvo::Ref<Any>& r) {
      if (!r) return Kelvo::Optional<T>();
      return Kelvo::Optional<T>(NarrowTo<Primitive<T>>(r.get())->GetValue());
   }
};
template <>
struct ResultOf<Kelvo::Optional<bool>> {
   static Kelvo::Optional<bool> Get(const Kelvo::Ref<Any>& r) {
      if (!r) return Kelvo::Optional<bool>();
      return Kelvo::Optional<bool>(NarrowTo<Primitive<bool>>(r.get())->GetValue());
   }
};
template <class T>
T ResultAs(const Kelvo::Ref<Any>& r) { return ResultOf<T>::Get(r); }

// ---- dispatcher side ----
// Checks a call against the type's own tables: the index names an own method
// or property, the argument count equals the parameter count, and required
// string, boolean, number, date-time and enumeration arguments are present.
// Anything else raises the invalid-argument fault and no method runs.
void CheckInvoke(const MethodTypeInfo* methods, int methodCount, int propertyCount, int index,
                 const Args& args);

// Position of the named property in a managed type's property table, or -1.
int FindPropertyIndex(const PropertyTypeInfo* properties, const char* name, int length);

// The implementation object as interface I; null raises the invalid-argument
// fault, another class the type-mismatch exception.
[[noreturn]] void ThrowNullObject();
template <class I>
I* NarrowObject(ManagedObject* object) {
   if (!object) ThrowNullObject();
   I* i = Kelvo::CachedDynamicCast<I>(object);
   if (!i) ThrowMismatch(typeid(I), typeid(*object));
   return i;
}

template <class T>
struct UnboxOf {
   static T Get(const Kelvo::Ref<Any>& a) { return NarrowTo<Primitive<T>>(a.get())->GetValue(); }
};
template <class T>
struct UnboxOf<Kelvo::Optional<T>> {
   static Kelvo::Optional<T> Get(const Kelvo::Ref<Any>& a) {
      Kelvo::Optional<T> v;
      if (a) v.SetValue(NarrowTo<Primitive<T>>(a.get())->GetValue());
      return v;
   }
};
template <>
struct UnboxOf<Kelvo::Optional<bool>> {
   static Kelvo::Optional<bool> Get(const Kelvo::Ref<Any>& a) {
      Kelvo::Optional<bool> v;
      if (a) v.SetValue(NarrowTo<Primitive<bool>>(a.get())->GetValue());
      return v;
   }
};
template <class T>
struct UnboxOf<T*> {
   static T* Get(const Kelvo::Ref<Any>& a) { return NarrowTo<T>(a.get()); }
};
template <class T>
T Unbox(const Args& args, size_t i) { return UnboxOf<T>::Get(args[i]); }

// Result boxing: values through Box; an out reference is stored as it is.
template <class T>
void BoxResult(Kelvo::Ref<Any>& result, const T& value) { result = Box(value); }
template <class T>
void BoxResult(Kelvo::Ref<Any>& result, const Kelvo::Ref<T>& value) {
   result = static_cast<Any*>(value.get());
}

}  // namespace Gen
}  // namespace Ovrel
