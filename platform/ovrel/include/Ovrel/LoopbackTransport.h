// Sends a call into an adapter server the way a transport does, without a
// wire: the activation is built from its parts and handed to Invoke_Task; a
// fault that Invoke_Task throws (a refused call) answers the response, as a
// transport would answer its client. RecordingResponse keeps the answers it
// receives and lets the caller wait for the first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Ovrel/AdapterServer.h"
#include "Ovrel/MethodFault.h"

namespace Ovrel {

class RecordingResponse : public ActivationResponse, public Kelvo::ObjectImpl {
public:
   void SendResult(Any* result) override;
   void SendFault(MethodFault* fault) override;

   // True once an answer arrived, waiting at most timeoutUs (real time).
   bool WaitAnswered(int64_t timeoutUs);
   int GetAnswerCount() const;
   bool HasFault() const;
   Kelvo::Ref<Any> GetResult() const;
   Kelvo::Ref<MethodFault> GetFault() const;

private:
   mutable std::mutex _mutex;
   std::condition_variable _answered;
   int _answers = 0;
   Kelvo::Ref<Any> _result;
   Kelvo::Ref<MethodFault> _fault;
};

Kelvo::Ref<Activation> SendCall(AdapterServer& server, Session* session, MoRef* moRef, ManagedMethod* method,
                                std::vector<Kelvo::Ref<Any>> args, RequestContext* context,
                                ActivationResponse* response, Version* version = nullptr);

}  // namespace Ovrel
