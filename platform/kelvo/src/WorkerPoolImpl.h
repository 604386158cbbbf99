// The worker threads of a thread pool and their job queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace System {

// Shared with its threads, which hold it until they end. The configuration
// must already be range-checked.
//
// A posted job goes to an idle worker when there is one; idle workers are
// woken one at a time, each calling the next while work remains, the one
// that fell idle last first: under a lighter load than the pool grew for,
// the workers it no longer needs are never called and retire. A worker
// that runs out of work first spins for up to kSpinUs (at most kMaxSpinners
// at once): a job posted meanwhile starts without a thread wake-up. A spin
// that finds nothing makes the next kSkipsAfterMissedSpin idle workers park
// at once: when jobs come further apart than the spin (a client's round trip
// on a busy host), spinning only takes CPU time from the threads that would
// post the next job; with two cores or fewer (those the thread that makes
// the pool may run on) no worker spins. The spin
// covers a loopback client's round trip (answer sent, next request read and
// parsed, about 60-100 us); a shorter one misses it and every job of a
// single connection then pays a thread wake-up. When every
// worker is busy and jobs wait, a monitor thread adds one worker each time no
// job has started for kStarvationUs, up to maxThreads: bursts of short jobs
// do not grow the pool, jobs blocked on queued jobs do. Workers waiting for a
// handed-on lock (HandedLockWait) get it in turn: while any waits so, the
// monitor adds a worker only once no job has started for kLockWaitStallUs.
// A worker in a BlockingWait does not count toward minThreads: when work
// waits with no worker free, and fewer than minThreads workers are outside
// such waits, one is started at once (as a spare, up to maxThreads).
// Blocked waits leave minThreads workers in reserve: at most maxThreads -
// minThreads workers are in a BlockingWait at once. A job that enters one
// beyond that waits on its thread as no worker of the pool (the pool may
// start one in its place) and counts again once its wait ended; a worker
// above maxThreads then ends when its job returned.
// A worker that hands its job a continuation (JobTail::Continue) keeps it
// only while another worker is free for new work, and starts one, up to
// maxThreads, when none is; after a start that failed it starts none for
// kSpareRetryUs of the monitor's time.
class WorkerPoolImpl : public std::enable_shared_from_this<WorkerPoolImpl> {
public:
   static constexpr int64_t kStarvationUs = 1'000;
   static constexpr int64_t kSpinUs = 400;
   static constexpr int kMaxSpinners = 1;
   static constexpr int kSkipsAfterMissedSpin = 16;
   // Many of the interpreter's 5 ms switch intervals: a lock that is handed
   // on at all reaches every waiter well within it.
   static constexpr int64_t kLockWaitStallUs = 50'000;
   static constexpr int64_t kSpareRetryUs = 1'000'000;
   // Starts a thread that runs body; throws std::system_error when it cannot.
   using ThreadStarter = std::function<void(std::function<void()> body)>;

   WorkerPoolImpl(const ThreadPoolConfig& config, int64_t retireAfterUs);
   WorkerPoolImpl(const WorkerPoolImpl&) = delete;
   WorkerPoolImpl& operator=(const WorkerPoolImpl&) = delete;

   // Starts the minimum workers and the monitor.
   void Start();
   // False, and the job is dropped, once shutdown began.
   bool Post(Job job);
   // A follow-up of work accepted earlier; called by a pool job as its last
   // step, so it still runs while the pool drains and needs no wake-up.
   void PostFollowUp(Job job);
   // Runs body once on a thread of its own; false once shutdown began.
   bool StartDedicatedThread(const std::string& name, Job body);

   // Refuses new work; queued jobs still run, then workers end.
   void BeginShutdown();
   // True when every worker and dedicated thread ended within timeoutUs.
   bool WaitForThreads(int64_t timeoutUs);

   int GetWorkerCount() const;
   // Workers and threads waiting outside them (GetWaitingOutsideCount).
   int GetThreadCount() const;
   // Workers parked waiting for work (not spinning, not called yet).
   int GetIdleWorkerCount() const;
   // Whether a worker out of work spins before it parks.
   bool SpinsForWork() const { return _spinPays; }
   // True when an idle worker nobody called yet, a spinning one or one just
   // started for that can take new work; otherwise starts one, unless the
   // pool is at its maximum, stopping or a start failed within kSpareRetryUs.
   bool KeepSpareWorker();
   // The waiter count of the pool whose worker calls, or null off pool workers.
   static std::atomic<int>* LockWaitersOfCurrentWorker();
   // The calling worker enters or leaves a BlockingWait; nothing off pool
   // workers.
   static void BlockCurrentWorker();
   static void UnblockCurrentWorker();
   // Workers in a BlockingWait now, and threads whose BlockingWait waits
   // outside the pool's workers (not counted in GetWorkerCount).
   int GetBlockedWorkerCount() const;
   int GetWaitingOutsideCount() const;
   // Workers that may be in a BlockingWait at once.
   int MaxBlockedWorkers() const { return _config.maxThreads - _config.minThreads; }
   const ThreadPoolConfig& GetConfig() const { return _config; }

