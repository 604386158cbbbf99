// The framework thread pool.
//
// Sizing comes from the application's configuration ("kelvo/threadPool/..."):
// minThreads workers are kept; when every worker is busy and work is waiting,
// the pool adds workers up to maxThreads, so jobs that wait on other jobs do
// not deadlock: one worker each millisecond in which no waiting job could
// start. An extra worker idle for 10 s ends. ioThreads is how many
// threads each named I/O service gets. Values are clamped: minThreads to
// [1, 1024], maxThreads to [minThreads, 1024], ioThreads to [1, 64];
// GetConfig answers the clamped values.
// No exception ever leaves a pool thread: one escaping a job, a work-queue
// job or an I/O service body is caught and logged on the "ThreadPool"
// logger, at level 3 (error) with catchWorkItemExceptions (the default), at
// level 2 (critical) without it; the thread goes on.
//
// Work queues: a named queue runs its jobs in FIFO start order with at most
// maxConcurrency of them at once on pool threads (0 or less means 1). Of
// WorkQueueSpec only name and maxConcurrency have an effect; group, flags
// and handle are accepted and ignored. A queue lives while it has jobs, even
// when its creator dropped it.
//
// Scheduling: Schedule runs a job once after a delay in microseconds on the
// monotonic clock (Kelvo/System/Time.h); a negative delay counts as 0.
// Due items reach the pool in due order (equal times: in scheduling order).
// Cancel answers true only when the job will never run. While a TestClock
// is installed, items become due only as the test advances it.
//
// File-descriptor callbacks are one-shot: the callback runs once on a pool
// thread when the descriptor becomes readable (or hangs up, or fails); to
// hear the next event it registers again. A hang-up callback runs only when
// the peer shuts its sending side, hangs up or fails, whatever unread data
// the descriptor holds (a socket). RemoveFdCallback stops a callback
// that has not been handed to the pool yet. The pool never closes the
// descriptor; remove the callback before closing it. AddFdCallback throws
// Kelvo::InvalidArgumentException for a negative fd and
// Kelvo::SystemException when the descriptor cannot be watched (closed,
// regular file).
//
// Shutdown stops the scheduler (pending items never run) and the fd
// callbacks, refuses new work, lets queued jobs run, and waits (real time)
// for the workers and I/O service threads. Work handed to a shut-down pool
// is dropped and logged at level 3. Called from a pool job, Shutdown cannot
// count that job as finished. Destroying a pool shuts it down, waiting up
// to 10 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Kelvo/Exception.h"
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
   // Due when the monotonic clock (GetMonotonicTime) reaches dueUs; a time
   // already past is due at once. For a due time computed from an earlier
   // clock reading, which a delay would count again from a later one.
   virtual Ref<ScheduledItem> ScheduleAt(Job job, int64_t dueUs) = 0;
   // One-shot readable callback for fd; replaces an earlier one for the same fd.
   virtual void AddFdCallback(int fd, Job onReadable) = 0;
   // One-shot hang-up callback for fd; replaces an earlier callback for the same fd.
   virtual void AddHangUpCallback(int fd, Job onHangUp) = 0;
   virtual void RemoveFdCallback(int fd) = 0;
   // Starts ioThreads threads that each run threadBody once. The handle may be
   // released at once; the threads keep running until their body returns.
   virtual Ref<Object> RegisterIoService(const std::string& name, Job threadBody) = 0;

   // Worker threads now, with those of jobs in a BlockingWait outside the
   // pool's workers (I/O service threads not counted).
   virtual int GetThreadCount() const = 0;
   virtual const ThreadPoolConfig& GetConfig() const = 0;

   // Stops accepting work, waits up to timeoutUs for running jobs; true when
   // every worker finished in time.
   virtual bool Shutdown(int64_t timeoutUs) = 0;
};

// Held by a thread while it waits for a lock that running threads take in
// turn and hand on (the interpreter lock). A pool worker that waits so is
// not stuck: the pool does not grow for it while other jobs only wait their
// turn for the lock, only once no job has started for a long while (its
// holder may itself wait for queued work). Outside pool workers it does
// nothing.
class HandedLockWait {
public:
   HandedLockWait();
   ~HandedLockWait();
   HandedLockWait(const HandedLockWait&) = delete;
   HandedLockWait& operator=(const HandedLockWait&) = delete;

private:
   std::atomic<int>* _waiters;
};

