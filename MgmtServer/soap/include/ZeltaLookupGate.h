// Runs jobs on the framework's thread pool, at most maxRunning at once.
// Up to maxWaiting more wait in arrival order, on no thread, for a free
// place; when those are taken too, TryRun refuses the job (false) and the
// caller answers without it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/System/ThreadPool.h"

class ZeltaLookupGate : public Kelvo::ObjectImpl {
public:
   ZeltaLookupGate(size_t maxRunning, size_t maxWaiting);

   // True when job runs now or later; false when it never will.
   bool TryRun(Kelvo::System::Job job);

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
   std::deque<Kelvo::System::Job> _waiting;
};
