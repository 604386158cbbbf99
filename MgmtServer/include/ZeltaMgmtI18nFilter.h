// The localisation response filter: every answer of a managed-object call,
// result or fault, gets the texts of its localisable messages and faults in
// the caller's language. The language is the locale object of the caller's
// daemon session (attached at login), or "en" for sessions without one when
// "enableI18nOnSystemSession" is set. Texts come from the message catalogs
// (format: Ovrel/Locale.h) under the keys
//   "locmsg.<key>"   a message whose key does not start with "com.halvex.zelta."
//   "fault.<key>"    a message whose key does
//   "fault.<Name>.summary"  a fault whose type name holds "fault.<Name>"
// Configuration section "I18n": "enabled", repeated "path" under "locale",
// repeated "type" under "blacklist", "enableI18nOnSystemSession".
#pragma once

#include <set>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Config.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/Locale.h"
#include "Ovrel/Type.h"

namespace Ovrel {
class DynamicData;
class LocalizableMessage;
class MethodFault;
}  // namespace Ovrel

class ZeltaMgmtI18nFilter : public Ovrel::ActivationResponseFilter, public Kelvo::ObjectImpl {
public:
   // Once, at the server's start: when localisation is enabled and catalog
   // directories are configured, loads the catalogs, adds the filter to the
   // adapter server and turns the access checker's locale updates on.
   static void Init();

   explicit ZeltaMgmtI18nFilter(const Kelvo::Service::ConfigSection& section);

   // Localises value in place; the replacement keeps the same value.
   void FilterResponse(Ovrel::Activation* activation, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& replacement);
   void Filter(Ovrel::Activation* activation, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& replacement) override {
      FilterResponse(activation, value, replacement);
   }
   using Ovrel::ActivationResponseFilter::Filter;

   // Whether values of the type are localised: faults always; data objects
   // and arrays of them unless excluded or one of the runtime's query types.
   bool ShouldLocalize(const Ovrel::Type* type) const;
   // Localises a data object, fault or array of them in the locale.
   void Localize(Ovrel::Any* value, const Ovrel::Locale& locale) const;

private:
   void LocalizeObject(Ovrel::Any* object, const Ovrel::Locale& locale) const;
   void LocalizeProperties(const Ovrel::DataObjectType* level, Ovrel::DynamicData* object,
                           const Ovrel::Locale& locale) const;
   void LocalizeMessage(Ovrel::LocalizableMessage* message, const Ovrel::Locale& locale) const;
   void LocalizeFault(Ovrel::MethodFault* fault, const Ovrel::Locale& locale) const;
   const Ovrel::Locale* LocaleOf(Ovrel::Activation* activation, Kelvo::Ref<Kelvo::Object>& hold) const;

   std::set<const Ovrel::DataObjectType*> _excluded;
   Kelvo::Ref<Ovrel::Locale> _systemLocale;
};
