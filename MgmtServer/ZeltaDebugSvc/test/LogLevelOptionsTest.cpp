// Log-level option keys and the check of a whole update before any change.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "LogLevelOptions.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"

using Kelvo::Ref;
using ZeltaDbg::LogLevelChange;
using OptionArray = Ovrel::DataArray<Zun::Option::OptionValue>;

namespace {

TEST(LogLevelKey, PrefixAndLoggerPart) {
   struct Row {
      const char* key;
      bool parsed;
      const char* logger;
   } rows[] = {
      {"config.zeltaLogLevel.ZeltaMgmtServer", true, "ZeltaMgmtServer"},
      {"config.zeltaLogLevel.ALL", true, "ALL"},
      {"config.zeltaLogLevel.a.b", true, "a.b"},
      {"config.zeltaLogLevel.", true, ""},
      {"config.zeltaLogLevel", false, ""},
      {"config.ZeltaLogLevel.x", false, ""},
      {"foo.bar", false, ""},
      {"", false, ""},
   };
   for (const Row& row : rows) {
      std::string logger;
      EXPECT_EQ(ZeltaDbg::ParseLogLevelKey(row.key, logger), row.parsed) << row.key;
      if (row.parsed) {
         EXPECT_EQ(logger, row.logger) << row.key;
      }
   }
   EXPECT_EQ(ZeltaDbg::QueryLoggerName("ALL"), "Default");
   EXPECT_EQ(ZeltaDbg::QueryLoggerName("IoTracker"), "IoTracker");
}

Zun::Option::OptionValue* Text(const std::string& logger, const std::string& level) {
   return new Zun::Option::OptionValue("config.zeltaLogLevel." + logger, new Ovrel::Primitive<std::string>(level));
}

// The outcome of a check: the changes as "logger=level;...", or the fault's
// type and argument.
std::string Outcome(const OptionArray* options) {
   static const std::set<std::string> known{"Alpha", "Beta", "Default"};
   try {
      std::string out;
      for (const LogLevelChange& c : ZeltaDbg::ValidateLogLevelUpdate(
              options, [](const std::string& logger) { return known.count(logger) > 0; }))
         out += c.logger + "=" + c.level + ";";
      return out;
   } catch (const Zun::Fault::InvalidName::Exception& e) {
      return "InvalidName " + static_cast<Zun::Fault::InvalidName*>(e.GetFault())->name;
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
      std::string property = fault->invalidProperty.IsSet() ? fault->invalidProperty.GetValue() : "?";
      return "InvalidArgument " + property + ": " + fault->msg;
   }
}

// The fault names the option and the reason in a message of its own, as
// its arguments: the localisation filter replaces the fault's text only.
TEST(LogLevelUpdate, TheFaultsMessageNamesTheOptionAndTheReason) {
   const std::set<std::string> known{"Alpha"};
   const struct {
      Zun::Option::OptionValue* option;
      const char* reason;
   } rows[] = {
      {Text("Alpha", "loud"), "unknown log level 'loud'"},
      {new Zun::Option::OptionValue("config.zeltaLogLevel.Alpha", nullptr), "no value"},
      {Text("Gamma", "info"), "unknown logger"},
      {Text("", "info"), "no logger named"},
   };
   for (const auto& row : rows) {
      Ref<OptionArray> options(new OptionArray());
      options->Append(Text("Alpha", "info"));
      options->Append(row.option);
      const std::string key = row.option->key;
      try {
         ZeltaDbg::ValidateLogLevelUpdate(options.get(), [&](const std::string& l) { return known.count(l) > 0; });
         ADD_FAILURE() << key << ": accepted";
      } catch (const Ovrel::MethodFault::Exception& e) {
         Ovrel::MethodFault* fault = e.GetFault();
         ASSERT_TRUE(fault->faultMessage) << key;
         ASSERT_EQ(fault->faultMessage->GetCollectionLength(), 1u) << key;
         Ovrel::LocalizableMessage* message = fault->faultMessage->Get(0);
         EXPECT_EQ(message->key, ZeltaDbg::kInvalidOptionMessageKey);
         std::map<std::string, std::string> arguments;
         for (const auto& element : message->GetArg()->GetElements()) {
            auto* argument = static_cast<Ovrel::KeyAnyValue*>(element.get());
            arguments[argument->key] = static_cast<Ovrel::Primitive<std::string>*>(argument->value.get())->GetValue();
         }
         EXPECT_EQ(arguments, (std::map<std::string, std::string>{{"option", key}, {"reason", row.reason}}));
         EXPECT_EQ(message->message.GetValue(), "Invalid option " + key + ": " + row.reason);
      }
   }
}

TEST(LogLevelUpdate, WholeBatchCheckedBeforeAnyChange) {
   struct Row {
      const char* what;
      std::vector<Zun::Option::OptionValue*> options;
      std::string expected;
   } rows[] = {
      {"one logger", {Text("Alpha", "info")}, "Alpha=info;"},
      {"array order kept", {Text("Beta", "trivia"), Text("Alpha", "error")}, "Beta=trivia;Alpha=error;"},
      {"ALL needs no such logger", {Text("ALL", "warning")}, "ALL=warning;"},
      {"a level number", {Text("Alpha", "6")}, "Alpha=6;"},
      {"empty batch", {}, ""},
      {"unknown logger after a good one", {Text("Alpha", "info"), Text("Gamma", "info")}, "InvalidName Gamma"},
      {"empty logger part", {Text("", "info")}, "InvalidName "},
      {"other option families are skipped",
       {new Zun::Option::OptionValue("config.other.x", nullptr), Text("Alpha", "info"),
        new Zun::Option::OptionValue("config.vpxd.level", new Ovrel::Primitive<int32_t>(3)),
        new Zun::Option::OptionValue("zeltaLogLevel.Beta", new Ovrel::Primitive<std::string>("loud"))},
       "Alpha=info;"},
      {"a bad option after another family", {new Zun::Option::OptionValue("config.other.x", nullptr),
                                             Text("Alpha", "info"), Text("Gamma", "info")},
       "InvalidName Gamma"},
      {"no value stops nothing half-way", {Text("Alpha", "info"),
                                          new Zun::Option::OptionValue("config.zeltaLogLevel.Beta", nullptr)},
       "InvalidArgument changedValue: Invalid option config.zeltaLogLevel.Beta: no value"},
      {"a value that is not text",
       {new Zun::Option::OptionValue("config.zeltaLogLevel.Alpha", new Ovrel::Primitive<int32_t>(5)),
        Text("Beta", "info")},
       "InvalidArgument changedValue: Invalid option config.zeltaLogLevel.Alpha: not a string"},
      {"unknown level name", {Text("Alpha", "loud")},
       "InvalidArgument changedValue: Invalid option config.zeltaLogLevel.Alpha: unknown log level 'loud'"},
      {"level names are exact", {Text("Alpha", "INFO")},
       "InvalidArgument changedValue: Invalid option config.zeltaLogLevel.Alpha: unknown log level 'INFO'"},
      {"empty level", {Text("ALL", "")},
       "InvalidArgument changedValue: Invalid option config.zeltaLogLevel.ALL: unknown log level ''"},
   };
   for (Row& row : rows) {
      Ref<OptionArray> options(new OptionArray());
      for (auto* option : row.options) options->Append(option);
      EXPECT_EQ(Outcome(options.get()), row.expected) << row.what;
   }
   EXPECT_EQ(Outcome(nullptr), "");
}

}  // namespace
