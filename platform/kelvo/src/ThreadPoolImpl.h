// The thread pool: workers, work queues, scheduler, fd callbacks and I/O services.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "FdWatcherImpl.h"
#include "Kelvo/System/ThreadPool.h"
#include "SchedulerImpl.h"
#include "WorkerPoolImpl.h"

namespace Kelvo {
namespace System {

// minThreads in [1, kMaxPoolThreads], maxThreads in [minThreads, kMaxPoolThreads],
// ioThreads in [1, kMaxIoThreads].
constexpr int kMaxPoolThreads = 1024;
constexpr int kMaxIoThreads = 64;
ThreadPoolConfig ClampThreadPoolConfig(const ThreadPoolConfig& config);

class ThreadPoolImpl : public ThreadPool {
public:
   // How long an extra worker stays idle before it ends.
   static constexpr int64_t kRetireAfterUs = 10'000'000;
   // How long destruction waits for running jobs.
   static constexpr int64_t kDestroyWaitUs = 10'000'000;

   ThreadPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs = kRetireAfterUs);
   ~ThreadPoolImpl() override;

   void Post(Job job) override;
   Ref<WorkQueue> CreateWorkQueue(const WorkQueueSpec& spec) override;
   Ref<ScheduledItem> Schedule(Job job, int64_t delayUs) override;
   Ref<ScheduledItem> ScheduleAt(Job job, int64_t dueUs) override;
   void AddFdCallback(int fd, Job onReadable) override;
   void AddHangUpCallback(int fd, Job onHangUp) override;
   void RemoveFdCallback(int fd) override;
   Ref<Object> RegisterIoService(const std::string& name, Job threadBody) override;
   int GetThreadCount() const override;
   const ThreadPoolConfig& GetConfig() const override;
   bool Shutdown(int64_t timeoutUs) override;

private:
   const std::shared_ptr<WorkerPoolImpl> _workers;
   const std::shared_ptr<SchedulerImpl> _scheduler;
   FdWatcherImpl _fdWatcher;
   std::mutex _shutdownMutex;
};

}  // namespace System
}  // namespace Kelvo
