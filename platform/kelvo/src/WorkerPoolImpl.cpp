#include "WorkerPoolImpl.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "BoundedWait.h"
#include "JobRunner.h"
#include "ThreadName.h"
#include "UsableCpus.h"
#include "WaitPlaces.h"
#include "PoolLogger.h"
#include "WorkQueueImpl.h"

namespace Kelvo {
namespace System {

namespace {
// The pool whose worker this thread is.
thread_local WorkerPoolImpl* tWorkerOf = nullptr;
// JobTail state of this worker.
thread_local bool tTailOpen = false;
thread_local bool tInContinuation = false;
thread_local std::function<void()> tTailNext;
thread_local int tPostingLastStep = 0;
// BlockingWait scopes open on this thread.
thread_local int tBlockingWaits = 0;
// Whether this thread's BlockingWait waits outside the pool's workers.
thread_local bool tWaitsOutside = false;
}  // namespace

JobTail::JobTail() : _opened(tWorkerOf != nullptr && !tTailOpen && !tInContinuation) {
   if (_opened) tTailOpen = true;
}

JobTail::~JobTail() {
   if (_opened) tTailOpen = false;  // a continuation handed over waits for the job's end
}

void WorkerPoolImpl::RunContinuation() {
   if (!tTailNext) return;
   {
      // work left by the job (a work queue's follow-up) must not wait for it
      std::unique_lock<std::mutex> lock(_mutex);
      Wakeup wakeup{CallIdleWorkerLocked()};
      lock.unlock();
      Notify(wakeup);
   }
   Job next = std::move(tTailNext);
   tTailNext = nullptr;
   tInContinuation = true;
   RunJobGuarded(next, _config.catchWorkItemExceptions, "a job's continuation");
   tInContinuation = false;
}

bool JobTail::Continue(std::function<void()> next) {
   if (!tTailOpen || tInContinuation || tTailNext) return false;
   // a worker waits for its connection only while another one is free for
   // new work, started for it when none is
   if (!tWorkerOf->KeepSpareWorker()) return false;
   tTailNext = std::move(next);
   return true;
}

JobTail::Pause::Pause() : _wasOpen(tTailOpen) { tTailOpen = false; }

JobTail::Pause::~Pause() { tTailOpen = _wasOpen; }

PostingLastStep::PostingLastStep() { ++tPostingLastStep; }

PostingLastStep::~PostingLastStep() { --tPostingLastStep; }

HandedLockWait::HandedLockWait() : _waiters(WorkerPoolImpl::LockWaitersOfCurrentWorker()) {
   if (_waiters) _waiters->fetch_add(1, std::memory_order_relaxed);
}

HandedLockWait::~HandedLockWait() {
   if (_waiters) _waiters->fetch_sub(1, std::memory_order_relaxed);
}

std::atomic<int>* WorkerPoolImpl::LockWaitersOfCurrentWorker() {
   return tWorkerOf ? &tWorkerOf->_lockWaiters : nullptr;
}

class BlockingWait::Place {
public:
   Place(WaitLength length, std::string owner) : _length(length), _owner(std::move(owner)) {
      WaitPlaces::Take(_length, _owner);
   }
   ~Place() { WaitPlaces::Give(_length, _owner); }
   Place(const Place&) = delete;
   Place& operator=(const Place&) = delete;

private:
   const WaitLength _length;
   const std::string _owner;
};

BlockingWait::BlockingWait() {
   if (++tBlockingWaits > 1) return;
   // counted first: the runner its queue may post then finds a worker started for it
   WorkerPoolImpl::BlockCurrentWorker();
   WorkQueueImpl::LeavePlaceOfCurrentJob();
}

BlockingWait::BlockingWait(WaitLength length, const std::string& owner) {
   // a caller's call waits on a pool worker: the outermost wait takes its place
   if (tBlockingWaits == 0 && tWorkerOf) _place = std::make_unique<Place>(length, owner);
   if (++tBlockingWaits > 1) return;
   WorkerPoolImpl::BlockCurrentWorker();
   WorkQueueImpl::LeavePlaceOfCurrentJob();
}

BlockingWait::~BlockingWait() {
   if (--tBlockingWaits > 0) return;
   WorkQueueImpl::TakeBackPlaceOfCurrentJob();
   WorkerPoolImpl::UnblockCurrentWorker();
}

void WorkerPoolImpl::BlockCurrentWorker() {
   WorkerPoolImpl* pool = tWorkerOf;
   if (!pool) return;
   bool start = false;
   {
      std::lock_guard<std::mutex> g(pool->_mutex);
      if (pool->_blocked < pool->MaxBlockedWorkers()) {
         ++pool->_blocked;
      } else {
         // the reserve stays whole: this thread waits as no worker of the pool
         --pool->_workers;
         ++pool->_waitingOutside;
         tWaitsOutside = true;
      }
      start = pool->StartForBlockedLocked();
   }
   if (start) pool->SpawnWorker(true);
}

void WorkerPoolImpl::UnblockCurrentWorker() {
   WorkerPoolImpl* pool = tWorkerOf;
   if (!pool) return;
   std::lock_guard<std::mutex> g(pool->_mutex);
   if (!tWaitsOutside) {
      --pool->_blocked;
      return;
   }
   // a worker again, above maxThreads perhaps: one ends once its job returned
   tWaitsOutside = false;
   --pool->_waitingOutside;
   ++pool->_workers;
}

int WorkerPoolImpl::GetBlockedWorkerCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _blocked;
}

int WorkerPoolImpl::GetWaitingOutsideCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _waitingOutside;
}

