/*
 * Gives DynamicData objects generic equality, diffing and text output by walking the property
 * records of their registered type. Walk goes through each level of the type's lineage and asks
 * that level's getPropertyAddress for the address of each own property in both objects. It passes
 * each pair to a visitor, which can stop the walk by returning false. Properties held by reference
 * are compared as Any values through AreEqualAnysInt or DiffAnyPropertiesInt, and scalars are
 * compared by kind in SameValue. Any::ToString handles primitives, references and arrays by class,
 * then falls back to this walk.
 */
#include "Ovrel/DynamicData.h"

#include <cstdio>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

using DateTime = Kelvo::System::DateTime;

// Compares one property through the addresses its getPropertyAddress gives
// (null: an unset optional, or an absent or empty reference).
bool SameValue(const PropertyTypeInfo& p, const void* a, const void* b) {
   // Two nulls count as equal; a single null counts as a difference.
   if (!a || !b) return a == b;
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName:
         return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
      case kKindInt: case kKindEnum:
         return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b);
      case kKindLong:
         return *static_cast<const int64_t*>(a) == *static_cast<const int64_t*>(b);
      case kKindBool:
         // Bools compare by truth, so any two nonzero bytes match.
         return (*static_cast<const int8_t*>(a) != 0) == (*static_cast<const int8_t*>(b) != 0);
      case kKindDateTime:
         return Detail::ValueEqual(*static_cast<const DateTime*>(a), *static_cast<const DateTime*>(b));
      // An unlisted kind compares unequal, so such a property with both values present counts as
      // different.
      default:
         return false;
   }
}

template <class Visit>
void Walk(const DynamicData* a, const DynamicData* b, Visit visit) {
   DataObjectType* type = a->_GetDataType();
   // An unregistered type throws rather than giving an empty walk.
   if (!type) throw Kelvo::NotInitializedException("Type of " + DemangledName(typeid(*a)) + " is not registered");
   // getPropertyAddress takes non-const objects; the visitors in this file only read through the
   // addresses.
   auto* ma = const_cast<DynamicData*>(a);
   auto* mb = const_cast<DynamicData*>(b);
   for (const DataObjectType* level : type->GetLineage()) {
      const DataTypeInfo* info = level->GetInfo();
      // A level without an address accessor adds no properties to the walk.
      if (!info->getPropertyAddress) continue;
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const PropertyTypeInfo& p = level->GetOwnProperty(i);
         // Stops at the first false result, which lets _IsEqual end at the first mismatch.
         if (!visit(p, info->getPropertyAddress(ma, i), info->getPropertyAddress(mb, i))) return;
      }
   }
}

}  // namespace

DynamicData::~DynamicData() = default;

bool DynamicData::_IsEqual(const Any* other, bool partialMatch) const {
   // The exact dynamic type must match, so an instance of a subclass is unequal.
   if (!other || typeid(*other) != typeid(*this)) return false;
   bool equal = true;
   Walk(this, static_cast<const DynamicData*>(other), [&](const PropertyTypeInfo& p, void* a, void* b) {
      if (IsHeldByReference(p)) {
         equal = AreEqualAnysInt(static_cast<Any*>(a), static_cast<Any*>(b), p.flags, partialMatch);
      } else {
         // With partialMatch, an unset optional scalar on other matches any value here.
         equal = (partialMatch && (p.flags & kPropOptional) && !b) || SameValue(p, a, b);
      }
      return equal;
   });
   return equal;
}

