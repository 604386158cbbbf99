// The localisation filter's walk over an answer: which values it enters and
// what it fills in messages and faults.
#include <cstring>
#include <map>

#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/MessageFormat.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/RuntimeData.h"
#include "Zun/Types.h"
#include "ZeltaMgmtI18nFilter.h"

namespace {

// Query result types are never localised.
constexpr char kQueryTypePrefix[] = "ostra.query.";
// Keys with this prefix are looked up under "fault.", all others under "locmsg.":
// "com.halvex.zelta.x" becomes "fault.com.halvex.zelta.x", and "a.b" becomes "locmsg.a.b".
constexpr char kProductKeyPrefix[] = "com.halvex.zelta.";
// A type name "x.y.fault.NotFound" gives the catalog key "fault.NotFound.summary".
constexpr char kFaultMarker[] = "fault.";
constexpr char kRuntimeKeyPrefix[] = "ovrel.";
// Messages that carry diagnostics rather than text for people.
const char* const kUnlocalizedKeys[] = {"backtrace", "PyTraceback", "Internal Exception"};

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool IsA(const Ovrel::Type* type, const Ovrel::Type* other) { return type && other && type->IsA(other); }

// Only arrays, data objects and faults are entered; primitive properties are never walked.
bool IsWalkedProperty(const Ovrel::PropertyTypeInfo& p) {
   return (p.flags & Ovrel::kPropArray) || p.type->kind == Ovrel::kKindData || p.type->kind == Ovrel::kKindFault;
}

// The message text with its arguments put in; no arguments leave it as it is.
std::string FormatWithArguments(const std::string& text, Ovrel::LocalizableMessage* message,
                                const Ovrel::Locale& locale) {
   // Elements that are not KeyAnyValue are ignored; when keys repeat, the last value wins.
   std::map<std::string, std::string> values;
   if (message->arg)
      for (const auto& element : message->arg->GetElements())
         if (auto* argument = dynamic_cast<Ovrel::KeyAnyValue*>(element.get()))
            values[argument->key] = Ovrel::FormatArgumentValue(argument->value.get(), locale);
   return Ovrel::FillPlaceholders(text, values);
}

std::string CatalogKeyOf(const std::string& key) {
   return (StartsWith(key, kProductKeyPrefix) ? "fault." : "locmsg.") + key;
}

// A fault the runtime raised with a message of its own (its first
// faultMessage, key "ovrel.<...>") that the catalogs do not hold, whose text
// is also the fault's msg, keeps that text instead of its type's summary.
bool KeepsRuntimeMessage(Ovrel::MethodFault* fault, const Ovrel::Locale& locale) {
   // Needs a non-empty msg and at least one faultMessage; only the first entry is examined.
   if (fault->msg.empty() || !fault->faultMessage || fault->faultMessage->GetCollectionLength() == 0) return false;
   auto* message = dynamic_cast<Ovrel::LocalizableMessage*>(fault->faultMessage->GetElements().front().get());
   if (!message || !StartsWith(message->key, kRuntimeKeyPrefix) || !message->message.IsSet()) return false;
   std::string text;
   // Kept only when the catalog has no entry for the key and msg matches the message text exactly.
   return !locale.Lookup(CatalogKeyOf(message->key), text) && fault->msg == message->message.GetValue();
}

}  // namespace

bool ZeltaMgmtI18nFilter::ShouldLocalize(const Ovrel::Type* type) const {
   if (!type) return false;
   // Faults are always localised, whatever the blacklist holds.
   if (type->GetKind() == Ovrel::kKindFault) return true;
   const Ovrel::DataObjectType* data = dynamic_cast<const Ovrel::DataObjectType*>(type);
   if (!data) {
      auto* array = dynamic_cast<const Ovrel::ArrayType*>(type);
      // An array is judged by its item type, so an array of a blacklisted type is skipped as a
      // whole.
      data = array ? dynamic_cast<const Ovrel::DataObjectType*>(array->GetItemType()) : nullptr;
   }
   if (!data) return false;
   if (StartsWith(data->GetName(), kQueryTypePrefix)) return false;
   return _excluded.count(data) == 0;
}