// Held by a pool job while it waits for something that may take any time
// (another party's work, such as a manager's task), with no lock held that
// other jobs need. The job then holds up no other work: as a work queue's
// job it leaves its place among the queue's maxConcurrency to the next job
// waiting there, and when work waits with every other worker busy, the pool
// starts one more at once as long as fewer than minThreads of its workers
// are not in such a wait (later, as for any stall, up to maxThreads). When
// the wait ends the job counts again: its queue starts no further job until
// fewer than maxConcurrency of its jobs run. Waits never take the pool's
// last minThreads workers, which stay for other work (what ends a wait among
// it): at most maxThreads - minThreads workers wait so at once; a job that
// enters a wait beyond that waits on its thread outside the pool's workers,
// and the pool may start a worker in its place. Only the outermost of nested
// ones acts; outside pool workers it does nothing.
//
// A caller's call that waits so holds its connection (a descriptor) and a
// thread, so such waits are bounded by the descriptor budget
// (Kelvo/System/DescriptorBudget.h), each length apart so that long waits
// never take the places of short ones: a wait made with a WaitLength is
// counted against its length's bound on pool workers (shortWaits for a
// round trip, longWaits for a task; a task wait also against its owner's
// share, longWaitsPerOwner) and one that would be one more throws
// WaitRefusedException instead of waiting (its caller is refused, and may try
// again later). A wait made without one is counted in no bound and waits all
// the same.
KELVO_DECLARE_EXCEPTION(WaitRefusedException)

enum class WaitLength {
   kRoundTrip,  // one answer of a peer (the manager)
   kTask,       // as long as another party's work (a task) runs
};

class BlockingWait {
public:
   BlockingWait();
   // owner: whose wait it is (a user); only task waits count it.
   explicit BlockingWait(WaitLength length, const std::string& owner = std::string());
   ~BlockingWait();
   BlockingWait(const BlockingWait&) = delete;
   BlockingWait& operator=(const BlockingWait&) = delete;

private:
   class Place;
   std::unique_ptr<Place> _place;  // the bound's place this wait holds, if any
};

// The end of a pool job. A job whose last step is known (the adapter
// server's answer to a call) opens a JobTail around that step; code in it
// may hand the worker one continuation, run once the job has returned and
// before the worker takes other work: a connection that was answered there
// serves its next request on the same worker instead of through an I/O
// thread. A JobTail::Pause turns this off inside the step (code that does
// not end the job). While the continuation runs, a job posted under a
// PostingLastStep scope waits for this worker, which takes it as soon as the
// continuation returns, instead of waking another one. Outside pool workers
// neither has any effect.
class JobTail {
public:
   JobTail();
   ~JobTail();
   JobTail(const JobTail&) = delete;
   JobTail& operator=(const JobTail&) = delete;

   // False, and next is not kept, when no JobTail is open on this thread,
   // it is paused, a continuation is running or one was handed over already.
   // The worker stays with its continuation only while another one is free
   // for new work: with none idle, spinning or starting, one is started, and
   // when the pool is at its maximum (or stopping) it is false too.
   static bool Continue(std::function<void()> next);

   class Pause {
   public:
      Pause();
      ~Pause();
      Pause(const Pause&) = delete;
      Pause& operator=(const Pause&) = delete;

   private:
      bool _wasOpen;
   };

private:
   bool _opened;
};

// Held by code that returns, without blocking, as soon as it posted its
// work: in a JobTail's continuation, such a post needs no wake-up.
class PostingLastStep {
public:
   PostingLastStep();
   ~PostingLastStep();
   PostingLastStep(const PostingLastStep&) = delete;
   PostingLastStep& operator=(const PostingLastStep&) = delete;
};

// The process-wide pool, created on first use with the configuration last
// given to SetThreadPoolConfig (the application gives its own when created),
// or the defaults. A configuration given after creation has no effect. The
// pool is never destroyed.
ThreadPool& GetThreadPool();
void SetThreadPoolConfig(const ThreadPoolConfig& config);

// A separate pool, for tests and benchmarks.
std::unique_ptr<ThreadPool> CreateThreadPool(const ThreadPoolConfig& config);

}  // namespace System
}  // namespace Kelvo
