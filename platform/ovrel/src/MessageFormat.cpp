/*
 * Turns templates and values into display text. FillPlaceholders replaces {name} with values from
 * a map or a lookup callback and leaves unknown names, escapes and unclosed braces as written.
 * FormatArgumentValue and FormatPropertyValue render a value by its type kind. Booleans use the
 * locale's enum labels and enums use their names. Values without a simple form fall back to
 * FormatObject.
 */
#include "Ovrel/MessageFormat.h"

#include <cstdio>

#include "Kelvo/System/Time.h"
#include "Ovrel/Locale.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/SkipUnsetFormatter.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

constexpr uint32_t kFormatSkipUnset = 1;
// Contains the kFormatSkipUnset bit, so arguments formatted as whole objects go through
// SkipUnsetFormatter.
constexpr uint32_t kArgumentFormatFlags = 19;

// Strips only spaces, not tabs; all-space input becomes empty, so such a placeholder is left as
// written.
std::string Trim(const std::string& s) {
   size_t begin = s.find_first_not_of(' ');
   if (begin == std::string::npos) return std::string();
   return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

std::string BoolText(bool value, const Locale& locale) {
   const std::string word = value ? "true" : "false";
   // Looks up "enum.true.label" or "enum.false.label" and falls back to the plain word.
   return locale.LookupDefault("enum." + word + ".label", word);
}

}  // namespace

std::string FillPlaceholders(const std::string& text, const std::map<std::string, std::string>& values) {
   // With no values nothing can be replaced and the output would equal the input, so the scan is
   // skipped.
   if (values.empty()) return text;
   return FillPlaceholders(text, [&values](const std::string& name, std::string& value) {
      auto it = values.find(name);
      if (it == values.end()) return false;
      value = it->second;
      return true;
   });
}

std::string FillPlaceholders(const std::string& text,
                             const std::function<bool(const std::string& name, std::string& value)>& lookup) {
   std::string out;
   out.reserve(text.size());
   size_t i = 0;
   while (i < text.size()) {
      const size_t open = text.find('{', i);
      if (open == std::string::npos) break;
      out.append(text, i, open - i);
      // A doubled brace is copied through as both braces rather than collapsed, and the scan
      // resumes after it.
      if (open + 1 < text.size() && text[open + 1] == '{') {
         out += "{{";
         i = open + 2;
         continue;
      }
      const size_t close = text.find('}', open + 1);
      // An unclosed brace ends the scan; the tail from that brace on is copied verbatim below.
      if (close == std::string::npos) {
         i = open;
         break;
      }
      const std::string name = Trim(text.substr(open + 1, close - open - 1));
      std::string value;
      // Example: "{ user } left" with user=ann gives "ann left"; "{other}" and "{}" stay exactly
      // as written.
      if (!name.empty() && lookup(name, value)) out += value;
      else out.append(text, open, close - open + 1);
      i = close + 1;
   }
   if (i < text.size()) out.append(text, i, std::string::npos);
   return out;
}

std::string FormatArgumentValue(const Any* value, const Locale& locale) {
   if (!value) return std::string();
   Type* type = value->_GetType();
   // Kinds without a case here, and string kinds not held as Primitive<std::string>, fall through
   // to FormatObject.
   switch (type ? type->GetKind() : 0) {
      case kKindBool: return BoolText(static_cast<const Primitive<bool>*>(value)->GetValue(), locale);
      case kKindInt: return std::to_string(static_cast<const Primitive<int32_t>*>(value)->GetValue());
      case kKindLong: return std::to_string(static_cast<const Primitive<int64_t>*>(value)->GetValue());
      case kKindString: case kKindTypeName: case kKindMethodName:
         if (auto* text = dynamic_cast<const Primitive<std::string>*>(value)) return text->GetValue();
         break;
      case kKindEnum: {
         auto* e = static_cast<EnumType*>(type);
         // The value is turned into its integer through the enum type's functions, then named.
         return e->EnumToString(e->GetFuncs().toInt(value));
      }
      default: break;
   }
   return FormatObject(value, kArgumentFormatFlags);
}

std::string FormatPropertyValue(const PropertyTypeInfo& p, const void* address, const Locale& locale) {
   if (!address) return std::string();
   // Properties held by reference store an Any at the address; all other properties store a raw
   // value laid out by kind.
   if (IsHeldByReference(p)) return FormatArgumentValue(static_cast<const Any*>(address), locale);
   switch (p.type->kind) {
      // Booleans are stored as one signed byte.
      case kKindBool: return BoolText(*static_cast<const int8_t*>(address) != 0, locale);
      case kKindInt: return std::to_string(*static_cast<const int32_t*>(address));
      case kKindLong: return std::to_string(*static_cast<const int64_t*>(address));
      case kKindString: case kKindTypeName: case kKindMethodName: return *static_cast<const std::string*>(address);
      case kKindDateTime: return static_cast<const Kelvo::System::DateTime*>(address)->ToUtcString();
      case kKindEnum: {
         auto* e = dynamic_cast<EnumType*>(TypeMap::Get().GetByIdentity(p.type));
         const int32_t v = *static_cast<const int32_t*>(address);
         // An enum whose type cannot be found by identity is printed as its number.
         return e ? e->EnumToString(v) : std::to_string(v);
      }
      // Other kinds give empty text.
      default: return std::string();
   }
}

std::string FormatObject(const Any* value, uint32_t flags) {
   if (!value) return std::string();
   if (flags & kFormatSkipUnset) return SkipUnsetFormatter::Format(value);
   return value->ToString();
}

}  // namespace Ovrel
