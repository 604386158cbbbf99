/*
 * Helpers the SOAP reader uses to refuse bad input and to turn element names and text into types
 * and values. Refuse and RefuseType build a fault, set its message and, where given, the offending
 * property or parameter, then throw the fault's Exception; callers rely on them never returning.
 * The remaining functions split prefixed names, map xsd names and enumeration tags, and create the
 * empty array an array-typed value is read into.
 */
#include "DecodeText.h"

#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {
namespace Reading {

using DateTime = Kelvo::System::DateTime;

void Refuse(const std::string& message, const std::string& where) {
   Kelvo::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument());
   fault->msg = message;
   // With an empty where the fault's invalid property stays unset.
   if (!where.empty()) fault->invalidProperty.SetValue(where);
   throw Fault::InvalidArgument::Exception(fault.get());
}

// Unlike Refuse, this always sets the invalid property, even to an empty string.
void RefuseType(const std::string& message, const std::string& where) {
   Kelvo::Ref<Fault::InvalidType> fault(new Fault::InvalidType(where));
   fault->msg = message;
   fault->invalidProperty.SetValue(where);
   throw Fault::InvalidType::Exception(fault.get());
}

// Splits at the first colon only, so "a:b:c" gives ("a", "b:c"). Both views point into name, which
// must outlive them.
std::pair<std::string_view, std::string_view> SplitName(const char* name) {
   std::string_view s(name);
   size_t colon = s.find(':');
   if (colon == std::string_view::npos) return {std::string_view(), s};
   return {s.substr(0, colon), s.substr(colon + 1)};
}

std::string NamespaceName(std::string_view uri) {
   // The size check must exceed 4, so the bare "urn:" is returned as it is, while "urn:abc" gives
   // "abc".
   if (uri.size() > 4 && uri.substr(0, 4) == "urn:") return std::string(uri.substr(4));
   return std::string(uri);
}

Type* XsdType(std::string_view name) {
   // "short" and "byte" are read as 32-bit ints and "anyURI" as a string. Callers decide what a
   // null result means.
   if (name == "string" || name == "anyURI") return GetNoType<std::string>();
   if (name == "int" || name == "short" || name == "byte") return GetNoType<int32_t>();
   if (name == "long") return GetNoType<int64_t>();
   if (name == "boolean") return GetNoType<bool>();
   if (name == "dateTime") return GetNoType<DateTime>();
   if (name == "anyType") return GetNoType<Any>();
   return nullptr;
}

Kelvo::Ref<Any> CreateArray(Type* arrayType, const std::string& where) {
   Type* item = static_cast<ArrayType*>(arrayType)->GetItemType();
   // A null item type takes kind 0, reaches the default case and is refused with the name "?".
   switch (item ? item->GetKind() : 0) {
      case kKindInt: return Kelvo::Ref<Any>(new Array<int>());
      case kKindLong: return Kelvo::Ref<Any>(new Array<int64_t>());
      case kKindString: case kKindTypeName: case kKindMethodName: return Kelvo::Ref<Any>(new Array<std::string>());
      case kKindEnum: return Kelvo::Ref<Any>(static_cast<EnumType*>(item)->GetFuncs().createArray());
      case kKindData: case kKindFault: {
         Any* a = static_cast<DataObjectType*>(item)->CreateArray();
         // A data or fault type that cannot make an array falls out of the switch and is refused
         // below.
         if (a) return Kelvo::Ref<Any>(a);
         break;
      }
      case kKindManaged: return Kelvo::Ref<Any>(new DataArray<MoRef>());
      case kKindAny: return Kelvo::Ref<Any>(new DataArray<Any>());
      default: break;
   }
   // RefuseType never returns, so no value follows.
   RefuseType("Arrays of " + (item ? item->GetName() : std::string("?")) + " are not supported", where);
}

std::string TypeDesignName(const std::string& ns, const std::string& wire) {
   Type* t = FindWireType(ns, wire);
   return t ? t->GetName() : wire;
}

int32_t EnumValue(Type* type, const std::string& text, const std::string& where) {
   auto* e = static_cast<EnumType*>(type);
   std::string_view tag(text);
   // ASCII space, tab, newline and carriage return are trimmed at both ends, so " on\n" is matched
   // as "on".
   while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\n' || tag.front() == '\t' || tag.front() == '\r'))
      tag.remove_prefix(1);
   while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\n' || tag.back() == '\t' || tag.back() == '\r'))
      tag.remove_suffix(1);
   // The result is the tag's position in the type's value list, found by a linear scan; the first
   // equal tag wins.
   for (int i = 0; i < e->GetValueCount(); ++i)
      if (e->GetTag(i) == tag) return i;
   // Only the first 64 characters of the text go into the message.
   RefuseType("Unknown value '" + text.substr(0, 64) + "' of " + e->GetName(), where);
}

}  // namespace Reading
}  // namespace Soap
}  // namespace Ovrel