bool WorkerPoolImpl::StartForBlockedLocked() {
   // a spare on its way takes the waiting work
   if ((_blocked == 0 && _waitingOutside == 0) || _starting > 0 || _stopping || !StarvingLocked()) return false;
   if (_workers >= _config.maxThreads || _workers - _blocked >= _config.minThreads) return false;
   ++_workers;
   ++_starting;
   return true;
}

WorkerPoolImpl::WorkerPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs)
   : _config(config), _retireAfterUs(retireAfterUs), _spinPays(UsableCpuCount() > 2),
     _startThread([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {}

void WorkerPoolImpl::SetThreadStarter(ThreadStarter starter) { _startThread = std::move(starter); }

void WorkerPoolImpl::Start() {
   for (int i = 0; i < _config.minThreads; ++i) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         ++_workers;
      }
      SpawnWorker();
   }
   std::thread([self = shared_from_this()] { self->MonitorLoop(); }).detach();
}

bool WorkerPoolImpl::StarvingLocked() const { return !_jobs.empty() && IdleLocked() == 0 && _spinning == 0; }

size_t WorkerPoolImpl::IdleLocked() const { return _parked.size() + static_cast<size_t>(_pendingWakes); }

WorkerPoolImpl::Wakeup WorkerPoolImpl::PushLocked(Job job) {
   PushUncalledLocked(std::move(job));
   if (IdleWorkerRef worker = CallIdleWorkerLocked()) return {std::move(worker)};
   if (IdleLocked() > 0 || _spinning > 0) return {};  // a worker is on its way
   if (StartForBlockedLocked()) return {nullptr, false, true};
   return {nullptr, AlertMonitorLocked()};
}

WorkerPoolImpl::IdleWorkerRef WorkerPoolImpl::CallIdleWorkerLocked() {
   // A spinning worker takes the next job and then calls on for the rest.
   if (_spinning > 0) return nullptr;
   // One called worker at a time: once awake it calls the next if work remains.
   if (_jobs.empty() || _parked.empty() || _pendingWakes > 0) return nullptr;
   IdleWorkerRef worker = std::move(_parked.back());
   _parked.pop_back();
   worker->called = true;
   ++_pendingWakes;
   return worker;
}

bool WorkerPoolImpl::AlertMonitorLocked() {
   if (_monitorAlerted || _workers >= _config.maxThreads || !StarvingLocked()) return false;
   _monitorAlerted = true;
   return true;
}

void WorkerPoolImpl::Notify(const Wakeup& wakeup) {
   if (wakeup.worker) wakeup.worker->wake.notify_one();
   if (wakeup.monitor) _monitorWake.notify_one();
   if (wakeup.startWorker) SpawnWorker(true);
}

bool WorkerPoolImpl::Post(Job job) {
   std::unique_lock<std::mutex> lock(_mutex);
   if (_stopping) return false;
   if (tInContinuation && tPostingLastStep > 0 && tWorkerOf == this) {
      // this worker takes it as soon as the continuation returns
      PushUncalledLocked(std::move(job));
      return true;
   }
   Wakeup wakeup = PushLocked(std::move(job));
   lock.unlock();
   Notify(wakeup);
   return true;
}

void WorkerPoolImpl::PostFollowUp(Job job) {
   // The calling worker looks at the queue as soon as its job returns and
   // calls an idle worker for any other waiting job: waking one now would
   // only race it for this one.
   std::lock_guard<std::mutex> g(_mutex);
   PushUncalledLocked(std::move(job));
}

