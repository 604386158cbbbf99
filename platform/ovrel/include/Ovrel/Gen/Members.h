// Per-member behaviour of generated data objects and faults, chosen by the
// member's C++ type: copy (deep for references), equality, difference and the
// reflection callbacks by property index. Generated classes list their
// members once in a Fields<> instance; the callbacks of their descriptor
// records are that instance's static functions.
//
// Property value storage of the reflection callbacks: a Kelvo::Ref<Any> for
// references (get and set), the member's value type otherwise; an optional
// bool moves as its byte (int8_t) in get and set and as Kelvo::Optional<bool>
// in swap.
#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>

#include "Kelvo/Optional.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"

namespace Ovrel {
namespace Gen {

inline Kelvo::System::DateTime Epoch() { return Kelvo::System::DateTime{1970, 1, 1, 0, 0, 0, 0}; }

// Raises the invalid-argument fault for an index outside the type's own
// properties.
[[noreturn]] void ThrowBadPropertyIndex(const Type* type, int index);

template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<Kelvo::Ref<T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<Kelvo::Optional<T>> : std::true_type {};

// ---- copy ----
template <class T>
const T& Copy(const T& v) { return v; }
template <class T>
Kelvo::Ref<T> Copy(const Kelvo::Ref<T>& r) {
   return r ? Kelvo::Ref<T>(static_cast<T*>(r->_Clone())) : Kelvo::Ref<T>();
}

// ---- equality ----
template <class T>
bool Equal(const T& a, const T& b, uint32_t, bool) { return Detail::ValueEqual(a, b); }
template <class T>
bool Equal(const Kelvo::Optional<T>& a, const Kelvo::Optional<T>& b, uint32_t, bool partial) {
   if (partial && !b.IsSet()) return true;
   if (a.IsSet() != b.IsSet()) return false;
   return !a.IsSet() || Detail::ValueEqual(a.GetValue(), b.GetValue());
}
inline bool Equal(const Kelvo::Optional<bool>& a, const Kelvo::Optional<bool>& b, uint32_t,
                  bool partial) {
   if (partial && !b.IsSet()) return true;
   return a == b;
}
template <class T>
bool Equal(const Kelvo::Ref<T>& a, const Kelvo::Ref<T>& b, uint32_t flags, bool partial) {
   return AreEqualAnysInt(a.get(), b.get(), flags, partial);
}

// ---- difference ----
void AddDiff(const std::string& prefix, const char* name, PropertyDiffSet& diffs);

template <class T>
void Diff(const T& a, const T& b, const std::string& prefix, const char* name, uint32_t flags,
          PropertyDiffSet& diffs) {
   if (!Equal(a, b, flags, false)) AddDiff(prefix, name, diffs);
}
void DiffRef(const Any* a, const Any* b, const std::string& prefix, const char* name,
             uint32_t flags, PropertyDiffSet& diffs);
template <class T>
void Diff(const Kelvo::Ref<T>& a, const Kelvo::Ref<T>& b, const std::string& prefix,
          const char* name, uint32_t flags, PropertyDiffSet& diffs) {
   DiffRef(a.get(), b.get(), prefix, name, flags, diffs);
}

// ---- reflection callbacks, per member ----
template <class T> constexpr bool kIsArray = std::is_base_of_v<Collection, T>;

template <class T>
void GetProp(T& m, void* out) { *static_cast<T*>(out) = m; }
template <class T>
void GetProp(Kelvo::Optional<T>& m, void* out) { *static_cast<T*>(out) = m.GetValue(); }
inline void GetProp(Kelvo::Optional<bool>& m, void* out) { *static_cast<int8_t*>(out) = m.GetByte(); }
template <class T>
void GetProp(Kelvo::Ref<T>& m, void* out) {
   Any* value;
   if constexpr (kIsArray<T>) value = GetOrCreateArray(m);
   else value = m.get();
   *static_cast<Kelvo::Ref<Any>*>(out) = value;
}

template <class T>
void* AddrProp(T& m) { return &m; }
template <class T>
void* AddrProp(Kelvo::Optional<T>& m) { return m.IsSet() ? &m.GetValue() : nullptr; }
inline void* AddrProp(Kelvo::Optional<bool>& m) { return m.IsSet() ? static_cast<void*>(&m) : nullptr; }
template <class T>
void* AddrProp(Kelvo::Ref<T>& m) {
   if constexpr (kIsArray<T>) {
      if (!m || m->GetCollectionLength() == 0) return nullptr;
   }
   return static_cast<Any*>(m.get());
}

template <class T>
void SetProp(T& m, const void* in) { m = *static_cast<const T*>(in); }
template <class T>
void SetProp(Kelvo::Optional<T>& m, const void* in) { m.SetValue(*static_cast<const T*>(in)); }
inline void SetProp(Kelvo::Optional<bool>& m, const void* in) {
   m.SetByte(*static_cast<const int8_t*>(in));
}
template <class T>
void SetProp(Kelvo::Ref<T>& m, const void* in) {
   Any* value = static_cast<const Kelvo::Ref<Any>*>(in)->get();
   if constexpr (kIsArray<T>) {
      // arrays narrow to the exact class: an enumeration array is no int array here
      if (value && typeid(*value) != typeid(T)) ThrowMismatch(typeid(T), value);
   }
   m = NarrowTo<T>(value);
}

template <class T>
void SwapProp(T& m, void* io) {
   using std::swap;
   swap(m, *static_cast<T*>(io));
}
template <class T>
void SwapProp(Kelvo::Optional<T>& m, void* io) { m.Swap(*static_cast<Kelvo::Optional<T>*>(io)); }
template <class T>
void SwapProp(Kelvo::Ref<T>& m, void* io) { std::swap(m, *static_cast<Kelvo::Ref<T>*>(io)); }

template <class T>
bool IsSetProp(const T&) { return true; }
template <class T>
bool IsSetProp(const Kelvo::Optional<T>& m) { return m.IsSet(); }
template <class T>
bool IsSetProp(const Kelvo::Ref<T>& m) {
   if constexpr (kIsArray<T>) return m && m->GetCollectionLength() > 0;
   else return static_cast<bool>(m);
}

template <class T>
void ResetProp(T&) {}
template <class T>
void ResetProp(Kelvo::Optional<T>& m) { m.Reset(); }
template <class T>
void ResetProp(Kelvo::Ref<T>& m) { m = nullptr; }

// ---- the members of one class ----
template <class X, auto... M>
struct Fields {
   static constexpr int kCount = sizeof...(M);

