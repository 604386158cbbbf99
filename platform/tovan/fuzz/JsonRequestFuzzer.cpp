// JSON API requests: decode any body; a decoded input must encode again as
// JSON that decodes to an equal value, through both answer serializers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Tovan/Json/JsonApi.h"

using namespace Tovan;

namespace {

// Checks each decoded invocation: its input must survive a JSON round trip and encode through both
// response serializers.
struct Visitor : Core::ApiRequestVisitor {
   std::error_code VisitInvoke(const std::string& id, const std::shared_ptr<const Core::MethodIdentifier>&,
                               const Data::DataValue::Ptr& input, Core::ExecutionContext&) override {
      std::string text;
      // An input the writer cannot encode is skipped rather than treated as a failure.
      if (!Protocol::Json::WriteValue(*input, text)) return {};
      std::string error;
      auto again = Protocol::Json::ParseValue(text, error);
      // A parse failure or an unequal value means encoding and decoding disagree.
      if (!again || !again->Equals(*input)) std::abort();
      Protocol::Json::JsonApiResponseSerializer<Protocol::Json::Secure> env;
      Protocol::Json::JsonApiDirectResponseSerializer<Protocol::Json::Secure> direct;
      for (Core::ApiResponseSerializer* s : {static_cast<Core::ApiResponseSerializer*>(&env),
                                             static_cast<Core::ApiResponseSerializer*>(&direct)}) {
         boost::asio::streambuf out;
         std::shared_ptr<const Data::ErrorValue> slot;
         // The call is not streamed, so each serializer writes one complete answer.
         s->SerializeInvoke(id, Core::MethodResult::FromOutput(input), out, slot, false);
         // A set error slot means the serializer failed on a value the writer had encoded.
         if (slot) std::abort();
         auto d = out.data();
         // Each answer must itself be parseable JSON.
         if (!Protocol::Json::ParseValue(std::string_view(static_cast<const char*>(d.data()), d.size()), error)) {
            std::abort();
         }
      }
      return {};
   }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Protocol::Json::JsonApiRequestDeserializer d;
   Visitor v;
   std::shared_ptr<const Data::ErrorValue> err;
   // A rejected body must always come with an error value; rejection without one aborts.
   if (!d.Decode(std::string_view(reinterpret_cast<const char*>(data), size), v, err) && !err) std::abort();
   return 0;
}
