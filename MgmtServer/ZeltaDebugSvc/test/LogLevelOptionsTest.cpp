// Log-level option keys and the fault of an update that left options out.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "LogLevelOptions.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"

namespace {

// The key must begin with the exact, case-sensitive prefix "config.zeltaLogLevel.". Everything
// after it is the logger, including dots or nothing at all. A key without the trailing dot, or
// with different case, does not parse, and the logger is only compared for keys that parse.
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
   // "ALL" is queried as "Default", while other names such as "IoTracker" stay as they are.
   EXPECT_EQ(ZeltaDbg::QueryLoggerName("ALL"), "Default");
   EXPECT_EQ(ZeltaDbg::QueryLoggerName("IoTracker"), "IoTracker");
}

// One fault for every option not applied: each is named in the fault's text
// and in a message of its own, whose arguments the localisation filter keeps.
TEST(LogLevelUpdate, OneFaultNamesEveryOptionNotApplied) {
   // Each entry pairs an option key with its reason. The third entry names the option at which the
   // update stopped.
   const std::vector<ZeltaDbg::OptionNotApplied> notApplied{
      {"config.zeltaLogLevel.Alpha", "Unknown log level 'loud'"},
      {"config.zeltaLogLevel.Beta", "no value"},
      {"config.zeltaLogLevel.Gamma", "not handled: the update ended at config.zeltaLogLevel.Beta"},
   };
   // The catch returns, so reaching ADD_FAILURE means no InvalidArgument was thrown.
   try {
      ZeltaDbg::ThrowOptionsNotApplied(notApplied);
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
      EXPECT_EQ(fault->invalidProperty.GetValue(), "changedValue");
      std::string text;
      ASSERT_TRUE(fault->faultMessage);
      // There is one message per option, in the order given.
      ASSERT_EQ(fault->faultMessage->GetCollectionLength(), notApplied.size());
      for (size_t i = 0; i < notApplied.size(); ++i) {
         Ovrel::LocalizableMessage* message = fault->faultMessage->Get(i);
         EXPECT_EQ(message->key, ZeltaDbg::kInvalidOptionMessageKey);
         std::map<std::string, std::string> arguments;
         // The message arguments are key/string pairs. Collecting them into a map makes the
         // comparison independent of their order.
         for (const auto& element : message->GetArg()->GetElements()) {
            auto* argument = static_cast<Ovrel::KeyAnyValue*>(element.get());
            arguments[argument->key] = static_cast<Ovrel::Primitive<std::string>*>(argument->value.get())->GetValue();
         }
         EXPECT_EQ(arguments, (std::map<std::string, std::string>{{"option", notApplied[i].key},
                                                                  {"reason", notApplied[i].reason}}));
         // For example, "Invalid option config.zeltaLogLevel.Beta: no value".
         const std::string expected = "Invalid option " + notApplied[i].key + ": " + notApplied[i].reason;
         EXPECT_EQ(message->message.GetValue(), expected);
         // The fault text joins the message texts with "; ", so after two options it reads
         // "Invalid option config.zeltaLogLevel.Alpha: Unknown log level 'loud'; Invalid option
         // config.zeltaLogLevel.Beta: no value".
         text += (i ? "; " : "") + expected;
      }
      EXPECT_EQ(fault->msg, text);
      return;
   }
   ADD_FAILURE() << "no fault";
}

}  // namespace
