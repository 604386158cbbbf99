/*
 * Parses keys of the log-level option family, config.zeltaLogLevel.<logger>. It also turns a list
 * of refused options into one InvalidArgument fault, with one localizable message per option that
 * names the option and the reason.
 */
#include "LogLevelOptions.h"

#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"

namespace ZeltaDbg {

const char kLogLevelOptionPrefix[] = "config.zeltaLogLevel.";
const char kAllLoggers[] = "ALL";
const char kDefaultLogger[] = "Default";

const char kInvalidOptionMessageKey[] = "com.halvex.zelta.option.invalid";

namespace {

Kelvo::Ref<Ovrel::KeyAnyValue> TextArgument(const char* key, const std::string& text) {
   return Kelvo::Ref<Ovrel::KeyAnyValue>(new Ovrel::KeyAnyValue(key, new Ovrel::Primitive<std::string>(text)));
}

}  // namespace

bool ParseLogLevelKey(const std::string& key, std::string& logger) {
   static const std::string prefix(kLogLevelOptionPrefix);
   // A key shorter than the prefix, such as "foo.bar" or "", fails the compare; the bare prefix
   // passes with an empty logger.
   if (key.compare(0, prefix.size(), prefix) != 0) return false;
   logger = key.substr(prefix.size());
   return true;
}

// ALL has no logger of its own, so its level is read from Default.
std::string QueryLoggerName(const std::string& logger) { return logger == kAllLoggers ? kDefaultLogger : logger; }

// The options are named twice: in the fault's text, which the localisation
// filter replaces by the fault's summary, and as the arguments of messages
// of their own, which the filter keeps.
void ThrowOptionsNotApplied(const std::vector<OptionNotApplied>& notApplied) {
   Kelvo::Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument("changedValue"));
   for (const OptionNotApplied& option : notApplied) {
      Kelvo::Ref<Ovrel::LocalizableMessage> message(new Ovrel::LocalizableMessage());
      message->key = kInvalidOptionMessageKey;
      message->GetArg()->Append(TextArgument("option", option.key).get());
      message->GetArg()->Append(TextArgument("reason", option.reason).get());
      message->message = "Invalid option " + option.key + ": " + option.reason;
      // Two options give "Invalid option a: x; Invalid option b: y" in the fault's text.
      fault->msg += (fault->msg.empty() ? "" : "; ") + message->message.GetValue();
      fault->GetFaultMessage()->Append(message.get());
   }
   fault->Throw();
}

}  // namespace ZeltaDbg
