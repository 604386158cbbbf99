/*
 * Runs a call in process and captures its answer. RecordingResponse keeps the first result or
 * fault and counts every answer. SendCall passes an Activation straight to the adapter server.
 */
#include "Ovrel/LoopbackTransport.h"

#include <chrono>

namespace Ovrel {

void RecordingResponse::SendResult(Any* result) {
   {
      std::lock_guard<std::mutex> g(_mutex);
      // Only the first answer is kept; later answers still raise the count that GetAnswerCount
      // reports.
      if (_answers++ == 0) _result = result;
   }
   _answered.notify_all();
}

void RecordingResponse::SendFault(MethodFault* fault) {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_answers++ == 0) _fault = fault;
   }
   _answered.notify_all();
}

bool RecordingResponse::WaitAnswered(int64_t timeoutUs) {
   std::unique_lock<std::mutex> g(_mutex);
   // Returns false when the timeout passes with no answer.
   return _answered.wait_for(g, std::chrono::microseconds(timeoutUs), [this] { return _answers > 0; });
}

int RecordingResponse::GetAnswerCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _answers;
}

bool RecordingResponse::HasFault() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _fault != nullptr;
}

Kelvo::Ref<Any> RecordingResponse::GetResult() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _result;
}

Kelvo::Ref<MethodFault> RecordingResponse::GetFault() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _fault;
}

Kelvo::Ref<Activation> SendCall(AdapterServer& server, Session* session, MoRef* moRef, ManagedMethod* method,
                                std::vector<Kelvo::Ref<Any>> args, RequestContext* context,
                                ActivationResponse* response, Version* version) {
   // Keeps the response alive for the catch below, even if the activation lets go of it.
   Kelvo::Ref<ActivationResponse> keep(response);
   Kelvo::Ref<Activation> activation(
      new Activation(session, moRef, method, std::move(args), context, response, version));
   try {
      server.Invoke_Task(activation.get());
   } catch (MethodFault::Exception& e) {
      keep->SendFault(e.GetFault());
   }
   return activation;
}

}  // namespace Ovrel
