// Configuration files: parse, read, merge and write back any input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Config.h"

using namespace Kelvo::Service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   Kelvo::Ref<ConfigSection> root;
   try {
      root = ParseXmlConfig(text, "fuzz");
   } catch (const Kelvo::Exception&) {
      return 0;
   }
   for (const auto& key : root->GetChildKeys()) {
      root->GetString(key);
      root->GetStringList(key + "/x");
      try {
         root->GetInt64(key, 0);
         root->GetBool(key, false);
      } catch (const Kelvo::InvalidArgumentException&) {
      }
   }
   Kelvo::Ref<ConfigSection> copy(new ConfigSection());
   copy->Merge(*root);
   copy->SetSection("a/b", *root);
   try {
      ParseXmlConfig(copy->ToXml(), "fuzz-again");
   } catch (const Kelvo::Exception&) {
      // Element names from the input may not survive as names; text must.
   }
   return 0;
}
