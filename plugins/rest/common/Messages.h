// Brace-template formatting, messages and error values built from error codes.
//
// Template rules: "{{" and "}}" are literal braces; "{index:spec}" is a
// placeholder. An index N > 0 takes argument N (from 1); an index that is
// empty, 0, or does not start with a digit takes the next argument in order.
// A "{" without a closing brace runs to the end of the template; a lone "}"
// acts as an empty placeholder and ends the expansion. A placeholder without
// an argument stops the expansion with "TOVAN Format Error" 3.
//
// String specs: "" or "s" write the text as it is; otherwise a spec of the
// form [-][width][.precision] (width and precision at most 4 digits) pads to
// width (left-aligned with "-") after cutting to precision bytes, as printf's
// "%<spec>s" would. Any other spec writes the text as it is.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Tovan/BaseMessage.h"
#include "Tovan/Data/ErrorValue.h"

namespace Tovan {

struct FormatArg {
   const void* value;
   void (*write)(std::ostream& os, const void* value, std::string_view spec);
};

FormatArg MakeFormatArg(const std::string& s);

void FormatMessage(std::ostream& os, std::string_view tmpl, const FormatArg* args, size_t count,
                   std::error_code& ec);
std::string FormatMessage(std::string_view tmpl, const std::vector<std::string>& args, std::error_code& ec);
std::string FormatMessage(std::string_view tmpl, const std::string& arg);

// A message whose default text is tmpl expanded with arg.
BaseMessage MakeMessage(const std::string& id, const std::string& tmpl, const std::string& arg);
// The same with the id's default template.
BaseMessage MakeMessage(const std::string& id, const std::string& arg);

// None for a code of 0; otherwise "system_error" with one message of msgId
// whose argument is the code's text.
std::shared_ptr<const Data::ErrorValue> ErrorValueFromErrorCode(const boost::system::error_code& ec,
                                                                const std::string& msgId);

}  // namespace Tovan
