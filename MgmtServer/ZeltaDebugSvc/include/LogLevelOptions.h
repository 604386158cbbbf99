// Log-level options: keys "config.zeltaLogLevel.<logger>" whose values are
// the framework's level names. "ALL" names every logger when setting and the
// logger "Default" when reading.
#pragma once

#include <string>
#include <vector>

namespace ZeltaDbg {

extern const char kLogLevelOptionPrefix[];  // "config.zeltaLogLevel."
extern const char kAllLoggers[];            // "ALL"
extern const char kDefaultLogger[];         // "Default"

// The logger part of a key; false when the key lacks the prefix.
bool ParseLogLevelKey(const std::string& key, std::string& logger);

// The logger a query of logger reads.
std::string QueryLoggerName(const std::string& logger);

// The key of the messages that an update's fault carries: their arguments
// "option" (the option's key) and "reason".
extern const char kInvalidOptionMessageKey[];  // "com.halvex.zelta.option.invalid"

// An option of an update that took no effect, and why.
struct OptionNotApplied {
   std::string key;
   std::string reason;
};

// Throws one Ovrel::Fault::InvalidArgument (property "changedValue") naming
// every option of notApplied in its text and in one kInvalidOptionMessageKey
// message per option, in that order.
[[noreturn]] void ThrowOptionsNotApplied(const std::vector<OptionNotApplied>& notApplied);

}  // namespace ZeltaDbg
