// The default localizer: locale "en_US", no message catalog (each message
// keeps its default text) and plain argument formatters.
#pragma once

#include <memory>

#include "Tovan/L10n/Localizer.h"

namespace Tovan {
namespace L10n {

struct LocalizerHelpers {
   // A new localizer on each call.
   static std::shared_ptr<Localizer> GetDefaultLocalizer();
   // Returns the message id as the template and reports L10n error 4.
   static MessageTemplateCb GetDefaultMessageTemplateCb();
   // Integers as "%lld", doubles as "%f" (precision ignored), date-times as
   // their own text; the language preference is ignored.
   static ArgumentFormatter GetDefaultFormatter();
};

}  // namespace L10n
}  // namespace Tovan