   // For tests: called before Start(), the monitor's time stands still and
   // passes only by StepMonitor, one starvation window a call.
   void StopMonitorClock();
   // For tests: called before Start(), worker threads start through starter.
   void SetThreadStarter(ThreadStarter starter);
   // Lets one starvation window pass on a stopped monitor clock and returns
   // once the monitor acted on it; false when the monitor is not watching a
   // stall within timeoutUs of real time.
   bool StepMonitor(int64_t timeoutUs);

private:
   // A parked worker; shared so that a caller can wake it after unlocking.
   struct IdleWorker {
      std::condition_variable wake;
      bool called = false;
   };
   using IdleWorkerRef = std::shared_ptr<IdleWorker>;
   // Whom the caller must wake once it unlocked.
   struct Wakeup {
      IdleWorkerRef worker;
      bool monitor = false;
      bool startWorker = false;  // counted by StartForBlockedLocked
   };
   Wakeup PushLocked(Job job);
   // Queues job and calls no worker: one that is about to look takes it.
   void PushUncalledLocked(Job job);
   void Notify(const Wakeup& wakeup);
   // The idle worker the caller must wake for waiting work, or null.
   IdleWorkerRef CallIdleWorkerLocked();
   // True when the caller must wake the monitor: work waits and no worker is idle.
   bool AlertMonitorLocked();
   // True, with the worker counted as a starting spare, when the caller must
   // start one in place of workers in a BlockingWait.
   bool StartForBlockedLocked();
   void MonitorLoop();
   bool StarvingLocked() const;
   // Workers waiting for work: parked, or called and not yet awake.
   size_t IdleLocked() const;
   // True when the monitor should add a worker after a stall that began at stallStart.
   bool StuckLocked(std::chrono::steady_clock::time_point stallStart) const;
   std::chrono::steady_clock::time_point MonitorNowLocked() const;
   // Waits kStarvationUs of the monitor's time, or until shutdown.
   void WaitOutStarvationWindow(std::unique_lock<std::mutex>& lock);
   // spare: started by KeepSpareWorker, counted in _starting until it runs.
   // False when the thread could not be started.
   bool SpawnWorker(bool spare = false);
   void WorkerLoop(bool spare);
   // Runs what a JobTail of the job that just ended handed over.
   void RunContinuation();
   // Spins, unlocked, while no job waits, up to kSpinUs; true when a job waits.
   bool SpinForWork(std::unique_lock<std::mutex>& lock);
   // Waits for work, parked as self; false when this extra worker should retire.
   bool WaitForWork(std::unique_lock<std::mutex>& lock, const IdleWorkerRef& self);
   void OnDedicatedThreadEnd();

   const ThreadPoolConfig _config;
   const int64_t _retireAfterUs;
   const bool _spinPays;  // more than two usable cores
   mutable std::mutex _mutex;
   std::vector<IdleWorkerRef> _parked;  // idle workers not called, the last fallen idle last
   std::condition_variable _threadEnded;
   std::condition_variable _monitorWake;
   std::deque<Job> _jobs;
   int _workers = 0;       // live worker threads
   int _pendingWakes = 0;  // idle workers notified and not yet awake
   int _spinning = 0;      // workers spinning for work; each sees the next job
   int _starting = 0;      // spare workers started and not yet running
   int _spinsToSkip = 0;   // parks without a spin left after a missed spin
   int _blocked = 0;       // workers in a BlockingWait, at most MaxBlockedWorkers()
   int _waitingOutside = 0;  // threads in a BlockingWait beyond that, not in _workers
   std::chrono::steady_clock::time_point _noSpareUntil{};  // monitor time; after a failed start
   ThreadStarter _startThread;
   std::atomic<bool> _jobsWaiting{false};  // !_jobs.empty(), for spinners
   std::atomic<int> _lockWaiters{0};       // workers in a HandedLockWait
   int _dedicated = 0;     // live dedicated threads
   uint64_t _jobsStarted = 0;
   bool _monitorAlerted = false;
   bool _stopping = false;
   // A stopped monitor clock (tests): its time, and the monitor's window waits.
   bool _monitorClockStopped = false;
   std::chrono::steady_clock::time_point _monitorClockNow{};
   bool _monitorInWindow = false;
   uint64_t _monitorWindowsEntered = 0;
   std::condition_variable _monitorWindowEntered;
};

}  // namespace System
}  // namespace Kelvo
