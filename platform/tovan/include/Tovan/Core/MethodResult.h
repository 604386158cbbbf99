// The result of one call, and the callback through which a provider delivers
// results.
#pragma once

#include <functional>
#include <memory>

#include "Tovan/Core/Activation.h"
#include "Tovan/Data/DataValue.h"
#include "Tovan/Data/ErrorValue.h"

namespace Tovan {
namespace Core {

class MethodResult {
public:
   MethodResult(Data::DataValue::Ptr output, std::shared_ptr<const Data::ErrorValue> error, bool errorFlag)
      : _output(std::move(output)), _error(std::move(error)), _errorFlag(errorFlag) {}
   virtual ~MethodResult() = default;

   static std::shared_ptr<MethodResult> FromOutput(Data::DataValue::Ptr output) {
      return std::make_shared<MethodResult>(std::move(output), nullptr, false);
   }
   static std::shared_ptr<MethodResult> FromError(std::shared_ptr<const Data::ErrorValue> error) {
      return std::make_shared<MethodResult>(nullptr, std::move(error), true);
   }

   const Data::DataValue::Ptr& output() const { return _output; }
   const std::shared_ptr<const Data::ErrorValue>& error() const { return _error; }
   bool errorFlag() const { return _errorFlag; }

private:
   Data::DataValue::Ptr _output;
   std::shared_ptr<const Data::ErrorValue> _error;
   bool _errorFlag;
};

class AsyncApiResultCb;

// Called by the receiver of a result: with a new callback to ask for the
// next result of a streamed call, with none to say that no more are wanted.
using ResultContinuation = std::function<void(std::shared_ptr<AsyncApiResultCb>)>;

// Result callback: (result or none, the call's activation, continuation or
// none). A result given without a continuation is the last one.
class AsyncApiResultCb
   : public std::function<void(std::shared_ptr<const MethodResult>, const std::shared_ptr<AsyncActivation>&,
                               ResultContinuation)> {
public:
   using function::function;
};

}  // namespace Core
}  // namespace Tovan
