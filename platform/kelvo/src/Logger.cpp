/*
 * Turns a format with numbered placeholders and argument strings into one log record, writes it to
 * the configured sinks, and keeps the named loggers and their levels. LogInternal checks the
 * logger's level, escapes each argument so it cannot add control characters or line breaks, fills
 * the format through FormatMessage and hands the result to Logger::Write. Write prefixes the time,
 * level name, identifier, process id and logger name, then sends the line to the optional file and
 * to stderr under the sinks mutex. The sinks and the registry are heap objects that are never
 * freed, each behind its own mutex, so logging and lookups keep working during static destruction.
 */
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/LogEscape.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Time.h"

namespace Kelvo {
namespace Service {

namespace {

// Indexed by level number: ParseLogLevel and LogLevelName both map 0..7 through this table.
const char* const kLevelNames[] = {"none", "panic", "critical", "error",
                                   "warning", "info", "verbose", "trivia"};

struct Sinks {
   std::mutex mutex;
   std::string identifier = "KELVO";
   FILE* file = nullptr;
   // Whether Write also copies each line to stderr.
   bool console = true;
};

Sinks& GetSinks() {
   static Sinks* sinks = new Sinks;  // never destroyed: logging works during exit
   return *sinks;
}

struct Registry {
   std::mutex mutex;
   std::map<std::string, Ref<Logger>> loggers;
   // Level given to each logger StaticLogger creates; SetDefaultLevel also pushes it to every
   // existing logger.
   int defaultLevel = kLogInfo;
};

Registry& GetRegistry() {
   static Registry* registry = new Registry;
   return *registry;
}

}  // namespace

// Accepts a level name or a decimal number in 0..100, and gives -1 for anything else. For example
// "warning" gives 4, "42" gives 42, and both "4x" and "-1" give -1, because the whole string must
// be consumed as the number.
int ParseLogLevel(const std::string& text) {
   for (int i = 0; i < 8; ++i)
      if (text == kLevelNames[i]) return i;
   if (text.empty()) return -1;
   char* end = nullptr;
   long v = std::strtol(text.c_str(), &end, 10);
   if (end != text.c_str() + text.size() || v < 0 || v > 100) return -1;
   return static_cast<int>(v);
}

// Numbers above 7 share the last name and negatives share the first, so 42 gives "trivia".
const char* LogLevelName(int level) {
   if (level >= 0 && level < 8) return kLevelNames[level];
   return level < 0 ? "none" : "trivia";
}

std::string ToLogString(const void* v) {
   char buf[32];
   std::snprintf(buf, sizeof buf, "%p", v);
   return buf;
}

// Replaces %N (1-based) with values[N-1] and %% with %. A % with no digits, %0 or an index past
// the end is copied as written, so with values {"x","y"} the format "%2 %1 %3 100%" becomes "y x
// %3 100%".
std::string FormatMessage(const char* format, const std::vector<std::string>& values) {
   std::string out;
   if (!format) return out;
   out.reserve(std::strlen(format) + 16 * values.size());
   for (const char* p = format; *p;) {
      if (*p != '%') { out += *p++; continue; }
      if (p[1] == '%') { out += '%'; p += 2; continue; }
      const char* d = p + 1;
      size_t index = 0;
      while (*d >= '0' && *d <= '9' && index < 100000) index = index * 10 + static_cast<size_t>(*d++ - '0');
      if (d == p + 1 || index == 0 || index > values.size()) {
         out.append(p, d == p + 1 ? 1 : static_cast<size_t>(d - p));
         p = d == p + 1 ? p + 1 : d;
         continue;
      }
      out += values[index - 1];
      p = d;
   }
   return out;
}

Ref<Logger> Logger::sDefaultLogger = StaticLogger("Default");

// The timestamp and level are built before the lock. The identifier is read under it because
// ConfigureLogSinks may replace it, and the lock also keeps lines from different threads from
// interleaving in the file and on stderr. A newline is added only when the message lacks one.
void Logger::Write(int level, const std::string& message) {
   Sinks& s = GetSinks();
   std::string line = System::FormatUtcNow();
   line += ' ';
   line += LogLevelName(level);
   line += ' ';
   std::lock_guard<std::mutex> g(s.mutex);
   line += s.identifier;
   line += '[' + std::to_string(::getpid()) + "] [" + _name + "] ";
   line += message;
   if (line.empty() || line.back() != '\n') line += '\n';
   if (s.file) std::fwrite(line.data(), 1, line.size(), s.file);
   if (s.console) std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string EscapeLogArgument(const std::string& value) {
   static const char kHex[] = "0123456789abcdef";
   std::string out;
   out.reserve(value.size());
   for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      // Every byte from 0x20 up except 0x7f passes through, including bytes of 0x80 and above, so
      // multibyte UTF-8 text is kept. Control bytes become \n, \r, \t or \xHH, so byte 0x07
      // becomes \x07.
      if (byte >= 0x20 && byte != 0x7f) {
         out += c;
         continue;
      }
      switch (c) {
         case '\n': out += "\\n"; break;
         case '\r': out += "\\r"; break;
         case '\t': out += "\\t"; break;
         default:
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
      }
   }
   return out;
}

std::string LogArgumentText(const std::string& value) {
   // Drops one trailing newline before escaping, so "abc\n" logs as abc, while "a\n\n" logs as
   // a\n.
   if (value.empty() || value.back() != '\n') return EscapeLogArgument(value);
   return EscapeLogArgument(value.substr(0, value.size() - 1));
}

void LogInternal(Logger* logger, int level, const char* format, const std::vector<std::string>& values) {
   // A disabled level returns before any escaping or formatting work is done.
   if (!logger || !logger->IsEnabled(level)) return;
   // Arguments come from callers and peers: they cannot start a record of
   // their own. The format's own line breaks stay.
   std::vector<std::string> escaped;
   escaped.reserve(values.size());
   for (const std::string& value : values) escaped.push_back(LogArgumentText(value));
   logger->Write(level, FormatMessage(format, escaped));
}

// Returns the same logger for a name on every call; a new one starts at the registry's default
// level at that moment. sDefaultLogger is created through this during static initialisation, which
// the function-local registry makes possible.
Ref<Logger> StaticLogger(const std::string& name) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   auto it = r.loggers.find(name);
   if (it != r.loggers.end()) return it->second;
   Ref<Logger> logger(new Logger(name, r.defaultLevel));
   r.loggers.emplace(name, logger);
   return logger;
}

// Only changes a logger that already exists and returns false for an unknown name.
bool LogManager::SetLevel(const std::string& loggerName, int level) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   auto it = r.loggers.find(loggerName);
   if (it == r.loggers.end()) return false;
   it->second->SetLevel(level);
   return true;
}

