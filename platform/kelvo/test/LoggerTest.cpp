/*
 * Tests the logging service: positional placeholder formatting, level names, messages built only
 * for enabled levels, levels set and listed by logger name through LogManager, escaping of control
 * characters in arguments, and a file sink check that an argument's line breaks cannot start a
 * record of their own. Loggers come from StaticLogger by name and keep their levels across tests,
 * so the test that changes the default level restores it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/LogEscape.h"

using namespace Kelvo;
using namespace Kelvo::Service;

TEST(LogFormat, PositionalPlaceholders) {
   // Ten values so that %10 is read as one two-digit index, not %1 followed by 0.
   std::vector<std::string> ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
   // Indexes count from 1; an index with no value, %0, %x and a lone % stay literal, %% gives %,
   // and a substituted value is not scanned again, so %2 passed as the first value stays %2.
   struct Case { const char* format; std::vector<std::string> values; const char* expected; } cases[] = {
      {"Registered service '%1'", {"x"}, "Registered service 'x'"},
      {"%2 then %1", {"one", "two"}, "two then one"},
      {"%1%1", {"ab"}, "abab"},
      {"%10 and %1", ten, "j and a"},
      {"%3 missing", {"a"}, "%3 missing"},
      {"100%% sure %", {}, "100% sure %"},
      {"%0 and %x", {"a"}, "%0 and %x"},
      {"%1", {"%2"}, "%2"},
   };
   for (const auto& c : cases) EXPECT_EQ(FormatMessage(c.format, c.values), c.expected) << c.format;
}

TEST(LogLevel, NamesAndNumbers) {
   // Names map to numbers, digits are taken as the level itself, and anything else gives -1,
   // including a digit followed by an embedded NUL and more text, since the whole string must
   // match.
   EXPECT_EQ(ParseLogLevel("info"), 5);
   EXPECT_EQ(ParseLogLevel("verbose"), 6);
   EXPECT_EQ(ParseLogLevel("error"), 3);
   EXPECT_EQ(ParseLogLevel("7"), 7);
   EXPECT_EQ(ParseLogLevel("loud"), -1);
   EXPECT_EQ(ParseLogLevel(""), -1);
   EXPECT_EQ(ParseLogLevel(std::string("5\0trailing", 10)), -1);
}

namespace {
// Counts each conversion to text, so a test can see whether a message was built.
struct Counted {
   int* conversions;
};
// Made visible inside Kelvo::Service just below, where Log's argument conversion finds it.
std::string ToLogString(const Counted& c) {
   ++*c.conversions;
   return "counted";
}
}  // namespace

namespace Kelvo {
namespace Service {
using ::ToLogString;
}
}  // namespace Kelvo

TEST(Logger, MessageBuiltOnlyWhenEnabled) {
   Ref<Logger> logger = StaticLogger("LoggerTest.gating");
   // With the level at warning, an info call must not convert its argument, while a warning call
   // converts it once.
   logger->SetLevel(kLogWarning);
   int conversions = 0;
   Log(logger, kLogInfo, "%1", Counted{&conversions});
   EXPECT_EQ(conversions, 0);
   Log(logger, kLogWarning, "%1", Counted{&conversions});
   EXPECT_EQ(conversions, 1);
   EXPECT_TRUE(logger->IsEnabled(kLogError));
   EXPECT_FALSE(logger->IsEnabled(kLogInfo));
}

TEST(LogManager, SetsLevelsByName) {
   Ref<Logger> logger = StaticLogger("LoggerTest.managed");
   // StaticLogger gives back the same object for the same name, and LogManager reaches it through
   // that name.
   EXPECT_EQ(StaticLogger("LoggerTest.managed"), logger);
   EXPECT_TRUE(LogManager::SetLevel("LoggerTest.managed", 7));
   EXPECT_EQ(logger->GetLevel(), 7);
   int level = 0;
   EXPECT_TRUE(LogManager::GetLevel("LoggerTest.managed", level));
   EXPECT_EQ(level, 7);
   // An unknown name is refused instead of creating a logger.
   EXPECT_FALSE(LogManager::SetLevel("LoggerTest.unknown", 3));
   auto names = LogManager::List();
   EXPECT_NE(std::find(names.begin(), names.end(), "LoggerTest.managed"), names.end());
   // List returns the names sorted.
   EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(LogManager, SetsAndListsLevelsByLevelName) {
   Ref<Logger> logger = StaticLogger("LoggerTest.byName");
   // The level is given by name; GetLoggers then reports name and level-name pairs, none for an
   // unknown name, one for Default and at least two for an empty name.
   LogManager::SetLogLevel("LoggerTest.byName", "trivia", false);
   EXPECT_EQ(logger->GetLevel(), kLogTrivia);
   using Pairs = std::vector<std::pair<std::string, std::string>>;
   EXPECT_EQ(LogManager::GetLoggers("LoggerTest.byName"), (Pairs{{"LoggerTest.byName", "trivia"}}));
   EXPECT_TRUE(LogManager::GetLoggers("LoggerTest.none").empty());
   EXPECT_EQ(LogManager::GetLoggers("Default").size(), 1u);
   EXPECT_GE(LogManager::GetLoggers("").size(), 2u);

   // A bad level name and an unknown logger throw different exceptions and leave the level as it
   // was.
   EXPECT_THROW(LogManager::SetLogLevel("LoggerTest.byName", "loud", false), Kelvo::InvalidArgumentException);
   EXPECT_THROW(LogManager::SetLogLevel("LoggerTest.none", "info", false), Kelvo::NotFoundException);
   EXPECT_EQ(logger->GetLevel(), kLogTrivia);

   // all: every logger and the level of loggers made later; the name is not used
   const int before = LogManager::GetDefaultLevel();
   LogManager::SetLogLevel("", "error", true);
   EXPECT_EQ(logger->GetLevel(), kLogError);
   EXPECT_EQ(StaticLogger("LoggerTest.later")->GetLevel(), kLogError);
   EXPECT_EQ(LogManager::GetLoggers("Default"), (Pairs{{"Default", "error"}}));
   // Restores the default level so loggers made later do not start at error.
   LogManager::SetDefaultLevel(before);
}

TEST(Logger, CreateLoggerNeedsTheApplication) {
   // Without a running application CreateLogger gives an empty Ref.
   EXPECT_FALSE(CreateLogger("LoggerTest.noApp"));
}

TEST(LogFormat, ControlCharactersOfArgumentsAreEscaped) {
   // Newline, carriage return and tab become a backslash and n, r or t, other control bytes and
   // 0x7f become a backslash, x and two hex digits, while backslashes, quotes and the non-ASCII
   // bytes of the last row are kept; the forged record text stays on the same line.
   struct Case { std::string value; const char* expected; } cases[] = {
      {"plain text, 'quoted' and \\ kept", "plain text, 'quoted' and \\ kept"},
      {"c1\n2026-01-01T00:00:00.000Z error ZELTA[1] [Forged] x", "c1\\n2026-01-01T00:00:00.000Z error ZELTA[1] [Forged] x"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0bel\a del\x7f", 13), "nul\\x00bel\\x07 del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
   };
   for (const auto& c : cases) EXPECT_EQ(EscapeLogArgument(c.value), c.expected) << c.expected;
}

// One trailing newline ends the argument's text; any other line break is
// escaped.
TEST(LogFormat, OneTrailingNewlineOfAnArgumentIsDropped) {
   // Only one newline is removed: two newlines leave one escaped, and a carriage return before the
   // final newline is escaped.
   struct Case { std::string value; const char* expected; } cases[] = {
      {"Fault cause: timed out\n", "Fault cause: timed out"},
      {"two\n\n", "two\\n"},
      {"\n", ""},
      {"", ""},
      {"windows\r\n", "windows\\r"},
      {"inner\nline", "inner\\nline"},
      {"no newline", "no newline"},
   };
   for (const auto& c : cases) EXPECT_EQ(LogArgumentText(c.value), c.expected) << c.expected;
}

TEST(Logger, AnArgumentCannotStartARecordOfItsOwn) {
   // mkstemp only creates a unique empty file; the sink writes to its path after the descriptor is
   // closed.
   char path[] = "/tmp/kelvo-log-XXXXXX";
   const int fd = ::mkstemp(path);
   ASSERT_GE(fd, 0);
   ::close(fd);
   // Routes logs to the temporary file; the empty LogSinkConfig after the flush turns that off
   // before the file is read and removed.
   ConfigureLogSinks({"ZELTA", path, false});
   Ref<Logger> logger = StaticLogger("LoggerTest.escape");
   logger->SetLevel(kLogInfo);
   // The format's own line break still splits the output while the argument's is escaped, giving
   // three lines in all: the first record, the format's second line, and the second record.
   Log(logger, kLogWarning, "No hosts mounted %1\nsecond line of the format", std::string("c1\n[Forged] line"));
   // The argument's trailing newline is dropped, so the second record ends in timed out.
   Log(logger, kLogWarning, "Fault cause: %1\n", std::string("timed out\n"));
   FlushLogs();
   ConfigureLogSinks(LogSinkConfig());
   std::ifstream in(path);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);) lines.push_back(line);
   ::unlink(path);
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_NE(lines[0].find("[LoggerTest.escape] No hosts mounted c1\\n[Forged] line"), std::string::npos) << lines[0];
   EXPECT_EQ(lines[1], "second line of the format");
   const std::string cause = "[LoggerTest.escape] Fault cause: timed out";
   ASSERT_GE(lines[2].size(), cause.size());
   EXPECT_EQ(lines[2].substr(lines[2].size() - cause.size()), cause) << lines[2];
}
