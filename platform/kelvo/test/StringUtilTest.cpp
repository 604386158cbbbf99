/*
 * Table-driven checks of StringUtil: ToUpper changes only ASCII letters and keeps other bytes as
 * they are.
 */
#include <gtest/gtest.h>

#include "Kelvo/StringUtil.h"

namespace {

TEST(StringUtil, ToUpperChangesAsciiLettersOnly) {
   const struct { const char* in; const char* out; } rows[] = {
      {"policy", "POLICY"}, {"Mixed-Case_9.x", "MIXED-CASE_9.X"}, {"", ""}, {"caf\xc3\xa9", "CAF\xc3\xa9"},
   };
   for (const auto& r : rows) EXPECT_EQ(Kelvo::StringUtil::ToUpper(r.in), r.out) << r.in;
}

// Trim removes space, tab, CR, LF, VT and FF at both ends, keeps inner spacing, and returns an
// empty string for all-blank input.
TEST(StringUtil, TrimRemovesWhiteSpaceAtBothEnds) {
   const struct { const char* in; const char* out; } rows[] = {
      {"  key ", "key"}, {"\t\r\nvalue with  inner space\v\f", "value with  inner space"},
      {"", ""}, {" \t \r\n", ""}, {"x", "x"}, {"a b", "a b"},
   };
   for (const auto& r : rows) EXPECT_EQ(Kelvo::StringUtil::Trim(r.in), r.out) << '"' << r.in << '"';
}

}  // namespace
