/*
 * Reads "key = value" label lines from a stream into a map, where a later key overwrites an
 * earlier one.
 */
#include "PolicyLabelFile.h"

#include "Kelvo/StringUtil.h"
#include "MessageCatalogManager.h"

namespace ZeltaJolmer {

// The directory is read on every call, so the path follows the current catalog directory.
std::string PolicyLabelFilePath() { return MessageCatalogManager::GetCatalogDirectory() + "/" + kPolicyLabelFile; }

bool ParsePolicyLabelLine(const std::string& line, std::string& key, std::string& value) {
   const size_t equals = line.find('=');
   if (equals == std::string::npos) return false;
   key = Kelvo::StringUtil::Trim(line.substr(0, equals));
   value = Kelvo::StringUtil::Trim(line.substr(equals + 1));
   return !key.empty() && !value.empty();
}

PolicyLabels ParsePolicyLabels(std::istream& in) {
   PolicyLabels labels;
   std::string line, key, value;
   while (std::getline(in, line))
      if (ParsePolicyLabelLine(line, key, value)) labels[key] = value;
   return labels;
}

}  // namespace ZeltaJolmer
