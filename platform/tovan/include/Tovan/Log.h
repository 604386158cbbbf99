// Logging interface of the REST/JSON framework.
//
// Levels run from 0 (most detailed) to 4 (most severe). A logger hands out a
// record for a level only when that level is enabled; the caller writes the
// message into the record's stream, and destroying the record emits it.
#pragma once

#include <memory>
#include <ostream>

namespace Tovan {
namespace Log {

// The framework's levels; the plug-in's adapter writes level L at Kelvo level 7 - L.
enum Level : int { kTrivia = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4 };

class LogRecord {
public:
   virtual ~LogRecord() = default;
   virtual std::ostream& stream() = 0;
};

class Logger {
public:
   virtual ~Logger() = default;
   // A record for level, or none when the level is not enabled.
   virtual std::unique_ptr<LogRecord> CreateRecord(int level) = 0;
};

}  // namespace Log
}  // namespace Tovan
