// Log-level options: keys "config.zeltaLogLevel.<logger>" whose values are
// the framework's level names. "ALL" names every logger when setting and the
// logger "Default" when reading.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Ovrel/DataArray.h"
#include "Zun/Types.h"

namespace ZeltaDbg {

extern const char kLogLevelOptionPrefix[];  // "config.zeltaLogLevel."
extern const char kAllLoggers[];            // "ALL"
extern const char kDefaultLogger[];         // "Default"

// The logger part of a key; false when the key lacks the prefix.
bool ParseLogLevelKey(const std::string& key, std::string& logger);

// The logger a query of logger reads.
std::string QueryLoggerName(const std::string& logger);

struct LogLevelChange {
   std::string logger;  // as given: "ALL" or a logger name
   std::string level;
   bool operator==(const LogLevelChange& o) const { return logger == o.logger && level == o.level; }
};

using LoggerExists = std::function<bool(const std::string& logger)>;

// The key of the message that an update's fault carries: its arguments
// "option" (the option's key) and "reason".
extern const char kInvalidOptionMessageKey[];  // "com.halvex.zelta.option.invalid"

// Checks the log-level options of an update before anything is applied and
// returns their changes in array order; options of other families (and
// null elements) are skipped. Throws Zun::Fault::InvalidName for an empty or
// unknown logger, and Ovrel::Fault::InvalidArgument (property
// "changedValue") for a missing value, a value that is not text or an
// unknown level name; either fault carries the kInvalidOptionMessageKey
// message. A null array is no change.
std::vector<LogLevelChange> ValidateLogLevelUpdate(const Ovrel::DataArray<Zun::Option::OptionValue>* options,
                                                   const LoggerExists& loggerExists);

}  // namespace ZeltaDbg
