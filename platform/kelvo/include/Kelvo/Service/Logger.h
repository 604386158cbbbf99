// Named loggers with numeric levels.
//
// A record of level m is written by a logger of level L when L >= m, and its
// text is built only then. Level names: "none" 0, "panic" 1, "critical" 2,
// "error" 3, "warning" 4, "info" 5, "verbose" 6, "trivia" 7; "log/level" and
// LogManager accept a name or a number.
//
// Messages use positional placeholders "%1".."%N"; "%%" is a literal "%", and
// a placeholder past the last value is kept as written.
//
// Record layout (one line):
//   2026-12-14T13:53:22.123Z warning ZELTA[1234] [LoggerName] message
// written to "<log/directory>/<application name>.log" when log/directory is
// set, and to standard error when log/outputToConsole is true (the default).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace Service {

enum LogLevel : int {
   kLogNone = 0, kLogPanic = 1, kLogCritical = 2, kLogError = 3,
   kLogWarning = 4, kLogInfo = 5, kLogVerbose = 6, kLogTrivia = 7,
};

// "info" -> 5, "6" -> 6; -1 for an unknown name.
int ParseLogLevel(const std::string& text);
const char* LogLevelName(int level);

class Logger : public ObjectImpl {
public:
   static Ref<Logger> sDefaultLogger;  // named "Default"

   explicit Logger(std::string name, int level = kLogInfo) : _name(std::move(name)), _level(level) {}
   const std::string& GetName() const { return _name; }
   int GetLevel() const { return _level.load(std::memory_order_relaxed); }
   void SetLevel(int level) { _level.store(level, std::memory_order_relaxed); }
   bool IsEnabled(int level) const { return level <= GetLevel(); }
   std::string ToString() const override { return "Logger '" + _name + "'"; }

   // Writes a finished message to the sinks.
   void Write(int level, const std::string& message);

private:
   std::string _name;
   std::atomic<int> _level;
};

// Named logger of the application; none before the application exists.
Ref<Logger> CreateLogger(const std::string& name);

// A logger usable during static initialisation; registered with LogManager.
Ref<Logger> StaticLogger(const std::string& name);

class LogManager {
public:
   // Sets the level of the named logger; false when no such logger exists.
   static bool SetLevel(const std::string& loggerName, int level);
   static bool GetLevel(const std::string& loggerName, int& level);
   // Names of all loggers, sorted.
   static std::vector<std::string> List();
   // Level given to loggers created from now on.
   static void SetDefaultLevel(int level);
   static int GetDefaultLevel();

   // By level name (or number): with all, every logger and the default level
   // (the name is not used); otherwise the named logger. Throws
   // InvalidArgumentException for an unknown level name and NotFoundException
   // for an unknown logger.
   static void SetLogLevel(const std::string& loggerName, const std::string& levelName, bool all);
   // (logger name, level name) pairs: every logger for an empty name, else
   // the named logger; empty when no logger has that name.
   static std::vector<std::pair<std::string, std::string>> GetLoggers(const std::string& loggerName);
};

// Sink configuration (called by the application; tests may call it directly).
struct LogSinkConfig {
   std::string identifier = "KELVO";
   std::string filePath;        // empty: no file
   bool console = true;
};
void ConfigureLogSinks(const LogSinkConfig& config);
void FlushLogs();

// "%1".."%N" substitution.
std::string FormatMessage(const char* format, const std::vector<std::string>& values);

// ---- value conversion for log arguments ----
inline std::string ToLogString(const std::string& v) { return v; }
inline std::string ToLogString(const char* v) { return v ? v : "(null)"; }
inline std::string ToLogString(char* v) { return v ? v : "(null)"; }
inline std::string ToLogString(bool v) { return v ? "true" : "false"; }
inline std::string ToLogString(char v) { return std::string(1, v); }
std::string ToLogString(const void* v);
inline std::string ToLogString(const std::exception& e) { return e.what(); }
inline std::string ToLogString(const Object& o) { return o.ToString(); }
template <class T>
std::string ToLogString(const Ref<T>& r) { return r ? ToLogString(*r) : std::string("(null)"); }
template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                                    !std::is_same_v<T, char>, int> = 0>
std::string ToLogString(T v) { return std::to_string(v); }
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
std::string ToLogString(T v) { return std::to_string(static_cast<std::underlying_type_t<T>>(v)); }

void LogInternal(Logger* logger, int level, const char* format, const std::vector<std::string>& values);

template <class... A>
void Log(Logger* logger, int level, const char* format, const A&... values) {
   if (!logger || !logger->IsEnabled(level)) return;
   LogInternal(logger, level, format, std::vector<std::string>{ToLogString(values)...});
}
template <class... A>
void Log(const Ref<Logger>& logger, int level, const char* format, const A&... values) {
   Log(logger.get(), level, format, values...);
}

}  // namespace Service
}  // namespace Kelvo
