// Error values: a standard error name and a list of messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Tovan/BaseMessage.h"

namespace Tovan {
namespace Data {

class ErrorValue {
public:
   static std::shared_ptr<const ErrorValue> Create(std::string name, std::vector<BaseMessage> messages);
   // An error value with that name and no messages.
   static std::shared_ptr<const ErrorValue> GetInstance(const std::string& name);

   ErrorValue(std::string name, std::vector<BaseMessage> messages)
      : _name(std::move(name)), _messages(std::move(messages)) {}

   const std::string& name() const { return _name; }
   const std::vector<BaseMessage>& messages() const { return _messages; }

   // "<name>", then for each message " <id>: <default text>" (';'-separated).
   std::string ToString() const;

private:
   std::string _name;
   std::vector<BaseMessage> _messages;
};

// Standard error names.
namespace StdErrors {
constexpr const char kOperationNotFound[] = "com.halvex.tovan.std.errors.operation_not_found";
constexpr const char kInternalServerError[] = "com.halvex.tovan.std.errors.internal_server_error";
constexpr const char kInvalidRequest[] = "com.halvex.tovan.std.errors.invalid_request";
constexpr const char kInvalidArgument[] = "com.halvex.tovan.std.errors.invalid_argument";
constexpr const char kNotFound[] = "com.halvex.tovan.std.errors.not_found";
constexpr const char kSystemError[] = "system_error";
}  // namespace StdErrors

}  // namespace Data
}  // namespace Tovan