   static void CheckIndex(const Any* o, int i) {
      if (i < 0 || i >= kCount) ThrowBadPropertyIndex(o->_GetType(), i);
   }
   template <auto P> static void GetOne(Any* o, void* out) { GetProp(static_cast<X*>(o)->*P, out); }
   template <auto P> static void* AddrOne(Any* o) { return AddrProp(static_cast<X*>(o)->*P); }
   template <auto P> static void SetOne(Any* o, const void* in) { SetProp(static_cast<X*>(o)->*P, in); }
   template <auto P> static void SwapOne(Any* o, void* io) { SwapProp(static_cast<X*>(o)->*P, io); }
   template <auto P> static bool IsSetOne(const Any* o) { return IsSetProp(static_cast<const X*>(o)->*P); }
   template <auto P> static void ResetOne(Any* o) { ResetProp(static_cast<X*>(o)->*P); }

   static void Get(Any* o, int i, void* out) {
      static constexpr void (*table[])(Any*, void*) = {&GetOne<M>...};
      CheckIndex(o, i);
      table[i](o, out);
   }
   static void* Addr(Any* o, int i) {
      static constexpr void* (*table[])(Any*) = {&AddrOne<M>...};
      CheckIndex(o, i);
      return table[i](o);
   }
   static void Set(Any* o, int i, const void* in) {
      static constexpr void (*table[])(Any*, const void*) = {&SetOne<M>...};
      CheckIndex(o, i);
      table[i](o, in);
   }
   static void Swap(Any* o, int i, void* io) {
      static constexpr void (*table[])(Any*, void*) = {&SwapOne<M>...};
      CheckIndex(o, i);
      table[i](o, io);
   }
   static bool IsSet(const Any* o, int i) {
      static constexpr bool (*table[])(const Any*) = {&IsSetOne<M>...};
      CheckIndex(o, i);
      return table[i](o);
   }
   // Index of a non-optional property: nothing to reset.
   static void Reset(Any* o, int i) {
      static constexpr void (*table[])(Any*) = {&ResetOne<M>...};
      CheckIndex(o, i);
      table[i](o);
   }
   static bool Equal(const X* a, const X* b, bool partial, const PropertyTypeInfo* props) {
      int k = 0;
      bool eq = true;
      ((eq = eq && Gen::Equal(a->*M, b->*M, props[k].flags, partial), ++k), ...);
      return eq;
   }
   static void Diff(const X* a, const X* b, const std::string& prefix, const PropertyTypeInfo* props,
                    PropertyDiffSet& diffs) {
      int k = 0;
      ((Gen::Diff(a->*M, b->*M, prefix, props[k].name, props[k].flags, diffs), ++k), ...);
   }
};

// isPropertySet of a type without own properties.
inline bool AlwaysSet(const Any*, int) { return true; }

// The other object when it is of this object's class, else null.
template <class X>
const X* SameClass(const X* self, const Any* other) {
   if (!other || typeid(*other) != typeid(*self)) return nullptr;
   return static_cast<const X*>(other);
}

template <class X>
Any* CreateInstance() { return new X(); }
template <class X>
Any* CreateArray() { return new DataArray<X>(); }

}  // namespace Gen
}  // namespace Ovrel
