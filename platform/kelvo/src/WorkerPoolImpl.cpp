#include "WorkerPoolImpl.h"

#include <system_error>
#include <thread>
#include <utility>

#include "BoundedWait.h"
#include "JobRunner.h"
#include "ThreadName.h"
#include "Kelvo/Service/Logger.h"

namespace Kelvo {
namespace System {

namespace {
Service::Logger* PoolLogger() {
   static Ref<Service::Logger> logger = Service::StaticLogger("ThreadPool");
   return logger.get();
}
}  // namespace

WorkerPoolImpl::WorkerPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs)
   : _config(config), _retireAfterUs(retireAfterUs) {}

void WorkerPoolImpl::Start() {
   for (int i = 0; i < _config.minThreads; ++i) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         ++_workers;
      }
      SpawnWorker();
   }
}

void WorkerPoolImpl::PushLocked(Job job, bool& wake, bool& spawn) {
   _jobs.push_back(std::move(job));
   if (_idle > _wakeTokens) {
      ++_wakeTokens;
      wake = true;
   } else if (_workers < _config.maxThreads) {
      // Every worker is busy or already called: add one so that a job
      // waiting on this one cannot block the pool.
      ++_workers;
      spawn = true;
   }
}

void WorkerPoolImpl::Signal(bool wake, bool spawn) {
   if (wake) _workAvailable.notify_one();
   if (spawn) SpawnWorker();
}

bool WorkerPoolImpl::Post(Job job) {
   bool wake = false, spawn = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopping) return false;
      PushLocked(std::move(job), wake, spawn);
   }
   Signal(wake, spawn);
   return true;
}

void WorkerPoolImpl::PostFollowUp(Job job) {
   bool wake = false, spawn = false;
   {
      std::lock_guard<std::mutex> g(_mutex);
      PushLocked(std::move(job), wake, spawn);
   }
   Signal(wake, spawn);
}

void WorkerPoolImpl::SpawnWorker() {
   try {
      std::thread([self = shared_from_this()] { self->WorkerLoop(); }).detach();
   } catch (const std::system_error& e) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         --_workers;
      }
      _threadEnded.notify_all();
      Service::Log(PoolLogger(), Service::kLogError, "Cannot start a pool worker: %1", e.what());
   }
}

bool WorkerPoolImpl::WaitForWork(std::unique_lock<std::mutex>& lock) {
   auto called = [this] { return _wakeTokens > 0 || _stopping; };
   for (;;) {
      if (_workers <= _config.minThreads) {
         _workAvailable.wait(lock, called);
         return true;
      }
      if (WaitForUs(_workAvailable, lock, _retireAfterUs, called)) return true;
      if (_workers > _config.minThreads) return false;
   }
}

void WorkerPoolImpl::WorkerLoop() {
   NameCurrentThread("kelvo-pool");
   std::unique_lock<std::mutex> lock(_mutex);
   for (;;) {
      if (!_jobs.empty()) {
         Job job = std::move(_jobs.front());
         _jobs.pop_front();
         lock.unlock();
         RunJobGuarded(job, _config.catchWorkItemExceptions, "a pool job");
         job = nullptr;  // captured state goes before the lock is taken again
         lock.lock();
         continue;
      }
      if (_stopping) break;
      ++_idle;
      bool keep = WaitForWork(lock);
      --_idle;
      if (!keep) break;
      if (_wakeTokens > 0) --_wakeTokens;
   }
   --_workers;
   lock.unlock();
   _threadEnded.notify_all();
}

bool WorkerPoolImpl::StartDedicatedThread(const std::string& name, Job body) {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopping) return false;
      ++_dedicated;
   }
   try {
      std::thread([self = shared_from_this(), name, body = std::move(body)] {
         NameCurrentThread(name);
         RunJobGuarded(body, self->_config.catchWorkItemExceptions, "an I/O service thread");
         self->OnThreadEnd(false);
      }).detach();
   } catch (const std::system_error& e) {
      OnThreadEnd(false);
      Service::Log(PoolLogger(), Service::kLogError, "Cannot start I/O service thread '%1': %2", name, e.what());
      return false;
   }
   return true;
}

void WorkerPoolImpl::OnThreadEnd(bool worker) {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (worker) --_workers; else --_dedicated;
   }
   _threadEnded.notify_all();
}

void WorkerPoolImpl::BeginShutdown() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      _stopping = true;
   }
   _workAvailable.notify_all();
}

bool WorkerPoolImpl::WaitForThreads(int64_t timeoutUs) {
   std::unique_lock<std::mutex> lock(_mutex);
   return WaitForUs(_threadEnded, lock, timeoutUs, [this] { return _workers == 0 && _dedicated == 0; });
}

int WorkerPoolImpl::GetWorkerCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _workers;
}

}  // namespace System
}  // namespace Kelvo