void ZeltaMgmtI18nFilter::Localize(Ovrel::Any* value, const Ovrel::Locale& locale) const {
   if (auto* array = dynamic_cast<Ovrel::DataArrayBase*>(value)) {
      // Null elements are skipped.
      for (const auto& element : array->GetElements())
         if (element) LocalizeObject(element.get(), locale);
      return;
   }
   LocalizeObject(value, locale);
}

void ZeltaMgmtI18nFilter::LocalizeObject(Ovrel::Any* object, const Ovrel::Locale& locale) const {
   auto* data = dynamic_cast<Ovrel::DynamicData*>(object);
   Ovrel::DataObjectType* type = data ? data->_GetDataType() : nullptr;
   // Values that are not DynamicData, or that have no data type, are left alone.
   if (!type) return;
   // A message is filled in directly; its properties are not walked.
   if (IsA(type, Ovrel::GetDoType<Ovrel::LocalizableMessage>())) {
      if (auto* message = dynamic_cast<Ovrel::LocalizableMessage*>(object)) LocalizeMessage(message, locale);
      return;
   }
   LocalizeProperties(type, data, locale);
   if (IsA(type, Ovrel::GetDoType<Ovrel::MethodFault>()))
      if (auto* fault = dynamic_cast<Ovrel::MethodFault*>(object)) LocalizeFault(fault, locale);
}

// The properties of each level, the root type's first, in declaration order.
void ZeltaMgmtI18nFilter::LocalizeProperties(const Ovrel::DataObjectType* level, Ovrel::DynamicData* object,
                                             const Ovrel::Locale& locale) const {
   // Recursing into the base first walks the root type's properties before the derived ones.
   if (const Ovrel::DataObjectType* base = level->GetDataBase()) LocalizeProperties(base, object, locale);
   const Ovrel::DataTypeInfo* info = level->GetInfo();
   // A level without a property accessor is skipped, though its bases have already been walked.
   if (!info->getPropertyAddress) return;
   for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
      if (!IsWalkedProperty(level->GetOwnProperty(i))) continue;
      auto* value = static_cast<Ovrel::Any*>(info->getPropertyAddress(object, i));
      if (value && ShouldLocalize(value->_GetType())) Localize(value, locale);
   }
}

void ZeltaMgmtI18nFilter::LocalizeMessage(Ovrel::LocalizableMessage* message, const Ovrel::Locale& locale) const {
   const std::string& key = message->key;
   if (key.empty()) return;
   for (const char* skipped : kUnlocalizedKeys)
      if (key == skipped) return;
   const std::string catalogKey = CatalogKeyOf(key);
   std::string text;
   if (locale.Lookup(catalogKey, text)) text = FormatWithArguments(text, message, locale);
   // Catalog text that is not empty replaces the message. Otherwise an unset or empty message
   // becomes the key itself, so a key with no catalog entry still shows that key.
   if (!text.empty()) message->message.SetValue(text);
   else if (!message->message.IsSet() || message->message.GetValue().empty()) message->message.SetValue(key);
}

void ZeltaMgmtI18nFilter::LocalizeFault(Ovrel::MethodFault* fault, const Ovrel::Locale& locale) const {
   Ovrel::DataObjectType* type = fault->_GetDataType();
   // A ZeltaFault that already has a msg keeps it.
   if (IsA(type, Ovrel::GetDoType<Zun::Fault::ZeltaFault>()) && !fault->msg.empty()) return;
   if (KeepsRuntimeMessage(fault, locale)) return;
   const std::string& name = type->GetName();
   const size_t marker = name.find(kFaultMarker);
   if (marker == std::string::npos) return;
   std::string pattern;
   // With no summary in the catalog the fault's msg stays as it was.
   if (locale.Lookup(name.substr(marker) + ".summary", pattern)) fault->msg = locale.FormatFault(pattern, fault);
}