bool LogManager::GetLevel(const std::string& loggerName, int& level) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   auto it = r.loggers.find(loggerName);
   if (it == r.loggers.end()) return false;
   level = it->second->GetLevel();
   return true;
}

std::vector<std::string> LogManager::List() {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   std::vector<std::string> names;
   for (const auto& kv : r.loggers) names.push_back(kv.first);
   return names;
}

void LogManager::SetDefaultLevel(int level) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   r.defaultLevel = level;
   for (auto& kv : r.loggers) kv.second->SetLevel(level);
}

int LogManager::GetDefaultLevel() {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   return r.defaultLevel;
}

// Throws InvalidArgumentException for a level ParseLogLevel rejects and NotFoundException for an
// unknown logger. With all set, the logger name is ignored and every logger and the default level
// change.
void LogManager::SetLogLevel(const std::string& loggerName, const std::string& levelName, bool all) {
   int level = ParseLogLevel(levelName);
   if (level < 0) throw InvalidArgumentException("Unknown log level '" + levelName + "'");
   if (all) {
      SetDefaultLevel(level);
      return;
   }
   if (!SetLevel(loggerName, level)) throw NotFoundException("Unknown logger '" + loggerName + "'");
}

// An empty name lists every logger; results come in the map's sorted name order.
std::vector<std::pair<std::string, std::string>> LogManager::GetLoggers(const std::string& loggerName) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   std::vector<std::pair<std::string, std::string>> found;
   for (const auto& [name, logger] : r.loggers)
      if (loggerName.empty() || name == loggerName) found.emplace_back(name, LogLevelName(logger->GetLevel()));
   return found;
}

// The new file is opened before the lock is taken, so a failed open throws with the old sinks
// unchanged. Mode a appends, e (glibc) sets close-on-exec, and line buffering pushes each record
// out at its newline. The old file is closed under the lock, so no Write can use it afterwards.
void ConfigureLogSinks(const LogSinkConfig& config) {
   Sinks& s = GetSinks();
   FILE* file = nullptr;
   if (!config.filePath.empty()) {
      file = std::fopen(config.filePath.c_str(), "ae");
      if (!file) throw std::runtime_error("Cannot open log file '" + config.filePath + "': " + std::strerror(errno));
      std::setvbuf(file, nullptr, _IOLBF, 0);
   }
   std::lock_guard<std::mutex> g(s.mutex);
   if (s.file) std::fclose(s.file);
   s.file = file;
   s.identifier = config.identifier;
   s.console = config.console;
}

// Runs under the sinks mutex, so it cannot flush in the middle of a Write.
void FlushLogs() {
   Sinks& s = GetSinks();
   std::lock_guard<std::mutex> g(s.mutex);
   if (s.file) std::fflush(s.file);
   std::fflush(stderr);
}

}  // namespace Service
}  // namespace Kelvo
