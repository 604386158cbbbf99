// Text forms of SOAP values (the rules are listed in Soap/Wire.h): XML
// escaping, numbers, date-times and Base64. Appenders write into the end of
// a string; parsers take the whole text and return false when it is not a
// valid form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvo/System/Time.h"

namespace Ovrel {
namespace Soap {

// Character data: & < > and carriage return escaped; characters XML 1.0 does not allow and
// malformed UTF-8 become U+FFFD.
void AppendEscapedText(std::string& out, std::string_view text);
// Attribute values: also ", tab and line feed.
void AppendEscapedAttribute(std::string& out, std::string_view text);

void AppendInt(std::string& out, int64_t value);
// Shortest text that reads back exactly; "NaN", "INF", "-INF".
void AppendDouble(std::string& out, double value);
void AppendFloat(std::string& out, float value);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ"
void AppendDateTime(std::string& out, const Kelvo::System::DateTime& value);
void AppendBase64(std::string& out, const uint8_t* data, size_t size);

// Leading and trailing XML white space is ignored by every parser.
bool ParseBool(std::string_view text, bool& value);
bool ParseInt32(std::string_view text, int32_t& value);
bool ParseInt64(std::string_view text, int64_t& value);
bool ParseDouble(std::string_view text, double& value);
bool ParseDateTime(std::string_view text, Kelvo::System::DateTime& value);
bool ParseBase64(std::string_view text, std::vector<uint8_t>& value);

}  // namespace Soap
}  // namespace Ovrel
