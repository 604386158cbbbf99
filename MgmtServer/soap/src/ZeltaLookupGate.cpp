/*
 * Limits how many jobs run on the thread pool at once. TryRun starts a job while fewer than the
 * running limit are under way; otherwise it queues the job under a rising ticket, or refuses it
 * when the queue is full. Each started job, when it ends, passes its place to the oldest queued
 * job through Finished, so the running count drops only when the queue is empty. Withdraw takes a
 * queued job out by its ticket.
 */
#include "ZeltaLookupGate.h"

#include <algorithm>
#include <utility>

using Kelvo::Ref;
using Kelvo::System::Job;

// A running limit of zero becomes 1, so queued jobs can always start. A waiting limit of zero
// refuses any job that finds every place taken.
ZeltaLookupGate::ZeltaLookupGate(size_t maxRunning, size_t maxWaiting)
   : _maxRunning(maxRunning > 0 ? maxRunning : 1), _maxWaiting(maxWaiting) {}

bool ZeltaLookupGate::TryRun(Job job, Ticket* ticket) {
   {
      std::lock_guard<std::mutex> guard(_mutex);
      if (_running >= _maxRunning) {
         if (_waiting.size() >= _maxWaiting) return false;
         _waiting.emplace_back(++_lastTicket, std::move(job));
         if (ticket) *ticket = _lastTicket;
         return true;
      }
      ++_running;
   }
   if (ticket) *ticket = kStarted;
   Start(std::move(job));
   return true;
}

bool ZeltaLookupGate::Withdraw(Ticket ticket) {
   if (ticket == kStarted) return false;
   Job dropped;  // released outside the lock
   std::lock_guard<std::mutex> guard(_mutex);
   // Tickets are only appended in rising order and removed, so the queue stays sorted by ticket
   // and a binary search finds one.
   auto found = std::lower_bound(_waiting.begin(), _waiting.end(), ticket,
                                 [](const auto& waiting, Ticket t) { return waiting.first < t; });
   if (found == _waiting.end() || found->first != ticket) return false;
   dropped = std::move(found->second);
   _waiting.erase(found);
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
      next = std::move(_waiting.front().second);
      _waiting.pop_front();
   }
   Start(std::move(next));
}
