/*
 * Serialises a capability map into one compact JSON object. Replica-preference and locality values
 * are translated from display texts into the values the hosts use. CapabilitiesToJson walks the
 * map and passes each entry to AddJsonMember, wrapping translated texts in a new string primitive
 * first. AddJsonMember picks the JSON type from the value's runtime kind and drops kinds it cannot
 * express.
 */
#include "PlacementJson.h"

#include <map>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Kelvo/Exception.h"
#include "Ovrel/Descriptors.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"
#include "PolicyLog.h"

namespace ZeltaJolmer {

namespace {

const std::map<std::string, std::string>& DisplayValues() {
   // A function-local static, so the table is built once on the first call and that initialisation
   // is thread-safe under C++11.
   static const std::map<std::string, std::string> values = {
      {"RAID-1 (Mirroring) - Performance", "Performance"},
      {"RAID-5/6 (Erasure Coding) - Capacity", "Capacity"},
      {"Preferred Fault Domain", "Preferred"},
      {"Secondary Fault Domain", "NonPreferred"},
   };
   return values;
}

// Only these two capabilities carry display texts that need translating.
bool IsDisplayKey(const std::string& key) { return key == kReplicaPreferenceKey || key == kLocalityKey; }

template <class T>
T ValueAs(Ovrel::Any* value) {
   // dynamic_cast returns null when the kind reported by the type descriptor does not match the
   // primitive's actual class, and that turns into an exception.
   auto* primitive = dynamic_cast<Ovrel::Primitive<T>*>(value);
   if (!primitive) throw Kelvo::TypeMismatchException("Capability value of an unexpected class");
   return primitive->GetValue();
}

}  // namespace

std::string DisplayValueToPlacementValue(const std::string& text) {
   auto it = DisplayValues().find(text);
   return it == DisplayValues().end() ? text : it->second;
}

void AddJsonMember(rapidjson::Document& document, rapidjson::Document::AllocatorType& allocator, const std::string& key,
                   Ovrel::Any* value) {
   // A null value or one without a type descriptor gets kind 0, falls into the default branch and
   // is logged and left out.
   const uint32_t kind = value && value->_GetType() ? value->_GetType()->GetKind() : 0;
   rapidjson::Value json;
   switch (kind) {
      case Ovrel::kKindBool: json.SetBool(ValueAs<bool>(value)); break;
      case Ovrel::kKindInt: json.SetInt(ValueAs<int32_t>(value)); break;
      case Ovrel::kKindLong: json.SetInt64(ValueAs<int64_t>(value)); break;
      case Ovrel::kKindString: {
         const std::string text = ValueAs<std::string>(value);
         // The allocator overload copies the text into the document, so the local string may go
         // out of scope before serialisation.
         json.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
         break;
      }
      default:
         PolicyLog(Kelvo::Service::kLogWarning, "CAPABILITY_LIST doesn't supportdata type %1: %2.", key, kind);
         return;
   }
   // The key is copied into the document's allocator as well.
   document.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator), json,
                      allocator);
}

std::string CapabilitiesToJson(const CapabilityMap& capabilities) {
   rapidjson::Document document;
   document.SetObject();
   rapidjson::Document::AllocatorType& allocator = document.GetAllocator();
   for (const auto& [key, value] : capabilities) {
      if (!IsDisplayKey(key)) {
         AddJsonMember(document, allocator, key, value.get());
         continue;
      }
      // The translated text, for example "Secondary Fault Domain" becoming "NonPreferred", is
      // boxed again as a string primitive so AddJsonMember takes its string branch.
      Kelvo::Ref<Ovrel::Any> shown(
         new Ovrel::Primitive<std::string>(DisplayValueToPlacementValue(ValueAs<std::string>(value.get()))));
      AddJsonMember(document, allocator, key, shown.get());
   }
   rapidjson::StringBuffer buffer;
   // Writer, not PrettyWriter, so the output has no white space.
   rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
   document.Accept(writer);
   // The length is passed explicitly, so the copy takes exactly the buffer's bytes.
   return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace ZeltaJolmer
