/*
 * Puts the worker pool, scheduler, fd watcher and I/O services behind the ThreadPool interface.
 * The scheduler and the fd watcher share the worker pool and post their jobs to it. Shutdown stops
 * the scheduler and the fd watcher first, then tells the workers to finish and waits for them.
 */
#include "ThreadPoolImpl.h"

#include <algorithm>
#include <utility>

#include "IoServiceImpl.h"
#include "WorkQueueImpl.h"
#include "PoolLogger.h"

namespace Kelvo {
namespace System {

namespace {
void LogDropped(const char* what) {
   Service::Log(PoolLogger(), Service::kLogError, "The thread pool is shut down; %1 was dropped",
                what);
}
}  // namespace

// For example, minThreads 0, maxThreads 0 and ioThreads 100 become 1, 1 and 64. maxThreads is
// clamped after minThreads so it never ends up below it.
ThreadPoolConfig ClampThreadPoolConfig(const ThreadPoolConfig& config) {
   ThreadPoolConfig c = config;
   c.minThreads = std::clamp(c.minThreads, 1, kMaxPoolThreads);
   c.maxThreads = std::clamp(c.maxThreads, c.minThreads, kMaxPoolThreads);
   c.ioThreads = std::clamp(c.ioThreads, 1, kMaxIoThreads);
   return c;
}

// Members are built in declaration order, so the worker pool exists before the scheduler and the
// fd watcher take it. Workers start before the scheduler, so its timer thread posts to a running
// pool.
ThreadPoolImpl::ThreadPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs)
   : _workers(std::make_shared<WorkerPoolImpl>(ClampThreadPoolConfig(config), retireAfterUs)),
     _scheduler(std::make_shared<SchedulerImpl>(_workers)),
     _fdWatcher(_workers) {
   _workers->Start();
   _scheduler->Start();
}

// Waits up to kDestroyWaitUs for the threads; on timeout it only logs, and destruction goes on.
ThreadPoolImpl::~ThreadPoolImpl() {
   if (!Shutdown(kDestroyWaitUs)) {
      Service::Log(PoolLogger(), Service::kLogError,
                   "Thread pool destroyed while jobs still run");
   }
}

void ThreadPoolImpl::Post(Job job) {
   if (!_workers->Post(std::move(job))) LogDropped("a posted job");
}

Ref<WorkQueue> ThreadPoolImpl::CreateWorkQueue(const WorkQueueSpec& spec) {
   return Ref<WorkQueue>(new WorkQueueImpl(_workers, spec.name, spec.maxConcurrency));
}

Ref<ScheduledItem> ThreadPoolImpl::Schedule(Job job, int64_t delayUs) {
   return _scheduler->Schedule(std::move(job), delayUs);
}

Ref<ScheduledItem> ThreadPoolImpl::ScheduleAt(Job job, int64_t dueUs) {
   return _scheduler->ScheduleAt(std::move(job), dueUs);
}

void ThreadPoolImpl::AddFdCallback(int fd, Job onReadable) {
   if (!_fdWatcher.Add(fd, std::move(onReadable))) LogDropped("a file-descriptor callback");
}

void ThreadPoolImpl::AddHangUpCallback(int fd, Job onHangUp) {
   if (!_fdWatcher.Add(fd, std::move(onHangUp), FdWatcherImpl::Event::kHangUp)) LogDropped("a hang-up callback");
}

void ThreadPoolImpl::RemoveFdCallback(int fd) { _fdWatcher.Remove(fd); }

Ref<Object> ThreadPoolImpl::RegisterIoService(const std::string& name, Job threadBody) {
   int started = 0;
   // Starts ioThreads dedicated threads, each running threadBody; the returned object records how
   // many actually started.
   for (int i = 0; i < _workers->GetConfig().ioThreads; ++i) {
      if (_workers->StartDedicatedThread(name, threadBody)) ++started;
   }
   if (started == 0) LogDropped(("I/O service '" + name + "'").c_str());
   return Ref<Object>(new IoServiceImpl(name, started));
}

int ThreadPoolImpl::GetThreadCount() const { return _workers->GetThreadCount(); }

const ThreadPoolConfig& ThreadPoolImpl::GetConfig() const { return _workers->GetConfig(); }

// The mutex serialises concurrent calls. The scheduler and the fd watcher stop before the workers,
// so neither posts into a pool that is shutting down. Returns whether the threads ended within
// timeoutUs.
bool ThreadPoolImpl::Shutdown(int64_t timeoutUs) {
   std::lock_guard<std::mutex> g(_shutdownMutex);
   _scheduler->Stop();
   _fdWatcher.Stop();
   _workers->BeginShutdown();
   return _workers->WaitForThreads(timeoutUs);
}

}  // namespace System
}  // namespace Kelvo
