// Texts of localisable messages: placeholders filled with argument values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Ovrel/Any.h"
#include "Ovrel/Descriptors.h"

namespace Ovrel {

class Locale;

// Copies text with its placeholders replaced: "{{" is copied as it stands;
// "{" name "}" (name trimmed of spaces) becomes the name's value when the
// table holds the name and stays as written otherwise; from a "{" with no
// later "}" the rest is copied unchanged. An empty table leaves text as it is.
std::string FillPlaceholders(const std::string& text, const std::map<std::string, std::string>& values);
// The same with the values asked for by name, each when its placeholder is
// met: lookup answers false for a name it does not know.
std::string FillPlaceholders(const std::string& text,
                             const std::function<bool(const std::string& name, std::string& value)>& lookup);

// The text of a message argument's value: empty for none; "true"/"false" for
// a boolean, or the locale's "enum.true.label"/"enum.false.label" entry when
// it has one; integers in decimal; text values unchanged; an enumeration
// value's name; anything else FormatObject(value, 19).
std::string FormatArgumentValue(const Any* value, const Locale& locale);

// The same for a property of a data object, given by the address its type's
// getPropertyAddress answers (the value itself for reference kinds).
std::string FormatPropertyValue(const PropertyTypeInfo& property, const void* address, const Locale& locale);

// The runtime's text of any value: flag 1 leaves out the members that are not
// set (as SkipUnsetFormatter does), otherwise as Any::ToString. The texts are
// always one line with secret (flag 512) values hidden, so the other flag
// bits change nothing.
std::string FormatObject(const Any* value, uint32_t flags);

}  // namespace Ovrel