void WorkerPoolImpl::PushUncalledLocked(Job job) {
   _jobs.push_back(std::move(job));
   _jobsWaiting.store(true, std::memory_order_release);
}

bool WorkerPoolImpl::StuckLocked(std::chrono::steady_clock::time_point stallStart) const {
   if (_lockWaiters.load(std::memory_order_relaxed) == 0) return true;
   return MonitorNowLocked() - stallStart >= std::chrono::microseconds(kLockWaitStallUs);
}

std::chrono::steady_clock::time_point WorkerPoolImpl::MonitorNowLocked() const {
   return _monitorClockStopped ? _monitorClockNow : std::chrono::steady_clock::now();
}

void WorkerPoolImpl::WaitOutStarvationWindow(std::unique_lock<std::mutex>& lock) {
   if (!_monitorClockStopped) {
      WaitForUs(_monitorWake, lock, kStarvationUs, [this] { return _stopping; });
      return;
   }
   const auto until = _monitorClockNow + std::chrono::microseconds(kStarvationUs);
   _monitorInWindow = true;
   ++_monitorWindowsEntered;
   _monitorWindowEntered.notify_all();
   _monitorWake.wait(lock, [&] { return _stopping || _monitorClockNow >= until; });
   _monitorInWindow = false;
}

void WorkerPoolImpl::StopMonitorClock() {
   std::lock_guard<std::mutex> g(_mutex);
   _monitorClockStopped = true;
}

bool WorkerPoolImpl::StepMonitor(int64_t timeoutUs) {
   std::unique_lock<std::mutex> lock(_mutex);
   if (!_monitorClockStopped) return false;
   if (!WaitForUs(_monitorWindowEntered, lock, timeoutUs, [this] { return _monitorInWindow; })) return false;
   const uint64_t entered = _monitorWindowsEntered;
   _monitorClockNow += std::chrono::microseconds(kStarvationUs);
   _monitorWake.notify_all();
   // The monitor is back in a window wait once it acted on this one.
   return WaitForUs(_monitorWindowEntered, lock, timeoutUs,
                    [&] { return _monitorWindowsEntered != entered; });
}

void WorkerPoolImpl::MonitorLoop() {
   NameCurrentThread("kelvo-monitor");
   std::unique_lock<std::mutex> lock(_mutex);
   while (!_stopping) {
      _monitorWake.wait(lock, [this] { return _stopping || _monitorAlerted; });
      auto stallStart = MonitorNowLocked();
      while (!_stopping && StarvingLocked() && _workers < _config.maxThreads) {
         uint64_t startedBefore = _jobsStarted;
         WaitOutStarvationWindow(lock);
         if (_jobsStarted != startedBefore) stallStart = MonitorNowLocked();
         if (_stopping || _jobsStarted != startedBefore || !StarvingLocked() || !StuckLocked(stallStart)) continue;
         ++_workers;  // every worker is stuck and work waits
         lock.unlock();
         SpawnWorker();
         lock.lock();
      }
      _monitorAlerted = false;
   }
}

bool WorkerPoolImpl::SpawnWorker(bool spare) {
   try {
      _startThread([self = shared_from_this(), spare] { self->WorkerLoop(spare); });
      return true;
   } catch (const std::exception& e) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         --_workers;
         if (spare) --_starting;
      }
      _threadEnded.notify_all();
      Service::Log(PoolLogger(), Service::kLogError, "Cannot start a pool worker: %1", e.what());
   }
   return false;
}

bool WorkerPoolImpl::SpinForWork(std::unique_lock<std::mutex>& lock) {
   if (!_spinPays || _spinning >= kMaxSpinners) return false;
   if (_spinsToSkip > 0) {
      --_spinsToSkip;
      return false;
   }
   ++_spinning;
   lock.unlock();
   using Clock = std::chrono::steady_clock;
   const Clock::time_point until = Clock::now() + std::chrono::microseconds(kSpinUs);
   while (!_jobsWaiting.load(std::memory_order_acquire) && Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
   }
   lock.lock();
   // Jobs pushed while _spinning counted this worker are seen here.
   --_spinning;
   if (_jobs.empty()) {
      _spinsToSkip = kSkipsAfterMissedSpin;
      return false;
   }
   return true;
}

