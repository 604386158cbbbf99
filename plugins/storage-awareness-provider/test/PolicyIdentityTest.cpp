// Policy identities read from policy texts, and their comparison.
#include <random>
#include <regex>
#include <stdexcept>

#include "JolmerTestSupport.h"
#include "PolicyIdentity.h"

namespace JolmerTest {
namespace {

using PolicyIdentity = ProviderTest;

using ZeltaJolmer::ParsePolicyIdentity;
using ZeltaJolmer::PolicyIdentityMatches;

// "<id>|<generation>" after parsing with the presets "preset" and -2.
std::string Parse(const std::string& text) {
   // "preset" holds letters outside 0-9a-f, and -2 is negative while a generation is read from
   // digits alone. So neither preset can come out of a text, and an expectation that keeps one
   // proves that field was left untouched.
   std::string id = "preset";
   int64_t generation = -2;
   ParsePolicyIdentity(text, id, generation);
   // Joins both fields so that one comparison checks them together and a failure shows both.
   return id + "|" + std::to_string(generation);
}

// The table pins the two forms. An id is the id key, one or more white-space characters, an
// escaped quote, a run of lower-case hex digits and '-', and a closing escaped quote. A generation
// is the generation key, exactly one space, "l+", then decimal digits, of which the leading ones
// are read, so "0012abc" gives 12. A form that fails, as "aa-g" does at the "g", is skipped and
// the next one is taken. Of two valid ids the first wins.
TEST_F(PolicyIdentity, ReadsTheTwoFormsWhereverTheyAre) {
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
   // Streaming c.text names the failing case.
   for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST_F(PolicyIdentity, AGenerationBeyond64BitsIsLogged) {
   // The log file is shared with earlier tests, so matching lines are counted before the call and
   // exactly one more is required after it.
   const size_t before = CountLines("[ZeltaJolmerSvc] Ignore policy generation 99999999999999999999: out of range");
   EXPECT_EQ(Parse("\"yendalProfileGenerationNumber\" l+99999999999999999999"), "preset|-2");
   auto lines = ZeltaTest::LogLinesWith(gLogFile, "[ZeltaJolmerSvc] Ignore policy generation 99999999999999999999");
   ASSERT_EQ(lines.size(), before + 1);
   // The new line must carry the warning level.
   EXPECT_NE(lines.back().find(" warning "), std::string::npos) << lines.back();
}

TEST_F(PolicyIdentity, LongTextsAreRead) {
   const std::string longId(200 * 1024, 'a');
   const std::string digits(200 * 1024, '7');
   // longId is 200 * 1024 = 204,800 'a's, returned whole.
   EXPECT_EQ(Parse("\"yendalProfileId\" \\'" + longId + "\\'"), longId + "|-2");
   EXPECT_EQ(Parse("\"yendalProfileId\" \\'" + longId), "preset|-2");
   // 204,800 sevens far exceed the 19 digits of the largest int64, so the generation stays at its
   // preset.
   EXPECT_EQ(Parse("\"yendalProfileGenerationNumber\" l+" + digits), "preset|-2");
   // Thousands of near matches.
   std::string many;
   // Each copy leaves an id "ab" followed by the next key's '"', which is outside the id alphabet,
   // so none of the 5000 near matches completes.
   for (int i = 0; i < 5000; ++i) many += "\"yendalProfileId\" \\'ab";
   EXPECT_EQ(Parse(many), "preset|-2");
}

// Whole copies of part are appended until the length reaches size, so the text can be up to
// part.size() - 1 longer than size. For example, a part of 3 characters and a size of 4 give 6.
// The reserve covers that overshoot.
std::string Repeated(const std::string& part, size_t size) {
   std::string text;
   text.reserve(size + part.size());
   while (text.size() < size) text += part;
   return text;
}

// Texts of several MB made to trip a reader that backtracks or restarts its
// runs: each is read in one pass (a reader quadratic in the length would
// not end within the test's time-out), with the answer of the two forms.
TEST_F(PolicyIdentity, HostileTextsAreReadInOnePass) {
   // 4 << 20 is 4,194,304 characters.
   constexpr size_t kSize = 4 << 20;
   const std::string idKey = "\"yendalProfileId\"";
   // The key ends before "+", so cases can repeat it without the "+" or add "+5" once at the end.
   const std::string generationKey = "\"yendalProfileGenerationNumber\" l";
   // In the repeated cases only the last copy is completed. In "near matches" every "0a" but the
   // last runs into the next key's quote. In the generation cases only the final copy is followed
   // by "+5" or "7".
   struct Case {
      const char* name;
      std::string text;
      std::string expected;
   } cases[] = {
      {"only spaces", std::string(kSize, ' '), "preset|-2"},
      {"a key and spaces", idKey + std::string(kSize, ' '), "preset|-2"},
      {"a key, spaces and an id", idKey + std::string(kSize, '\t') + "\\'0a\\'", "0a|-2"},
      {"an unterminated id", idKey + " \\'" + std::string(kSize, 'a'), "preset|-2"},
      {"an id run into the next key", idKey + " \\'" + std::string(kSize, 'a') + idKey + " \\'b\\'", "b|-2"},
      {"partial keys", Repeated("\"yendalProfileI", kSize) + idKey + " \\'c\\'", "c|-2"},
      {"near matches", Repeated(idKey + " \\'0a", kSize) + "\\'", "0a|-2"},
      {"quotes without key", Repeated(" \\'0a\\'", kSize), "preset|-2"},
      {"generation keys without +", Repeated(generationKey, kSize) + "+5", "preset|5"},
      {"generation keys without digits", Repeated(generationKey + "+", kSize) + "7", "preset|7"},
      {"digits beyond 64 bits", generationKey + "+" + std::string(kSize, '9'), "preset|-2"},
   };
   // Failures are named by c.name, since the texts are too long to print.
   for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.name;
}

// The two patterns as std::regex reads them, with an out-of-range
// generation left unset (the scanner's rule).
std::string ParseWithRegex(const std::string& text) {
   static const std::regex idPattern("\"yendalProfileId\"\\s+\\\\'([0-9a-f-]+)\\\\'");
   static const std::regex generationPattern("\"yendalProfileGenerationNumber\" l\\+(\\d+)");
   std::string id = "preset";
   int64_t generation = -2;
   std::smatch match;
   if (std::regex_search(text, match, idPattern)) id = match[1].str();
   if (std::regex_search(text, match, generationPattern)) {
      try {
         // \d+ takes every digit, so twenty nines overflow, and std::out_of_range leaves the
         // preset -2. Leading zeros vanish in the conversion.
         generation = std::stol(match[1].str());
      } catch (const std::out_of_range&) {
      }
   }
   return id + "|" + std::to_string(generation);
}

// Random texts near the two forms: each part of a form is sometimes right
// and sometimes slightly wrong, with noise between the forms.
class NearMissTexts {
public:
   // The seed fixes the sequence, so a failing text comes back on every run.
   explicit NearMissTexts(uint32_t seed) : _random(seed) {}

   std::string Next() {
      std::string text;
      // Pick(4) yields 0 to 4, so each text has one to five forms, each after a piece of noise.
      for (int n = Pick(4); n >= 0; --n) {
         text += Pick({"", "(", " ", "x", "\"", "\\'"});
         text += Pick(2) == 0 ? IdForm() : GenerationForm();
      }
      return text;
   }

private:
   // Both bounds are inclusive: Pick(2) yields 0, 1 or 2, so Next takes an id form one time in
   // three and a generation form otherwise.
   int Pick(int max) { return std::uniform_int_distribution<int>(0, max)(_random); }
   std::string Pick(std::initializer_list<const char*> choices) {
      // Choices are equally likely, so a repeated entry is weighted: the correct id key appears
      // twice among four and is chosen half the time.
      return *(choices.begin() + Pick(static_cast<int>(choices.size()) - 1));
   }
   // The length runs from 0 to maxLength, so an empty separator or an empty id also comes up.
   std::string Run(std::initializer_list<const char*> alphabet, int maxLength) {
      std::string run;
      for (int n = Pick(maxLength); n > 0; --n) run += Pick(alphabet);
      return run;
   }
   // Every part has wrong variants: a key with "ID" or without its opening quote, an 'x' or no
   // white space, a bare ' or lone backslash for the quote, 'g', 'A' or a backslash inside the id,
   // and a missing or bare closing quote.
   std::string IdForm() {
      return Pick({"\"yendalProfileId\"", "\"yendalProfileId\"", "\"yendalProfileID\"", "yendalProfileId\""}) +
             Run({" ", " ", "\t", "\n", "\r", "x"}, 2) + Pick({"\\'", "\\'", "'", "\\"}) +
             Run({"a", "f", "0", "9", "-", "e", "b", "g", "A", "\\"}, 5) + Pick({"\\'", "\\'", "'", ""});
   }
   // The wrong variants are a missing quote, two spaces or none, a missing "+", and an upper-case
   // "L". Up to 24 digits means some values pass the int64 range, and 'x' or '-' cut the digits
   // short.
   std::string GenerationForm() {
      return Pick({"\"yendalProfileGenerationNumber\"", "\"yendalProfileGenerationNumber\"", "yendalProfileGenerationNumber"}) +
             Pick({" l+", " l+", "  l+", "l+", " l", " L+"}) + Run({"0", "1", "7", "9", "9", "x", "-"}, 24);
   }

   std::mt19937 _random;
};

TEST_F(PolicyIdentity, ReadsWhatTheTwoRegularExpressionsRead) {
   NearMissTexts texts(20261215);
   int withId = 0, withGeneration = 0;
   for (int i = 0; i < 20000; ++i) {
      const std::string text = texts.Next();
      const std::string expected = ParseWithRegex(text);
      // ASSERT ends the loop at the first disagreement and prints that text.
      ASSERT_EQ(Parse(text), expected) << text;
      // A result not starting with "preset|" had its id read. One not ending with "|-2" had a
      // generation read, since a read generation is never negative.
      withId += expected.rfind("preset|", 0) != 0;
      withGeneration += expected.compare(expected.size() - 3, 3, "|-2") != 0;
   }
   // The texts reach both forms often enough to mean something.
   EXPECT_GT(withId, 300) << withGeneration;
   // Each threshold streams the other count for diagnosis.
   EXPECT_GT(withGeneration, 300) << withId;
}

// Per these cases, the ids must be equal, and a generation given as the second argument must equal
// the fourth. An unset generation matches any.
TEST_F(PolicyIdentity, MatchesOnTheIdAndAGivenGeneration) {
   EXPECT_TRUE(PolicyIdentityMatches("p1", {}, "p1", 7));
   EXPECT_TRUE(PolicyIdentityMatches("p1", Kelvo::Optional<int64_t>(7), "p1", 7));
   EXPECT_FALSE(PolicyIdentityMatches("p1", Kelvo::Optional<int64_t>(6), "p1", 7));
   EXPECT_FALSE(PolicyIdentityMatches("p1", {}, "p2", 7));
   // An empty id matches nothing else, even with equal generations.
   EXPECT_FALSE(PolicyIdentityMatches("", Kelvo::Optional<int64_t>(-1), "p1", -1));
}

}  // namespace
}  // namespace JolmerTest
