/*
 * Turns on response localisation from the "I18n" config section. Init needs the section enabled
 * and at least one locale path. It loads the message catalogs from those paths, then creates a
 * filter and adds it to the adapter server's response filters, and also enables locale updates in
 * the access checker. The filter's constructor records the blacklisted data object types and, when
 * asked to, a fixed "en" locale for sessions that have none. FilterResponse picks each call's
 * locale and localises the answer in place, logging localisation exceptions instead of passing
 * them on.
 */
#include "ZeltaMgmtI18nFilter.h"

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "ZeltaMgmtAccessChecker.h"

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace {

constexpr char kSection[] = "I18n";
constexpr char kSystemLocaleName[] = "en";

Kelvo::Service::Logger* I18nLogger() {
   static Ref<Kelvo::Service::Logger> logger = Kelvo::Service::StaticLogger("I18n");
   return logger.get();
}
// Forces the logger to be created during static initialisation rather than on first use.
const auto* gLoggerAtStart = I18nLogger();

}  // namespace

void ZeltaMgmtI18nFilter::Init() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<ConfigSection> section;
   if (!app || !app->GetConfigSection(kSection, section) || !section->GetBool("enabled", false)) return;
   Ref<ConfigSection> locale;
   if (!section->GetSection("locale", locale)) return;
   std::vector<std::string> paths;
   for (std::string path : locale->GetStringList("path")) {
      if (path.empty()) continue;
      // Each catalog directory ends in a slash: "/usr/share/loc" becomes "/usr/share/loc/".
      if (path.back() != '/') path += '/';
      paths.push_back(std::move(path));
   }
   if (paths.empty()) return;
   // Catalog problems are only logged; the filter is enabled anyway.
   for (const std::string& problem : Ovrel::InitLocale(paths))
      Log(I18nLogger(), kLogWarning, "Message catalog problem: %1", problem);
   Ref<ZeltaMgmtI18nFilter> filter(new ZeltaMgmtI18nFilter(*section));
   Ovrel::GetAdapterServer()->AddResponseFilter(filter.get());
   ZeltaMgmtAccessChecker::SetLocaleUpdateEnabled(true);
   Log(I18nLogger(), kLogInfo, "Enabled I18n filter.");
}

ZeltaMgmtI18nFilter::ZeltaMgmtI18nFilter(const ConfigSection& section) {
   Ref<ConfigSection> blacklist;
   if (section.GetSection("blacklist", blacklist)) {
      for (const std::string& name : blacklist->GetStringList("type")) {
         if (name.empty()) continue;
         // Names that are unknown, or that are not data object types, are logged and skipped.
         auto* type = dynamic_cast<Ovrel::DataObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(name));
         if (!type) {
            Log(I18nLogger(), kLogWarning, "Unrecognized data object type '%1'", name);
            continue;
         }
         _excluded.insert(type);
         Log(I18nLogger(), kLogInfo, "Disabled localization for '%1'", name);
      }
   }
   const bool systemSession = section.GetBool("enableI18nOnSystemSession", false);
   if (systemSession) {
      _systemLocale = Ovrel::CreateLocale();
      _systemLocale->SetLocale(kSystemLocaleName);
   }
   Log(I18nLogger(), kLogInfo, "Enable localization for system session: %1", systemSession);
}

const Ovrel::Locale* ZeltaMgmtI18nFilter::LocaleOf(Ovrel::Activation* activation, Ref<Kelvo::Object>& hold) const {
   // A session locale wins; hold keeps that locale object alive while the caller uses it.
   // Otherwise the system locale is used, which is null unless enableI18nOnSystemSession is set.
   if (Kelvo::Session* session = ZeltaMgmtAccessChecker::FrameworkSessionOf(activation->GetSession())) {
      hold = session->GetLocale();
      if (auto* locale = dynamic_cast<const Ovrel::Locale*>(hold.get())) return locale;
   }
   return _systemLocale.get();
}

void ZeltaMgmtI18nFilter::FilterResponse(Ovrel::Activation* activation, Ovrel::Any* value, Ref<Ovrel::Any>& replacement) {
   // The replacement is always the value itself, because localisation edits the value in place.
   replacement = value;
   // Calls marked no-localisation, and null values or activations, pass through unchanged.
   if (!value || !activation || activation->IsNoLocalization()) return;
   Ref<Kelvo::Object> hold;
   const Ovrel::Locale* locale = LocaleOf(activation, hold);
   if (!locale || !ShouldLocalize(value->_GetType())) return;
   try {
      Localize(value, *locale);
   } catch (const Kelvo::Exception& e) {
      Log(I18nLogger(), kLogWarning, "Failed to localize %1: %2", value->ToString(), e);
   }
}
