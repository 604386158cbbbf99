/*
 * Ties a queued look-up to its client connection: while the call waits, a close listener withdraws
 * it from the gate and answers 503. Started drops the listener, and a Watch arriving after Started
 * drops its own at once.
 */
#include "ZeltaQueuedCallWatch.h"

#include <exception>

using Kelvo::Ref;
using Kelvo::Http::Response;
using Kelvo::Http::ResponseCode;

void ZeltaQueuedCallWatch::Watch(const Ref<ZeltaLookupGate>& gate, ZeltaLookupGate::Ticket ticket,
                                 const Ref<Response>& response) {
   const uint64_t listener = _binding->AddCloseListener([gate, ticket, response] {
      // A call that has already started is left to its job.
      if (!gate->Withdraw(ticket)) return;
      try {
         response->SetCloseConnection();
         response->Answer(ResponseCode::ServiceUnavailable);
      } catch (const std::exception&) {
         // The connection is gone: nothing to answer.
      }
   });
   {
      std::lock_guard<std::mutex> guard(_mutex);
      if (!_started) {
         _listener = listener;
         return;
      }
   }
   _binding->RemoveCloseListener(listener);
}

void ZeltaQueuedCallWatch::Started() {
   uint64_t listener;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      _started = true;
      listener = _listener;
      _listener = 0;
   }
   if (listener != 0) _binding->RemoveCloseListener(listener);
}
