// The policy label file's line rules, case by case.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MessageCatalogManager.h"
#include "PolicyLabelFile.h"

namespace ZeltaJolmer {
namespace {

using Labels = std::map<std::string, std::string>;

// Parses the text with ParsePolicyLabels and copies the pairs into an ordered map, so the
// comparison with each case's expected map does not depend on the order in which the parser
// returns entries.
Labels Parse(const std::string& text) {
   std::istringstream in(text);
   PolicyLabels parsed = ParsePolicyLabels(in);
   return Labels(parsed.begin(), parsed.end());
}

TEST(CapabilitySchemaLabelFile, LineRules) {
   struct Case {
      const char* name;
      std::string text;
      Labels expected;
   };
   // Each case is one rule. For example, "k = v = w==" splits at its first '=' only, and both
   // sides are trimmed, which gives key "k" and value "v = w==".
   const std::vector<Case> cases = {
      {"plain line", "a=b\n", {{"a", "b"}}},
      {"white space around key and value dropped", " \tkey one \t=\t value two \n", {{"key one", "value two"}}},
      {"later '=' belong to the value", "k = v = w==\n", {{"k", "v = w=="}}},
      {"empty value skipped", "k=\nk2 =   \t\n", {}},
      {"empty key skipped", "=v\n  = v\n=\n", {}},
      {"line without '=' skipped", "no equals here\n\n   \n", {}},
      {"no comment syntax", "# note = kept\n#k=v\n", {{"# note", "kept"}, {"#k", "v"}}},
      {"later key wins", "k=1\nother=x\nk = 2\n", {{"k", "2"}, {"other", "x"}}},
      {"skipped line does not erase an earlier value", "k=1\nk=\n", {{"k", "1"}}},
      {"carriage returns of CRLF lines dropped", "a=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"last line without newline read", "a=b\nc=d", {{"a", "b"}, {"c", "d"}}},
      {"bytes outside ASCII kept", "z=\xc3\xa9t\xc3\xa9\n", {{"z", "\xc3\xa9t\xc3\xa9"}}},
      {"empty text", "", {}},
   };
   // Each case's name is streamed into the failure message, so a failure names the rule it broke,
   // and the remaining cases still run.
   for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.name;
}

TEST(CapabilitySchemaLabelFile, LivesUnderTheCatalogDirectory) {
   EXPECT_EQ(PolicyLabelFilePath(), "/usr/lib/halvex-qrd/zelta-health/pyMoZelta/zeltajolmer/catalogs/en/policy.qmsg");
   // Moving the catalog directory moves the label file with it: the path is always that directory
   // followed by "/en/policy.qmsg".
   MessageCatalogManager::SetCatalogDirectoryForTest("/tmp/catalogs-elsewhere");
   EXPECT_EQ(PolicyLabelFilePath(), "/tmp/catalogs-elsewhere/en/policy.qmsg");
   // Clears the override set above so that it does not reach later tests.
   MessageCatalogManager::SetCatalogDirectoryForTest("");
}

}  // namespace
}  // namespace ZeltaJolmer
