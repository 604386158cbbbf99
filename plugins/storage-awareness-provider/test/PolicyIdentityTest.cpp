// Policy identities read from policy texts, and their comparison.
#include "JolmerTestSupport.h"
#include "PolicyIdentity.h"

namespace JolmerTest {
namespace {

using ZeltaJolmer::ParsePolicyIdentity;
using ZeltaJolmer::PolicyIdentityMatches;

// "<id>|<generation>" after parsing with the presets "preset" and -2.
std::string Parse(const std::string& text) {
   std::string id = "preset";
   int64_t generation = -2;
   ParsePolicyIdentity(text, id, generation);
   return id + "|" + std::to_string(generation);
}

TEST(PolicyIdentity, ReadsTheTwoFormsWhereverTheyAre) {
   struct Case {
      std::string text;
      std::string expected;
   } cases[] = {
      {R"((("yendalProfileId" \'aa-01-ff\') ("yendalProfileGenerationNumber" l+42)))", "aa-01-ff|42"},
      {"\"yendalProfileId\"\t\n \\'0a\\'", "0a|-2"},
      {"\"yendalProfileId\" \\'AA\\'", "preset|-2"},                       // upper-case hex is no id
      {"\"yendalProfileId\"\\'aa\\'", "preset|-2"},                        // white space is required
      {"\"yendalProfileId\" 'aa'", "preset|-2"},                           // the quotes are escaped
      {"\"yendalProfileId\" \\'aa", "preset|-2"},                          // unterminated
      {"\"yendalProfileId\" \\'\\'", "preset|-2"},                         // empty id
      {"\"yendalProfileId\" \\'aa-g\\' \"yendalProfileId\" \\'bb\\'", "bb|-2"},  // the first match
      {"\"yendalProfileId\" \\'cc\\' \"yendalProfileId\" \\'bb\\'", "cc|-2"},
      {"\"yendalProfileGenerationNumber\"  l+5", "preset|-2"},             // exactly one space
      {"\"yendalProfileGenerationNumber\" l+", "preset|-2"},
      {"\"yendalProfileGenerationNumber\" l+x \"yendalProfileGenerationNumber\" l+7", "preset|7"},
      {"\"yendalProfileGenerationNumber\" l+0012abc", "preset|12"},
      {"\"yendalProfileGenerationNumber\" l+9223372036854775807", "preset|9223372036854775807"},
      {"\"yendalProfileGenerationNumber\" l+00000000000000000000000009", "preset|9"},
      {"\"yendalProfileGenerationNumber\" l+9223372036854775808", "preset|-2"},  // beyond 64 bits
      {"\"yendalProfileGenerationNumber\" l+99999999999999999999", "preset|-2"},
      {"", "preset|-2"},
   };
   for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(PolicyIdentity, AGenerationBeyond64BitsIsLogged) {
   const size_t before = CountLines("[ZeltaJolmerSvc] Ignore policy generation 99999999999999999999: out of range");
   EXPECT_EQ(Parse("\"yendalProfileGenerationNumber\" l+99999999999999999999"), "preset|-2");
   auto lines = ZeltaTest::LogLinesWith(gLogFile, "[ZeltaJolmerSvc] Ignore policy generation 99999999999999999999");
   ASSERT_EQ(lines.size(), before + 1);
   EXPECT_NE(lines.back().find(" warning "), std::string::npos) << lines.back();
}

TEST(PolicyIdentity, LongTextsAreRead) {
   const std::string longId(200 * 1024, 'a');
   const std::string digits(200 * 1024, '7');
   EXPECT_EQ(Parse("\"yendalProfileId\" \\'" + longId + "\\'"), longId + "|-2");
   EXPECT_EQ(Parse("\"yendalProfileId\" \\'" + longId), "preset|-2");
   EXPECT_EQ(Parse("\"yendalProfileGenerationNumber\" l+" + digits), "preset|-2");
   // Thousands of near matches.
   std::string many;
   for (int i = 0; i < 5000; ++i) many += "\"yendalProfileId\" \\'ab";
   EXPECT_EQ(Parse(many), "preset|-2");
}

TEST(PolicyIdentity, MatchesOnTheIdAndAGivenGeneration) {
   EXPECT_TRUE(PolicyIdentityMatches("p1", {}, "p1", 7));
   EXPECT_TRUE(PolicyIdentityMatches("p1", Kelvo::Optional<int64_t>(7), "p1", 7));
   EXPECT_FALSE(PolicyIdentityMatches("p1", Kelvo::Optional<int64_t>(6), "p1", 7));
   EXPECT_FALSE(PolicyIdentityMatches("p1", {}, "p2", 7));
   EXPECT_FALSE(PolicyIdentityMatches("", Kelvo::Optional<int64_t>(-1), "p1", -1));
}

}  // namespace
}  // namespace JolmerTest
