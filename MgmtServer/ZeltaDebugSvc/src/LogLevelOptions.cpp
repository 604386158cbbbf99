#include "LogLevelOptions.h"

#include "Kelvo/Service/Logger.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"

namespace ZeltaDbg {

const char kLogLevelOptionPrefix[] = "config.zeltaLogLevel.";
const char kAllLoggers[] = "ALL";
const char kDefaultLogger[] = "Default";

namespace {

[[noreturn]] void ThrowInvalidName(const std::string& name) {
   Zun::Fault::InvalidName::Exception(name, nullptr).Throw();
}

[[noreturn]] void ThrowInvalidValue(const std::string& key, const std::string& why) {
   Kelvo::Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument("changedValue"));
   fault->msg = "Invalid value of option " + key + ": " + why;
   fault->Throw();
}

}  // namespace

bool ParseLogLevelKey(const std::string& key, std::string& logger) {
   static const std::string prefix(kLogLevelOptionPrefix);
   if (key.compare(0, prefix.size(), prefix) != 0) return false;
   logger = key.substr(prefix.size());
   return true;
}

std::string QueryLoggerName(const std::string& logger) { return logger == kAllLoggers ? kDefaultLogger : logger; }

std::vector<LogLevelChange> ValidateLogLevelUpdate(const Ovrel::DataArray<Zun::Option::OptionValue>* options,
                                                   const LoggerExists& loggerExists) {
   std::vector<LogLevelChange> changes;
   if (!options) return changes;
   for (const auto& element : options->GetElements()) {
      auto* option = static_cast<Zun::Option::OptionValue*>(element.get());
      LogLevelChange change;
      if (!option || !ParseLogLevelKey(option->key, change.logger)) ThrowInvalidName(option ? option->key : "");
      if (!option->value) ThrowInvalidValue(option->key, "no value");
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(option->value.get());
      if (!text) ThrowInvalidValue(option->key, "not a string");
      change.level = text->GetValue();
      if (Kelvo::Service::ParseLogLevel(change.level) < 0)
         ThrowInvalidValue(option->key, "unknown log level '" + change.level + "'");
      if (change.logger.empty() || (change.logger != kAllLoggers && !loggerExists(change.logger)))
         ThrowInvalidName(change.logger);
      changes.push_back(std::move(change));
   }
   return changes;
}

}  // namespace ZeltaDbg
