// The in-process API provider: dispatches each call to its interface and
// method on the executor (the work queue), never on the caller's thread.
//
// A call's job is a Kelvo::System::JobTail, open while the method runs: an
// answer that ends its request and is written at once on the job's thread
// may hand the worker the connection's next request, served when the job
// returns. Stream parts and answers written later through Asio hand over
// nothing. A method that answers and then goes on working holds its
// connection's next request until it returns; the methods served here
// answer as their last step.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Tovan/Core/ApiProvider.h"
#include "Tovan/DummyMutex.h"
#include "provider/InterfaceContainer.h"

namespace Tovan {
namespace Provider {

template <class Mutex>
class AsyncLocalProvider;

template <>
class AsyncLocalProvider<DummyMutex> : public Core::AsyncApiProvider,
                                       public std::enable_shared_from_this<AsyncLocalProvider<DummyMutex>> {
public:
   using Executor = std::function<void(std::function<void()>)>;
   using Registry = AsyncApiInterfaceConcurrentContainer<DummyMutex>;

   static std::shared_ptr<AsyncLocalProvider> GetInstance(Executor executor, const InterfaceList& interfaces);

   AsyncLocalProvider(Executor executor, std::shared_ptr<Registry> registry)
      : _executor(std::move(executor)), _registry(std::move(registry)) {}

   // False when an interface with the same identifier is registered.
   bool AddInterface(const InterfacePtr& iface);
   std::string ToString() const override { return "AsyncLocalProvider"; }
   // Queues the call; an empty executor throws std::bad_function_call.
   void Invoke(const std::shared_ptr<const Core::MethodIdentifier>& methodId, const Data::DataValue::Ptr& input,
               const std::shared_ptr<Core::AsyncActivation>& activation, Core::AsyncApiResultCb cb) override;

   const std::shared_ptr<Registry>& registry() const { return _registry; }

   // One queued call.
   struct InvokeOp {
      std::shared_ptr<AsyncLocalProvider> provider;
      std::shared_ptr<const Core::MethodIdentifier> methodId;
      Data::DataValue::Ptr input;
      std::shared_ptr<Core::AsyncActivation> activation;
      Core::AsyncApiResultCb cb;
      void operator()();  // once: hands cb on
   };

private:
   Executor _executor;
   std::shared_ptr<Registry> _registry;
};

// Adds the operation, provider and service introspection interfaces.
void AddIntrospectionServices(AsyncLocalProvider<DummyMutex>& provider);

}  // namespace Provider
}  // namespace Tovan
