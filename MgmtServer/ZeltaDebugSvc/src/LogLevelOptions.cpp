#include "LogLevelOptions.h"

#include "Kelvo/Service/Logger.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"

namespace ZeltaDbg {

const char kLogLevelOptionPrefix[] = "config.zeltaLogLevel.";
const char kAllLoggers[] = "ALL";
const char kDefaultLogger[] = "Default";

const char kInvalidOptionMessageKey[] = "com.halvex.zelta.option.invalid";

namespace {

// The fault names the option and the reason twice: in its text, which the
// localisation filter replaces by the fault's summary, and as the arguments
// of a message of its own, which the filter keeps.
void NameTheOption(Ovrel::MethodFault& fault, const std::string& key, const std::string& reason) {
   fault.msg = "Invalid option " + key + ": " + reason;
   Kelvo::Ref<Ovrel::LocalizableMessage> message(new Ovrel::LocalizableMessage());
   message->key = kInvalidOptionMessageKey;
   message->GetArg()->Append(
      Kelvo::Ref<Ovrel::KeyAnyValue>(new Ovrel::KeyAnyValue("option", new Ovrel::Primitive<std::string>(key))).get());
   message->GetArg()->Append(
      Kelvo::Ref<Ovrel::KeyAnyValue>(new Ovrel::KeyAnyValue("reason", new Ovrel::Primitive<std::string>(reason)))
         .get());
   message->message = fault.msg;
   fault.GetFaultMessage()->Append(message.get());
}

[[noreturn]] void ThrowInvalidName(const std::string& key, const std::string& name, const std::string& reason) {
   Kelvo::Ref<Zun::Fault::InvalidName> fault(new Zun::Fault::InvalidName(name, nullptr));
   NameTheOption(*fault, key, reason);
   fault->Throw();
}

[[noreturn]] void ThrowInvalidValue(const std::string& key, const std::string& reason) {
   Kelvo::Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument("changedValue"));
   NameTheOption(*fault, key, reason);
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
      // Options of other families are another manager's.
      if (!option || !ParseLogLevelKey(option->key, change.logger)) continue;
      if (!option->value) ThrowInvalidValue(option->key, "no value");
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(option->value.get());
      if (!text) ThrowInvalidValue(option->key, "not a string");
      change.level = text->GetValue();
      if (Kelvo::Service::ParseLogLevel(change.level) < 0)
         ThrowInvalidValue(option->key, "unknown log level '" + change.level + "'");
      if (change.logger.empty()) ThrowInvalidName(option->key, change.logger, "no logger named");
      if (change.logger != kAllLoggers && !loggerExists(change.logger))
         ThrowInvalidName(option->key, change.logger, "unknown logger");
      changes.push_back(std::move(change));
   }
   return changes;
}

}  // namespace ZeltaDbg
