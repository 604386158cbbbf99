/*
 * Runs API calls for the local provider. Invoke packs the call into an InvokeOp and hands it to
 * the executor; the op later finds the interface and method in a registry snapshot and invokes the
 * method with a wrapped callback. Lookup failures, and exceptions thrown before any answer, become
 * error results passed to the same callback.
 */
#include "provider/LocalProvider.h"

#include <atomic>
#include <exception>

#include "Kelvo/System/ThreadPool.h"
#include "Tovan/Introspection/Introspection.h"

namespace Tovan {
namespace Provider {

using Provider = AsyncLocalProvider<DummyMutex>;

namespace {

void AnswerError(Core::AsyncApiResultCb& cb, const std::shared_ptr<Core::AsyncActivation>& activation,
                 const char* name, std::vector<BaseMessage> messages) {
   auto result = Core::MethodResult::FromError(Data::ErrorValue::Create(name, std::move(messages)));
   // The callback is moved out and cb left empty before the call, so it cannot be called a second
   // time through this reference.
   Core::AsyncApiResultCb once = std::move(cb);
   cb = nullptr;
   once(result, activation, nullptr);
}

}  // namespace

std::shared_ptr<Provider> Provider::GetInstance(Executor executor, const InterfaceList& interfaces) {
   return std::make_shared<Provider>(std::move(executor), Registry::GetInstance(interfaces));
}

bool Provider::AddInterface(const InterfacePtr& iface) {
   std::vector<BaseMessage> ignored;
   return _registry->Add(iface, ignored);
}

void Provider::Invoke(const std::shared_ptr<const Core::MethodIdentifier>& methodId, const Data::DataValue::Ptr& input,
                      const std::shared_ptr<Core::AsyncActivation>& activation, Core::AsyncApiResultCb cb) {
   // shared_from_this keeps the provider alive until the queued op runs. It needs the provider to
   // be owned by a shared_ptr, as GetInstance makes it.
   InvokeOp op{shared_from_this(), methodId, input, activation, std::move(cb)};
   _executor(std::function<void()>(std::move(op)));
}

void Provider::InvokeOp::operator()() {
   // The answer ends the job: a connection answered in it may hand this
   // worker its next request, served once the job returns.
   Kelvo::System::JobTail answerEndsTheJob;
   std::vector<BaseMessage> messages;
   InterfacePtr iface;
   // A method identifier without an interface identifier fails like an unknown interface, with no
   // message.
   if (!methodId->interfaceIdentifier() ||
       !provider->_registry->Find(*methodId->interfaceIdentifier(), iface, messages)) {
      return AnswerError(cb, activation, Data::StdErrors::kOperationNotFound, std::move(messages));
   }
   std::shared_ptr<const AsyncApiMethod> method;
   if (!iface->FindMethod(methodId->name(), method, messages)) {
      return AnswerError(cb, activation, Data::StdErrors::kOperationNotFound, std::move(messages));
   }
   // A method that throws before answering is answered here: no exception
   // leaves the work queue's job and no request is left without an answer.
   struct Tracked {
      explicit Tracked(Core::AsyncApiResultCb c) : callback(std::move(c)) {}
      // Const, so the catch blocks answer through a copy.
      const Core::AsyncApiResultCb callback;
      std::atomic<bool> answered{false};
   };
   auto tracked = std::make_shared<Tracked>(std::move(cb));
   Core::AsyncApiResultCb forward = [tracked](std::shared_ptr<const Core::MethodResult> r,
                                              const std::shared_ptr<Core::AsyncActivation>& a,
                                              Core::ResultContinuation c) {
      // Marked before forwarding, so an exception thrown from inside the callback is not answered
      // a second time.
      tracked->answered.store(true);
      tracked->callback(std::move(r), a, std::move(c));
   };
   try {
      method->Invoke(input, activation, std::move(forward));
   } catch (const std::exception& e) {
      // exchange tests and marks in one step, so this answers only if no answer was started.
      if (!tracked->answered.exchange(true)) {
         std::string what = e.what();
         Core::AsyncApiResultCb once = tracked->callback;
         AnswerError(once, activation, Data::StdErrors::kInternalServerError,
                     {BaseMessage("tovan.provider.method.failed", "Method failed: " + what, {what})});
      }
   } catch (...) {
      if (!tracked->answered.exchange(true)) {
         Core::AsyncApiResultCb once = tracked->callback;
         AnswerError(once, activation, Data::StdErrors::kInternalServerError, {});
      }
   }
}

void AddIntrospectionServices(Provider& provider) {
   using namespace Introspection;
   // A weak reference, so the registry, which will hold these interfaces, and the services bound
   // to them do not keep each other alive.
   std::weak_ptr<const AsyncApiInterfaceContainer> registry = provider.registry();
   provider.AddInterface(Bindings::OperationSvc::AsyncServiceBinder::BindImplementation(
      std::make_shared<Impl::OperationSvc::AsyncServiceImpl>(registry)));
   provider.AddInterface(Bindings::ProviderSvc::AsyncServiceBinder::BindImplementation(
      std::make_shared<Impl::ProviderSvc::AsyncServiceImpl>(provider.ToString(), registry)));
   provider.AddInterface(Bindings::ServiceSvc::AsyncServiceBinder::BindImplementation(
      std::make_shared<Impl::ServiceSvc::AsyncServiceImpl>(registry)));
}

}  // namespace Provider
}  // namespace Tovan
