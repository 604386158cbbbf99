// Log-level option keys and the check of a whole update before any change.
#include <gtest/gtest.h>

#include <set>

#include "LogLevelOptions.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"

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
      {"another option family", {Text("Alpha", "info"), new Zun::Option::OptionValue("config.other.x", nullptr)},
       "InvalidName config.other.x"},
      {"no value stops nothing half-way", {Text("Alpha", "info"),
                                          new Zun::Option::OptionValue("config.zeltaLogLevel.Beta", nullptr)},
       "InvalidArgument changedValue: Invalid value of option config.zeltaLogLevel.Beta: no value"},
      {"a value that is not text",
       {new Zun::Option::OptionValue("config.zeltaLogLevel.Alpha", new Ovrel::Primitive<int32_t>(5)),
        Text("Beta", "info")},
       "InvalidArgument changedValue: Invalid value of option config.zeltaLogLevel.Alpha: not a string"},
      {"unknown level name", {Text("Alpha", "loud")},
       "InvalidArgument changedValue: Invalid value of option config.zeltaLogLevel.Alpha: unknown log level 'loud'"},
      {"level names are exact", {Text("Alpha", "INFO")},
       "InvalidArgument changedValue: Invalid value of option config.zeltaLogLevel.Alpha: unknown log level 'INFO'"},
      {"empty level", {Text("ALL", "")},
       "InvalidArgument changedValue: Invalid value of option config.zeltaLogLevel.ALL: unknown log level ''"},
   };
   for (Row& row : rows) {
      Ref<OptionArray> options(new OptionArray());
      for (auto* option : row.options) options->Append(option);
      EXPECT_EQ(Outcome(options.get()), row.expected) << row.what;
   }
   EXPECT_EQ(Outcome(nullptr), "");
}

}  // namespace
