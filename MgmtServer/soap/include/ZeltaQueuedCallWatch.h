// Watches the connection of a call that waits in a look-up gate: a client
// that leaves meanwhile (resets, closes, or shuts its sending side) takes its
// call out of the queue, so it is never looked up, and gets the retryable
// answer (503, "Connection: close", no cookie), which frees its connection at
// once; an answer the client can no longer read is dropped. The watch ends
// when the call starts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Kelvo/Http/Binding.h"
#include "Kelvo/Http/Response.h"
#include "Kelvo/Object.h"
#include "ZeltaLookupGate.h"

class ZeltaQueuedCallWatch {
public:
   explicit ZeltaQueuedCallWatch(Kelvo::Ref<Kelvo::System::ConnectionBinding> binding)
      : _binding(std::move(binding)) {}

   // Starts watching the call of ticket, waiting in gate (answered on
   // response when its client leaves).
   void Watch(const Kelvo::Ref<ZeltaLookupGate>& gate, ZeltaLookupGate::Ticket ticket,
              const Kelvo::Ref<Kelvo::Http::Response>& response);
   // The call left the queue to run: its connection is no longer watched here.
   void Started();

private:
   const Kelvo::Ref<Kelvo::System::ConnectionBinding> _binding;
   std::mutex _mutex;
   bool _started = false;
   uint64_t _listener = 0;
};
