// Reading JSON text into data values (internal to the JSON codec).
#pragma once

#include <string>
#include <string_view>

#include "Tovan/Data/DataValue.h"

namespace Tovan {
namespace Protocol {
namespace Json {

// The members of a request body that a call is made of: the first member of
// each name. A member not named here is checked like any value but not kept.
struct RequestMembers {
   enum class Text { Absent, String, NotString };
   struct TextMember {
      Text state = Text::Absent;
      std::string text;
   };

   // False when the body is valid JSON but not an object (a secret included).
   bool isObject = false;
   TextMember id, iface, operation;
   Data::DataValue::Ptr input, ctx;
};

// The value the text spells, or none with the reason in error.
Data::DataValue::Ptr ReadValue(std::string_view json, std::string& error);

// Reads a request body; false with the reason in error when it is not JSON.
bool ReadRequestMembers(std::string_view json, RequestMembers& members, std::string& error);

}  // namespace Json
}  // namespace Protocol
}  // namespace Tovan
