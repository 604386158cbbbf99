// Execution context of a call and its activation.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Tovan {
namespace L10n {
class Localizer;
}

namespace Core {

// What the client sent along with a call: the application context (string
// pairs), the requested locale and the locale for formatting numbers and dates.
struct ExecutionContext {
   std::map<std::string, std::string> appCtx;
   std::string locale;
   std::string formatLocale;
};

struct LocaleSpec {
   std::string locale;
   std::string formatLocale;
};

// One running call: its context, a string map (the request id among others),
// its locale and localizer.
class AsyncActivation {
public:
   explicit AsyncActivation(ExecutionContext ctx) : _ctx(std::move(ctx)) {}

   const ExecutionContext& executionContext() const { return _ctx; }
   std::map<std::string, std::string>& strMap() { return _strMap; }
   const std::map<std::string, std::string>& strMap() const { return _strMap; }
   const LocaleSpec& localeSpec() const { return _localeSpec; }
   void SetLocaleSpec(LocaleSpec spec) { _localeSpec = std::move(spec); }
   const std::shared_ptr<L10n::Localizer>& localizer() const { return _localizer; }
   void SetLocalizer(std::shared_ptr<L10n::Localizer> l) { _localizer = std::move(l); }

private:
   ExecutionContext _ctx;
   std::map<std::string, std::string> _strMap;
   LocaleSpec _localeSpec;
   std::shared_ptr<L10n::Localizer> _localizer;
};

}  // namespace Core

// Records the request id of a call in its activation's string map
// under "requestId".
struct RequestIdHelper {
   static constexpr const char kKey[] = "requestId";
   static void Set(std::map<std::string, std::string>& strMap, const std::string& requestId) {
      strMap[kKey] = requestId;
   }
   static std::string Get(const std::map<std::string, std::string>& strMap) {
      auto it = strMap.find(kKey);
      return it == strMap.end() ? std::string() : it->second;
   }
};

}  // namespace Tovan
