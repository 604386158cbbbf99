/*
 * Renders a data object as text that names its type and each property, walking the type lineage
 * from the root base to the most derived type. Properties held by reference are formatted
 * recursively, scalars by their kind, and secret properties print as a placeholder.
 */
#include "Ovrel/SkipUnsetFormatter.h"

#include <cstdio>

#include "Ovrel/DynamicData.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

// Reads the value at address a as the C++ type matching the property's kind; string-like kinds are
// quoted, and any other kind prints "?".
std::string ScalarText(const PropertyTypeInfo& p, const void* a) {
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName:
         return "\"" + *static_cast<const std::string*>(a) + "\"";
      case kKindInt: case kKindEnum: return std::to_string(*static_cast<const int32_t*>(a));
      case kKindLong: return std::to_string(*static_cast<const int64_t*>(a));
      case kKindBool: return *static_cast<const int8_t*>(a) ? "true" : "false";
      case kKindDateTime: return static_cast<const Kelvo::System::DateTime*>(a)->ToUtcString();
      default: return "?";
   }
}

}  // namespace

std::string SkipUnsetFormatter::Format(const Any* value) {
   if (!value) return "null";
   auto* data = dynamic_cast<const DynamicData*>(value);
   DataObjectType* type = data ? data->_GetDataType() : nullptr;
   // Values that are not dynamic data objects, or that have no data type, fall back to their own
   // ToString.
   if (!type) return value->ToString();
   auto* object = const_cast<DynamicData*>(data);
   std::string out = "(" + type->GetName() + ") {";
   bool first = true;
   for (const DataObjectType* level : type->GetLineage()) {
      const DataTypeInfo* info = level->GetInfo();
      // Levels without an address accessor contribute no properties.
      if (!info->getPropertyAddress) continue;
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const PropertyTypeInfo& p = level->GetOwnProperty(i);
         void* address = info->getPropertyAddress(object, i);
         // A null address skips the property, so unset fields leave no entry in the output.
         if (!address) continue;
         std::string text;
         if (p.flags & kPropSecret) text = "<secret>";
         else if (IsHeldByReference(p)) text = Format(static_cast<Any*>(address));
         else text = ScalarText(p, address);
         // The first entry is preceded by a space and later ones by a comma, giving for example
         // (T) { a = 1, b = "x" }.
         out += (first ? " " : ", ") + std::string(p.name) + " = " + text;
         first = false;
      }
   }
   return out + " }";
}

}  // namespace Ovrel
