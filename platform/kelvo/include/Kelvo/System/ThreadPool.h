// The framework thread pool.
//
// Sizing comes from the application's configuration ("kelvo/threadPool/..."):
// minThreads workers are kept; when every worker is busy and work is waiting,
// the pool adds workers up to maxThreads, so jobs that wait on other jobs do
// not deadlock. ioThreads is how many threads each named I/O service gets.
// With catchWorkItemExceptions (the default) an exception escaping a job is
// caught and logged on the "ThreadPool" logger; no exception ever leaves a
// pool thread.
//
// Work queues: a named queue runs its jobs in FIFO start order with at most
// maxConcurrency of them at once on pool threads (0 means 1).
//
// Scheduling: Schedule runs a job once after a delay in microseconds on the
// monotonic clock (Kelvo/System/Time.h); Cancel before it runs prevents it.
//
// File-descriptor callbacks are one-shot: the callback runs once on a pool
// thread when the descriptor becomes readable; to hear the next event it
// registers again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

using Job = std::function<void()>;

struct ThreadPoolConfig {
   int minThreads = 4;
   int maxThreads = 64;
   int ioThreads = 2;
   bool catchWorkItemExceptions = true;
};

struct WorkQueueSpec {
   std::string name;
   int32_t maxConcurrency = 16;
   std::string group;
   int32_t flags = 1;
   Ref<Object> handle;
};

class WorkQueue : public virtual Object {
public:
   virtual const std::string& GetName() const = 0;
   virtual void Enqueue(Job job) = 0;
   // Jobs accepted and not yet finished.
   virtual size_t GetPendingCount() const = 0;
};

class ScheduledItem : public virtual Object {
public:
   // True when the job had not started and now never will.
   virtual bool Cancel() = 0;
};

class ThreadPool {
public:
   virtual ~ThreadPool() = default;

   virtual void Post(Job job) = 0;
   virtual Ref<WorkQueue> CreateWorkQueue(const WorkQueueSpec& spec) = 0;
   virtual Ref<ScheduledItem> Schedule(Job job, int64_t delayUs) = 0;
   // One-shot readable callback for fd; replaces an earlier one for the same fd.
   virtual void AddFdCallback(int fd, Job onReadable) = 0;
   virtual void RemoveFdCallback(int fd) = 0;
   // Starts ioThreads threads that each run threadBody once. The handle may be
   // released at once; the threads keep running until their body returns.
   virtual Ref<Object> RegisterIoService(const std::string& name, Job threadBody) = 0;

   virtual int GetThreadCount() const = 0;
   virtual const ThreadPoolConfig& GetConfig() const = 0;

   // Stops accepting work, waits up to timeoutUs for running jobs; true when
   // every worker finished in time.
   virtual bool Shutdown(int64_t timeoutUs) = 0;
};

// The process-wide pool, created on first use with the configuration last
// given to SetThreadPoolConfig (the application gives its own when created),
// or the defaults.
ThreadPool& GetThreadPool();
void SetThreadPoolConfig(const ThreadPoolConfig& config);

// A separate pool, for tests and benchmarks.
std::unique_ptr<ThreadPool> CreateThreadPool(const ThreadPoolConfig& config);

}  // namespace System
}  // namespace Kelvo
