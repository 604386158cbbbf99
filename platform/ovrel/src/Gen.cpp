/*
 * Non-template helpers for generated data and managed-object code: they report bad indices and
 * null results, build diff paths, check calls before dispatch and find properties by name.
 * Property and parameter tables are arrays ended by an entry whose type is null.
 */
#include <cstring>

#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Gen/Boxing.h"
#include "Ovrel/Gen/Members.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Gen {

void ThrowBadPropertyIndex(const Type* type, int index) {
   // Example: type "Folder" and index 7 give an invalid-argument fault for "Folder[7]".
   Fault::ThrowInvalidArgument((type ? type->GetName() : std::string("property")) + "[" +
                               std::to_string(index) + "]");
}

void AddDiff(const std::string& prefix, const char* name, PropertyDiffSet& diffs) {
   diffs.Add(prefix + "." + name);
}

void DiffRef(const Any* a, const Any* b, const std::string& prefix, const char* name, uint32_t flags,
             PropertyDiffSet& diffs) {
   // When both are absent there is nothing to record, so the suffix string is not built.
   if (!a && !b) return;
   std::string suffix = std::string(".") + name;
   DiffAnyPropertiesInt(a, b, prefix, suffix.c_str(), flags, diffs);
}

void ThrowMissingResult(const std::type_info& expected) {
   Kelvo::ThrowTypeMismatchException(DemangledName(expected), "null");
}

void ThrowNullObject() { Fault::ThrowInvalidArgument("_this"); }

namespace {
bool NeedsValue(const PropertyTypeInfo& p) {
   // Optional and array parameters may be null.
   if (p.flags & (kPropOptional | kPropArray)) return false;
   switch (p.type->kind) {
      case kKindBool: case kKindInt: case kKindLong: case kKindString: case kKindDateTime:
      case kKindTypeName: case kKindMethodName: case kKindEnum:
         return true;
      default:
         return false;
   }
}
}  // namespace

void CheckInvoke(const MethodTypeInfo* methods, int methodCount, int propertyCount, int index,
                 const Args& args) {
   // Indices cover methods first, then properties: 0 to methodCount - 1 are methods and the rest
   // are property accesses.
   if (index < 0 || index >= methodCount + propertyCount) Fault::ThrowInvalidArgument("method");
   if (index >= methodCount) {
      // A property access takes no arguments.
      if (!args.empty()) Fault::ThrowInvalidArgument("arguments");
      return;
   }
   const PropertyTypeInfo* params = methods[index].params;
   size_t n = 0;
   while (params && params[n].type) ++n;
   if (args.size() != n) Fault::ThrowInvalidArgument("arguments");
   for (size_t i = 0; i < n; ++i) {
      // Example: a null argument for a required int parameter fails with that parameter's name,
      // while a null data-object argument passes here.
      if (!args[i] && NeedsValue(params[i])) Fault::ThrowInvalidArgument(params[i].name);
   }
}

int FindPropertyIndex(const PropertyTypeInfo* properties, const char* name, int length) {
   for (int i = 0; properties && properties[i].type; ++i) {
      const char* p = properties[i].name;
      // The length check lets name be a slice that is not null-terminated: "configX" with length 6
      // matches "config".
      if (static_cast<int>(std::strlen(p)) == length && std::memcmp(p, name, length) == 0) return i;
   }
   return -1;
}

}  // namespace Gen
}  // namespace Ovrel
