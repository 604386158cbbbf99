// The worker threads of a thread pool and their job queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace System {

// Shared with its threads, which hold it until they end. The configuration
// must already be range-checked.
class WorkerPoolImpl : public std::enable_shared_from_this<WorkerPoolImpl> {
public:
   WorkerPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs);
   WorkerPoolImpl(const WorkerPoolImpl&) = delete;
   WorkerPoolImpl& operator=(const WorkerPoolImpl&) = delete;

   // Starts the minimum workers.
   void Start();
   // False, and the job is dropped, once shutdown began.
   bool Post(Job job);
   // A follow-up of work accepted earlier; called from a running job, so it
   // still runs while the pool drains.
   void PostFollowUp(Job job);
   // Runs body once on a thread of its own; false once shutdown began.
   bool StartDedicatedThread(const std::string& name, Job body);

   // Refuses new work; queued jobs still run, then workers end.
   void BeginShutdown();
   // True when every worker and dedicated thread ended within timeoutUs.
   bool WaitForThreads(int64_t timeoutUs);

   int GetWorkerCount() const;
   const ThreadPoolConfig& GetConfig() const { return _config; }

private:
   void PushLocked(Job job, bool& wake, bool& spawn);
   void Signal(bool wake, bool spawn);
   void SpawnWorker();
   void WorkerLoop();
   // Waits for a wake token; false when the worker should retire.
   bool WaitForWork(std::unique_lock<std::mutex>& lock);
   void OnThreadEnd(bool worker);

   const ThreadPoolConfig _config;
   const int64_t _retireAfterUs;
   mutable std::mutex _mutex;
   std::condition_variable _workAvailable;
   std::condition_variable _threadEnded;
   std::deque<Job> _jobs;
   int _workers = 0;     // live worker threads
   int _idle = 0;        // workers waiting for work
   int _wakeTokens = 0;  // idle workers already called to a queued job
   int _dedicated = 0;   // live dedicated threads
   bool _stopping = false;
};

}  // namespace System
}  // namespace Kelvo
