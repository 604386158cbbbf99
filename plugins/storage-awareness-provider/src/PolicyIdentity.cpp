/*
 * Extracts a policy id and a generation number from policy text by plain substring scanning, and
 * compares two identities. Each form is searched for throughout the text. Each candidate
 * occurrence of its key is tried in turn until the expected characters follow, so a malformed
 * early occurrence does not hide a later good one.
 */
#include "PolicyIdentity.h"

#include <cctype>
#include <limits>

#include "Kelvo/Service/Logger.h"
#include "ProviderObjects.h"

namespace ZeltaJolmer {
namespace {

// The key includes its double quotes, so the bare word without quotes is not matched.
constexpr const char kIdKey[] = "\"yendalProfileId\"";
// Matched literally, including the space and "l+" after the quoted name.
constexpr const char kGenerationKey[] = "\"yendalProfileGenerationNumber\" l+";

// The same characters as ECMAScript's \s in the C locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// Only lower-case hex digits and '-' count, so an upper-case letter ends the run.
bool IsIdChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of characters from pos that satisfy accept.
template <class Accept>
size_t RunLength(const std::string& text, size_t pos, Accept accept) {
   size_t end = pos;
   while (end < text.size() && accept(text[end])) ++end;
   return end - pos;
}

// A two-character delimiter: a backslash followed by a single quote.
bool QuoteAt(const std::string& text, size_t pos) {
   return pos + 1 < text.size() && text[pos] == '\\' && text[pos + 1] == '\'';
}

// The run of [0-9a-f-] of the first place the policy-id form matches.
bool FindPolicyId(const std::string& text, std::string& id) {
   const size_t keyLength = sizeof(kIdKey) - 1;
   // After a failed candidate the search restarts one character later.
   for (size_t at = text.find(kIdKey); at != std::string::npos; at = text.find(kIdKey, at + 1)) {
      size_t pos = at + keyLength;
      const size_t spaces = RunLength(text, pos, IsSpace);
      // At least one white-space character must separate the key from the opening delimiter.
      if (spaces == 0) continue;
      pos += spaces;
      if (!QuoteAt(text, pos)) continue;
      pos += 2;
      const size_t run = RunLength(text, pos, IsIdChar);
      // The run must be non-empty and closed by the same delimiter. For example, "yendalProfileId"
      // \'ab-12\' yields ab-12.
      if (run == 0 || !QuoteAt(text, pos + run)) continue;
      id = text.substr(pos, run);
      return true;
   }
   return false;
}

// The digits of the first place the generation form matches.
bool FindGenerationDigits(const std::string& text, std::string& digits) {
   const size_t keyLength = sizeof(kGenerationKey) - 1;
   for (size_t at = text.find(kGenerationKey); at != std::string::npos; at = text.find(kGenerationKey, at + 1)) {
      const size_t pos = at + keyLength;
      const size_t run = RunLength(text, pos, IsDigit);
      if (run == 0) continue;
      digits = text.substr(pos, run);
      return true;
   }
   return false;
}

// Decimal digits to a signed 64-bit number; false on overflow.
bool DigitsToInt64(const std::string& digits, int64_t& value) {
   constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
   int64_t result = 0;
   for (char c : digits) {
      const int digit = c - '0';
      // This checks result*10 + digit <= kMax without overflowing. With kMax ending in 7, result =
      // kMax/10 still accepts digit 7 but rejects 8.
      if (result > (kMax - digit) / 10) return false;
      result = result * 10 + digit;
   }
   value = result;
   return true;
}

}  // namespace

void ParsePolicyIdentity(const std::string& policyText, std::string& policyId, int64_t& generation) {
   std::string id;
   // A missing id leaves policyId as the caller passed it.
   if (FindPolicyId(policyText, id)) policyId = id;
   std::string digits;
   if (!FindGenerationDigits(policyText, digits)) return;
   int64_t value = 0;
   if (DigitsToInt64(digits, value)) {
      generation = value;
   } else {
      // Only the first 32 digits are logged, and generation keeps its earlier value.
      Kelvo::Service::Log(Kelvo::Service::CreateLogger(kPluginName), Kelvo::Service::kLogWarning,
                          "Ignore policy generation %1: out of range", digits.substr(0, 32));
   }
}

bool PolicyIdentityMatches(const std::string& policyId, const Kelvo::Optional<int64_t>& generation,
                           const std::string& otherPolicyId, int64_t otherGeneration) {
   // An unset first generation matches any generation.
   return policyId == otherPolicyId && (!generation.IsSet() || generation.GetValue() == otherGeneration);
}

}  // namespace ZeltaJolmer
