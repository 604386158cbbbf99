// Runs jobs on the framework's thread pool, at most maxRunning at once.
// Up to maxWaiting more wait in arrival order, on no thread, for a free
// place; when those are taken too, TryRun refuses the job (false) and the
// caller answers without it. A waiting job may be withdrawn: it never runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "Kelvo/Object.h"
#include "Kelvo/System/ThreadPool.h"

class ZeltaLookupGate : public Kelvo::ObjectImpl {
public:
   // A waiting job's number; kStarted for one that started at once.
   using Ticket = uint64_t;
   static constexpr Ticket kStarted = 0;

   ZeltaLookupGate(size_t maxRunning, size_t maxWaiting);

   // True when job runs now or later; false when it never will. ticket, when
   // given, tells which (kStarted, or the number of the waiting job).
   bool TryRun(Kelvo::System::Job job, Ticket* ticket = nullptr);
   // True when the job of ticket was still waiting: it is dropped (outside
   // the gate's lock) and never runs. False once it started.
   bool Withdraw(Ticket ticket);

   size_t GetRunningCount();
   size_t GetWaitingCount();

   std::string ToString() const override { return "ZeltaLookupGate"; }

private:
   void Start(Kelvo::System::Job job);
   // A job ended: the next waiting one takes its place.
   void Finished();

   const size_t _maxRunning;
   const size_t _maxWaiting;
   std::mutex _mutex;
   size_t _running = 0;
   Ticket _lastTicket = kStarted;
   // In arrival order, so in ticket order.
   std::deque<std::pair<Ticket, Kelvo::System::Job>> _waiting;
};
