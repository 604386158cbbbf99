// One message of an error value: its id, its text in the default language
// (the id's template with the arguments filled in) and the argument texts.
#pragma once

#include <string>
#include <vector>

namespace Tovan {

struct BaseMessage {
   BaseMessage() = default;
   BaseMessage(std::string id_, std::string defaultMessage_, std::vector<std::string> args_)
      : id(std::move(id_)), defaultMessage(std::move(defaultMessage_)), args(std::move(args_)) {}

   std::string id;
   std::string defaultMessage;
   std::vector<std::string> args;

   bool operator==(const BaseMessage& o) const {
      return id == o.id && defaultMessage == o.defaultMessage && args == o.args;
   }
};

struct CoreTag {};

// Default templates of the framework's message ids. Each takes its one
// argument through "{1}":
//   tovan.recv.failed                          "Receiving the request failed: {1}"
//   tovan.send.failed                          "Sending the response failed: {1}"
//   tovan.provider.interface.already.registered "Interface {1} is already registered"
//   tovan.provider.interface.unknown           "Unknown interface {1}"
//   tovan.provider.operation.unknown           "Unknown operation {1}"
//   tovan.request.invalid                      "Invalid request: {1}"
//   tovan.metadata.load.failed                 "Cannot load metadata: {1}"
//   tovan.introspection.not.found              "Not found: {1}"
// An unknown id gives "{1}".
template <class Tag>
struct Message {
   static const char* DefaultMessageForId(const std::string& id);
};

template <>
struct Message<CoreTag> {
   static const char* DefaultMessageForId(const std::string& id);
};

}  // namespace Tovan
