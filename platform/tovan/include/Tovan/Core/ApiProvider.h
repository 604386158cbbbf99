// An asynchronous API provider, and the decoding/encoding interfaces of the
// protocol layer.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/streambuf.hpp>

#include "Tovan/Core/Activation.h"
#include "Tovan/Core/Identifiers.h"
#include "Tovan/Core/MethodResult.h"

namespace Tovan {
namespace Core {

class AsyncApiProvider {
public:
   virtual ~AsyncApiProvider() = default;
   virtual std::string ToString() const = 0;
   // Runs the call; its results reach cb, now or later.
   virtual void Invoke(const std::shared_ptr<const MethodIdentifier>& methodId,
                       const Data::DataValue::Ptr& input, const std::shared_ptr<AsyncActivation>& activation,
                       AsyncApiResultCb cb) = 0;
};

// Receives a decoded request.
class ApiRequestVisitor {
public:
   virtual ~ApiRequestVisitor() = default;
   virtual std::error_code VisitInvoke(const std::string& requestId,
                                       const std::shared_ptr<const MethodIdentifier>& methodId,
                                       const Data::DataValue::Ptr& input, ExecutionContext& ctx) = 0;
};

// Encodes answers into a stream buffer. The error slot is set when the
// encoding failed.
class ApiResponseSerializer {
public:
   virtual ~ApiResponseSerializer() = default;
   virtual void SerializeError(const std::shared_ptr<const Data::ErrorValue>& error, boost::asio::streambuf& out,
                               std::shared_ptr<const Data::ErrorValue>& errSlot) = 0;
   virtual void SerializeInvoke(const std::string& requestId, const std::shared_ptr<const MethodResult>& result,
                                boost::asio::streambuf& out, std::shared_ptr<const Data::ErrorValue>& errSlot,
                                bool stream) = 0;
};

}  // namespace Core
}  // namespace Tovan
