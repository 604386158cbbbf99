// The policy label file: "key = value" lines giving the display texts of the
// capability schemas. The key is the text before the first '=', the value
// the rest of the line (later '=' included); both are trimmed. Lines without
// '=' or whose key or value is empty are skipped; a later key wins. There is
// no comment syntax.
#pragma once

#include <istream>
#include <string>
#include <unordered_map>

namespace ZeltaJolmer {

using PolicyLabels = std::unordered_map<std::string, std::string>;

// The file's place below the message-catalog directory.
constexpr const char* kPolicyLabelFile = "en/policy.qmsg";

// The label file under the current message-catalog directory.
std::string PolicyLabelFilePath();

// Splits one line; false when the line gives no entry.
bool ParsePolicyLabelLine(const std::string& line, std::string& key, std::string& value);

// Every entry of the stream's lines, later keys overwriting earlier ones.
PolicyLabels ParsePolicyLabels(std::istream& in);

}  // namespace ZeltaJolmer
