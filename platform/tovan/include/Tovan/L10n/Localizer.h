// Localizer: supported locales, message-template lookup and argument
// formatters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Tovan/Core/Activation.h"

namespace Tovan {
namespace L10n {

using LanguagePreference = std::string;
// Holds the text only; checking or parsing it is left to the dateTime formatter that receives it.
struct DateTime {
   std::string text;  // ISO 8601
};
using DateTimeFormat = std::string;
using TimeZoneSpec = std::string;

// Each callback reports failure through its error_code. Nothing here checks that a member is set,
// and calling an unset std::function throws std::bad_function_call.
struct ArgumentFormatter {
   std::function<std::string(int64_t, const LanguagePreference&, std::error_code&)> integer;
   std::function<std::string(double, int precision, const LanguagePreference&, std::error_code&)> floating;
   std::function<std::string(const DateTime&, const DateTimeFormat&, const TimeZoneSpec&, const LanguagePreference&,
                             std::error_code&)>
      dateTime;
};

// (message id, the id's default template, error out) -> template text.
using MessageTemplateCb = std::function<std::string(const std::string& id, const std::string& defaultTemplate,
                                                    std::error_code& ec)>;

struct LocalizerSpec {
   std::string defaultLocale;
};

// The constructor moves in all four parts, and nothing changes them afterwards. The accessors
// return references that stay valid for as long as the Localizer lives.
class Localizer {
public:
   Localizer(std::vector<std::string> locales, MessageTemplateCb templateCb, ArgumentFormatter formatter,
             LocalizerSpec spec)
      : _locales(std::move(locales)), _templateCb(std::move(templateCb)), _formatter(std::move(formatter)),
        _spec(std::move(spec)) {}

   const std::vector<std::string>& supportedLocales() const { return _locales; }
   const MessageTemplateCb& templateCb() const { return _templateCb; }
   const ArgumentFormatter& formatter() const { return _formatter; }
   const LocalizerSpec& spec() const { return _spec; }

private:
   std::vector<std::string> _locales;
   MessageTemplateCb _templateCb;
   ArgumentFormatter _formatter;
   LocalizerSpec _spec;
};

struct LocaleSpecHelpers {
   // The locale and format locale of the context; never fails.
   static Core::LocaleSpec ExtractLocaleSpec(const Core::ExecutionContext& ctx, std::error_code& ec) {
      // Cleared first so that an error a caller left in ec is not mistaken for a failure of this
      // call.
      ec.clear();
      return Core::LocaleSpec{ctx.locale, ctx.formatLocale};
   }
};

}  // namespace L10n
}  // namespace Tovan
