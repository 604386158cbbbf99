/*
 * Builds error values from a name and a list of messages, renders them as one line of text, and
 * maps core message ids to default templates in which {1} marks the first argument.
 */
#include "Tovan/Data/ErrorValue.h"

#include <map>

namespace Tovan {
namespace Data {

std::shared_ptr<const ErrorValue> ErrorValue::Create(std::string name, std::vector<BaseMessage> messages) {
   return std::make_shared<const ErrorValue>(std::move(name), std::move(messages));
}

// Builds a fresh value with no messages on every call; nothing is cached here.
std::shared_ptr<const ErrorValue> ErrorValue::GetInstance(const std::string& name) { return Create(name, {}); }

// The name comes first, then each message as id and default text, e.g. name n with messages a:"A"
// and b:"B" gives "n a: A; b: B".
std::string ErrorValue::ToString() const {
   std::string s = _name;
   const char* sep = " ";
   for (const auto& m : _messages) {
      s += sep;
      s += m.id;
      s += ": ";
      s += m.defaultMessage;
      sep = "; ";
   }
   return s;
}

}  // namespace Data

const char* Message<CoreTag>::DefaultMessageForId(const std::string& id) {
   static const std::map<std::string, const char*> templates = {
      {"tovan.recv.failed", "Receiving the request failed: {1}"},
      {"tovan.send.failed", "Sending the response failed: {1}"},
      {"tovan.provider.interface.already.registered", "Interface {1} is already registered"},
      {"tovan.provider.interface.unknown", "Unknown interface {1}"},
      {"tovan.provider.operation.unknown", "Unknown operation {1}"},
      {"tovan.request.invalid", "Invalid request: {1}"},
      {"tovan.metadata.load.failed", "Cannot load metadata: {1}"},
      {"tovan.introspection.not.found", "Not found: {1}"},
   };
   auto it = templates.find(id);
   // An unknown id falls back to the bare template "{1}", the first argument alone.
   return it == templates.end() ? "{1}" : it->second;
}

}  // namespace Tovan
