/*
 * Builds a localizer for "en_US" without a message catalog. Its template callback gives back the
 * message id and reports a missing format string. Its formatters write numbers with printf formats
 * and date-times as their stored text. Each call returns new callables and a new localizer.
 */
#include "common/DefaultLocalizer.h"

#include <cstdio>

#include "common/ErrorCategories.h"

namespace Tovan {
namespace L10n {

std::shared_ptr<Localizer> LocalizerHelpers::GetDefaultLocalizer() {
   return std::make_shared<Localizer>(std::vector<std::string>{"en_US"}, GetDefaultMessageTemplateCb(),
                                      GetDefaultFormatter(), LocalizerSpec{});
}

MessageTemplateCb LocalizerHelpers::GetDefaultMessageTemplateCb() {
   // The default template argument is ignored. The id itself becomes the template, and ec is set
   // to L10n error 4 on every lookup.
   return [](const std::string& id, const std::string& /*defaultTemplate*/, std::error_code& ec) {
      ec = make_error_code(L10nError::no_format_string);
      return id;
   };
}

ArgumentFormatter LocalizerHelpers::GetDefaultFormatter() {
   ArgumentFormatter f;
   f.integer = [](int64_t v, const LanguagePreference&, std::error_code& ec) {
      ec.clear();
      // 32 bytes hold the longest int64 text, "-9223372036854775808", 20 characters plus the
      // terminator.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
      return std::string(buf);
   };
   f.floating = [](double v, int /*precision*/, const LanguagePreference&, std::error_code& ec) {
      ec.clear();
      // The first call only measures; for 1.5 it returns 8 for "1.500000". The string gets n + 1
      // bytes for snprintf's terminator, and the resize then drops that byte.
      int n = std::snprintf(nullptr, 0, "%f", v);
      std::string s(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(&s[0], s.size(), "%f", v);
      s.resize(static_cast<size_t>(n));
      return s;
   };
   f.dateTime = [](const DateTime& v, const DateTimeFormat&, const TimeZoneSpec&, const LanguagePreference&,
                   std::error_code& ec) {
      ec.clear();
      return v.text;
   };
   return f;
}

}  // namespace L10n
}  // namespace Tovan
