// The reader's refusals and the decoding of values from their text: kinds,
// names, xsd types, arrays to fill, numbers and enumeration tags.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Ovrel/Any.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Soap {
namespace Reading {

// An InvalidArgument fault naming where (the property or parameter), when given.
[[noreturn]] void Refuse(const std::string& message, const std::string& where = std::string());
// An InvalidType fault naming where.
[[noreturn]] void RefuseType(const std::string& message, const std::string& where);

inline bool IsAny(const Type* t) { return !t || t->GetKind() == kKindAny; }
inline bool IsStringKind(uint32_t k) { return k == kKindString || k == kKindTypeName || k == kKindMethodName; }
inline bool IsObjectKind(uint32_t k) { return k == kKindData || k == kKindFault; }

inline bool IsWhiteSpace(std::string_view text) {
   for (char c : text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
   return true;
}

// "p:local" -> ("p", "local"); "local" -> ("", "local").
std::pair<std::string_view, std::string_view> SplitName(const char* name);

// "urn:X" -> "X"; other URIs as they are.
std::string NamespaceName(std::string_view uri);

// The type of an xsd type name; null for one not read.
Type* XsdType(std::string_view name);

// An empty array of arrayType; refuses item types no array holds.
Kelvo::Ref<Any> CreateArray(Type* arrayType, const std::string& where);

// The design name of the wire type name in namespace ns, or wire itself.
std::string TypeDesignName(const std::string& ns, const std::string& wire);

template <class T, class Parse>
T ParseOrRefuse(const std::string& text, Parse parse, const char* what, const std::string& where) {
   T value{};
   if (!parse(text, value)) RefuseType("Not a valid " + std::string(what) + ": '" + text.substr(0, 64) + "'", where);
   return value;
}

// The position of an enumeration's tag (surrounding white space ignored).
int32_t EnumValue(Type* type, const std::string& text, const std::string& where);

}  // namespace Reading
}  // namespace Soap
}  // namespace Ovrel
