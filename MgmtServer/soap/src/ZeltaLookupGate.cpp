#include "ZeltaLookupGate.h"

#include <utility>

using Kelvo::Ref;
using Kelvo::System::Job;

ZeltaLookupGate::ZeltaLookupGate(size_t maxRunning, size_t maxWaiting)
   : _maxRunning(maxRunning > 0 ? maxRunning : 1), _maxWaiting(maxWaiting) {}

bool ZeltaLookupGate::TryRun(Job job) {
   {
      std::lock_guard<std::mutex> guard(_mutex);
      if (_running >= _maxRunning) {
         if (_waiting.size() >= _maxWaiting) return false;
         _waiting.push_back(std::move(job));
         return true;
      }
      ++_running;
   }
   Start(std::move(job));
   return true;
}

size_t ZeltaLookupGate::GetRunningCount() {
   std::lock_guard<std::mutex> guard(_mutex);
   return _running;
}

size_t ZeltaLookupGate::GetWaitingCount() {
   std::lock_guard<std::mutex> guard(_mutex);
   return _waiting.size();
}

void ZeltaLookupGate::Start(Job job) {
   Ref<ZeltaLookupGate> self(this);
   // The place is handed on however the job ends.
   struct OnEnd {
      Ref<ZeltaLookupGate> gate;
      ~OnEnd() {
         try {
            gate->Finished();
         } catch (...) {
            // Only a failing post of the next job lands here.
         }
      }
   };
   auto run = [self, job = std::move(job)] {
      OnEnd onEnd{self};
      job();
   };
   Kelvo::System::GetThreadPool().Post(std::move(run));
}

void ZeltaLookupGate::Finished() {
   Job next;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      if (_waiting.empty()) {
         --_running;
         return;
      }
      next = std::move(_waiting.front());
      _waiting.pop_front();
   }
   Start(std::move(next));
}