void DynamicData::_DiffProperties(const Any* other, const std::string& prefix,
                                  PropertyDiffSet& diffs) const {
   // A type mismatch records the whole prefix as a single diff.
   if (!other || typeid(*other) != typeid(*this)) {
      diffs.Add(prefix);
      return;
   }
   Walk(this, static_cast<const DynamicData*>(other), [&](const PropertyTypeInfo& p, void* a, void* b) {
      // Example path: prefix "vm.config" and property "name" give "vm.config.name".
      std::string suffix = std::string(".") + p.name;
      if (IsHeldByReference(p)) {
         DiffAnyPropertiesInt(static_cast<Any*>(a), static_cast<Any*>(b), prefix, suffix.c_str(),
                              p.flags, diffs);
      } else if (!SameValue(p, a, b)) {
         PropertyDiffSet::AddPath(prefix, suffix.c_str(), diffs);
      }
      // Never stops early, so every differing property is recorded.
      return true;
   });
}

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string ScalarText(const PropertyTypeInfo& p, const void* a) {
   if (!a) return "<unset>";
   // A secret value is never printed; only whether it is set shows.
   if (p.flags & kPropSecret) return "<secret>";
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName:
         return Quote(*static_cast<const std::string*>(a));
      case kKindInt: return std::to_string(*static_cast<const int32_t*>(a));
      case kKindEnum: {
         int32_t v = *static_cast<const int32_t*>(a);
         auto* e = dynamic_cast<EnumType*>(TypeMap::Get().GetByIdentity(p.type));
         // An enum value inside the type's range prints as its quoted tag; any other value prints
         // as the number.
         if (e && v >= 0 && v < e->GetValueCount()) return Quote(e->GetTag(v));
         return std::to_string(v);
      }
      case kKindLong: return std::to_string(*static_cast<const int64_t*>(a));
      case kKindBool: return *static_cast<const int8_t*>(a) ? "true" : "false";
      case kKindDateTime: return static_cast<const DateTime*>(a)->ToUtcString();
      default: return "?";
   }
}

}  // namespace

std::string Any::ToString() const {
   // Concrete classes are tried in turn and the first match decides the format.
   if (auto* s = dynamic_cast<const Primitive<std::string>*>(this)) return Quote(s->GetValue());
   if (auto* i = dynamic_cast<const Primitive<int32_t>*>(this)) return std::to_string(i->GetValue());
   if (auto* l = dynamic_cast<const Primitive<int64_t>*>(this)) return std::to_string(l->GetValue());
   if (auto* b = dynamic_cast<const Primitive<bool>*>(this)) return b->GetValue() ? "true" : "false";
   if (auto* m = dynamic_cast<const MoRef*>(this)) return "'" + m->GetTypeName() + ":" + m->GetId() + "'";
   if (auto* ia = dynamic_cast<const Array<int>*>(this)) {
      std::string out = "[";
      for (size_t k = 0; k < ia->GetValues().size(); ++k)
         out += (k ? ", " : "") + std::to_string(ia->GetValues()[k]);
      return out + "]";
   }
   if (auto* la = dynamic_cast<const Array<int64_t>*>(this)) {
      std::string out = "[";
      for (size_t k = 0; k < la->GetValues().size(); ++k)
         out += (k ? ", " : "") + std::to_string(la->GetValues()[k]);
      return out + "]";
   }
   if (auto* sa = dynamic_cast<const Array<std::string>*>(this)) {
      std::string out = "[";
      for (size_t k = 0; k < sa->GetValues().size(); ++k) out += (k ? ", " : "") + Quote(sa->GetValues()[k]);
      return out + "]";
   }
   if (auto* da = dynamic_cast<const DataArrayBase*>(this)) {
      std::string out = "[";
      for (size_t k = 0; k < da->GetCollectionLength(); ++k) {
         Any* e = da->GetAt(k);
         out += (k ? ", " : "") + (e ? e->ToString() : std::string("null"));
      }
      return out + "]";
   }
   auto* d = dynamic_cast<const DynamicData*>(this);
   Type* type = _GetType();
   // Objects that are not DynamicData, or have no registered data type, print only a parenthesised
   // type name, or the demangled C++ name when _GetType gives null.
   if (!d || !d->_GetDataType()) return "(" + (type ? type->GetName() : DemangledName(typeid(*this))) + ")";
   std::string out = "(" + type->GetName() + ") {";
   bool first = true;
   // Walks d against itself and uses only the first address; output looks like (T) { name = "x",
   // count = 3 }.
   Walk(d, d, [&](const PropertyTypeInfo& p, void* a, void*) {
      out += first ? " " : ", ";
      first = false;
      out += std::string(p.name) + " = ";
      if (p.flags & kPropSecret) out += a ? "<secret>" : "<unset>";
      else if (IsHeldByReference(p)) out += a ? static_cast<Any*>(a)->ToString() : "null";
      else out += ScalarText(p, a);
      return true;
   });
   return out + " }";
}

}  // namespace Ovrel