bool WorkerPoolImpl::WaitForWork(std::unique_lock<std::mutex>& lock, const IdleWorkerRef& self) {
   using Clock = std::chrono::steady_clock;
   const Clock::time_point retireAt = Clock::now() + std::chrono::microseconds(_retireAfterUs);
   const auto calledOrStopping = [&] { return self->called || _stopping; };
   while (_jobs.empty() && !_stopping) {
      self->called = false;
      _parked.push_back(self);
      bool timedOut = false;
      if (_workers <= _config.minThreads) {
         self->wake.wait(lock, calledOrStopping);
      } else {
         timedOut = !self->wake.wait_until(lock, retireAt, calledOrStopping);
      }
      if (self->called) {
         --_pendingWakes;
         continue;
      }
      _parked.erase(std::find(_parked.begin(), _parked.end(), self));
      if (timedOut && _jobs.empty() && _workers > _config.minThreads) return false;
   }
   return true;
}

void WorkerPoolImpl::WorkerLoop(bool spare) {
   NameCurrentThread("kelvo-pool");
   tWorkerOf = this;
   std::unique_lock<std::mutex> lock(_mutex);
   if (spare) --_starting;  // from here on it counts as idle, spinning or busy
   const IdleWorkerRef parking = std::make_shared<IdleWorker>();
   for (;;) {
      if (_workers > _config.maxThreads) {
         // a wait outside the pool ended: back within maxThreads, the work left goes to the others
         Wakeup wakeup{CallIdleWorkerLocked()};
         --_workers;
         lock.unlock();
         Notify(wakeup);
         _threadEnded.notify_all();
         return;
      }
      if (!_jobs.empty()) {
         Job job = std::move(_jobs.front());
         _jobs.pop_front();
         _jobsWaiting.store(!_jobs.empty(), std::memory_order_relaxed);
         ++_jobsStarted;
         Wakeup wakeup{CallIdleWorkerLocked()};
         // Taking the last idle worker's job may leave work waiting for a busy
         // pool, or for one whose other workers wait (a spare comes at once).
         if (!wakeup.worker) wakeup.startWorker = StartForBlockedLocked();
         wakeup.monitor = !wakeup.worker && !wakeup.startWorker && AlertMonitorLocked();
         lock.unlock();
         Notify(wakeup);
         RunJobGuarded(job, _config.catchWorkItemExceptions, "a pool job");
         job = nullptr;  // captured state goes before the lock is taken again
         RunContinuation();
         lock.lock();
         continue;
      }
      if (_stopping) break;
      if (SpinForWork(lock)) continue;
      bool keep = WaitForWork(lock, parking);
      if (!keep) break;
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
         self->OnDedicatedThreadEnd();
      }).detach();
   } catch (const std::exception& e) {
      OnDedicatedThreadEnd();
      Service::Log(PoolLogger(), Service::kLogError, "Cannot start I/O service thread '%1': %2", name, e.what());
      return false;
   }
   return true;
}

void WorkerPoolImpl::OnDedicatedThreadEnd() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      --_dedicated;
   }
   _threadEnded.notify_all();
}

void WorkerPoolImpl::BeginShutdown() {
   std::vector<IdleWorkerRef> parked;
   {
      std::lock_guard<std::mutex> g(_mutex);
      _stopping = true;
      parked = _parked;
   }
   for (const IdleWorkerRef& worker : parked) worker->wake.notify_one();
   _monitorWake.notify_all();
}

bool WorkerPoolImpl::WaitForThreads(int64_t timeoutUs) {
   std::unique_lock<std::mutex> lock(_mutex);
   return WaitForUs(_threadEnded, lock, timeoutUs,
                    [this] { return _workers == 0 && _waitingOutside == 0 && _dedicated == 0; });
}

bool WorkerPoolImpl::KeepSpareWorker() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (!_parked.empty() || _spinning > 0 || _starting > 0) return true;
      if (_stopping || _workers >= _config.maxThreads || MonitorNowLocked() < _noSpareUntil) return false;
      ++_workers;
      ++_starting;
   }
   if (SpawnWorker(true)) return true;
   std::lock_guard<std::mutex> g(_mutex);
   _noSpareUntil = MonitorNowLocked() + std::chrono::microseconds(kSpareRetryUs);
   return false;
}

int WorkerPoolImpl::GetIdleWorkerCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return static_cast<int>(_parked.size());
}

int WorkerPoolImpl::GetWorkerCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _workers;
}

int WorkerPoolImpl::GetThreadCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _workers + _waitingOutside;
}

}  // namespace System
}  // namespace Kelvo
