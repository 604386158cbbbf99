/*
 * Answers only the log-level options; the generic QueryOptions and UpdateOptions always throw
 * NotImplemented. QueryLogLevelOption reads one logger's level through LogManager.
 * UpdateLogLevelOptions applies a batch in order and collects the refusals, throwing them together
 * after the loop, so the options applied before a refusal keep their effect. Failures are logged
 * on a child logger named "<parent>.OptionManager".
 */
#include "OptionManagerImpl.h"

#include "Kelvo/Exception.h"
#include "LogLevelOptions.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"

using Kelvo::Ref;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using Kelvo::Service::LogManager;
using OptionArray = Ovrel::DataArray<Zun::Option::OptionValue>;

namespace {

[[noreturn]] void ThrowNotImplemented(const char* method) {
   Ref<Ovrel::Fault::NotImplemented> fault(new Ovrel::Fault::NotImplemented());
   fault->msg = std::string(method) + " is not implemented by " + OptionManagerImpl::kMoId;
   fault->Throw();
}

Ref<Kelvo::Service::Logger> ChildLogger(const Ref<Kelvo::Service::Logger>& parent, const char* name) {
   // A parent named ZeltaDbgSvc gives "ZeltaDbgSvc.OptionManager"; with no parent the name is just
   // "OptionManager".
   return Kelvo::Service::StaticLogger(parent ? parent->GetName() + "." + name : std::string(name));
}

// The text of a level option's value; other types are a type mismatch.
const std::string& LevelText(Ovrel::Any& value) {
   // Only a string primitive passes; an int32 value throws a type mismatch that reads "Expected
   // type 'string', got 'int'".
   auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(&value);
   if (!text) {
      Ovrel::Type* type = value._GetType();
      Kelvo::ThrowTypeMismatchException(Ovrel::GetNoType<std::string>()->GetName(),
                                        type ? type->GetName() : std::string("unknown"));
   }
   return text->GetValue();
}

}  // namespace

OptionManagerImpl::OptionManagerImpl(const std::string& id, const Ref<Kelvo::Service::Logger>& parent)
   : Ovrel::ManagedObjectImpl(id), _logger(ChildLogger(parent, "OptionManager")) {}

void OptionManagerImpl::QueryOptions(const Kelvo::Optional<std::string>&, Ref<OptionArray>&) {
   ThrowNotImplemented("QueryOptions");
}

void OptionManagerImpl::UpdateOptions(OptionArray*) { ThrowNotImplemented("UpdateOptions"); }

void OptionManagerImpl::QueryLogLevelOption(const Kelvo::Optional<std::string>& name, Ref<OptionArray>& result) {
   // An unset name becomes "", which ParseLogLevelKey rejects, so both cases fail as InvalidName
   // with an empty name.
   const std::string key = name.IsSet() ? name.GetValue() : std::string();
   std::string logger;
   // This throw is outside the try, so a key of another family is not logged; only failures in the
   // lookup below are.
   if (!ZeltaDbg::ParseLogLevelKey(key, logger)) Zun::Fault::InvalidName::Exception(key, nullptr).Throw();
   try {
      Ref<OptionArray> values(new OptionArray());
      values->Append(new Zun::Option::OptionValue(key, new Ovrel::Primitive<std::string>(_GetLogLevel(logger))));
      result = values;
   } catch (const Kelvo::Exception& e) {
      Log(_logger, kLogWarning, "Failed to get ZELTA log level for %1 with EX: %2", logger, e);
      throw;
   }
}

void OptionManagerImpl::UpdateLogLevelOptions(OptionArray* changedValue) {
   if (!changedValue) return;
   std::vector<ZeltaDbg::OptionNotApplied> notApplied;
   std::string endedAt;
   for (const auto& element : changedValue->GetElements()) {
      auto* option = static_cast<Zun::Option::OptionValue*>(element.get());
      std::string logger;
      // Options of other families are another manager's.
      if (!option || !ZeltaDbg::ParseLogLevelKey(option->key, logger)) continue;
      // Once a missing value has ended the update, later options of this family are only reported,
      // e.g. "not handled: the update ended at config.zeltaLogLevel.DbgTest.beta".
      if (!endedAt.empty()) {
         notApplied.push_back({option->key, "not handled: the update ended at " + endedAt});
         continue;
      }
      if (!option->value) {
         // The update ends here; the options before it keep their effect.
         Log(_logger, kLogWarning, "Invalid option value. %1 has no value; the update ends there", option->key);
         notApplied.push_back({option->key, "no value"});
         endedAt = option->key;
         continue;
      }
      try {
         _SetLogLevel(logger, LevelText(*option->value));
      } catch (const Kelvo::Exception& e) {
         Log(_logger, kLogWarning, "Failed to set ZELTA log level for %1 with EX: %2", logger, e);
         // The exception's text becomes the reason, e.g. "Unknown logger 'DbgTest.none'", and the
         // loop goes on with the next option.
         notApplied.push_back({option->key, e.what()});
      }
   }
   // One fault names every refused option; nothing is thrown when all of them were applied.
   if (!notApplied.empty()) ZeltaDbg::ThrowOptionsNotApplied(notApplied);
}

void OptionManagerImpl::_SetLogLevel(const std::string& logger, const std::string& level) {
   // ALL goes to LogManager as an empty name with true, which AllSetsEveryLoggerAndTheDefault
   // shows reaches every logger, Default, and loggers created later.
   if (logger == ZeltaDbg::kAllLoggers) LogManager::SetLogLevel("", level, true);
   else LogManager::SetLogLevel(logger, level, false);
   Log(_logger, kLogVerbose, "Set ZELTA log level for %1 to %2.", logger, level);
}

std::string OptionManagerImpl::_GetLogLevel(const std::string& logger) {
   const std::string lookup = ZeltaDbg::QueryLoggerName(logger);
   // An empty name would list every logger.
   auto loggers = LogManager::GetLoggers(lookup);
   // The empty case comes from the bare prefix key; front() is read only once the list is known to
   // be non-empty.
   if (lookup.empty() || loggers.empty()) Zun::Fault::InvalidName::Exception(lookup, nullptr).Throw();
   return loggers.front().second;
}
