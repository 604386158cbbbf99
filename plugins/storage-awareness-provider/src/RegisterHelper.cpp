/*
 * Keeps the provider registered with the storage-monitoring service reached through the local
 * connection. RegisterProvider lets one attempt be in progress at a time through the inProgress
 * flag. Each attempt runs on the thread pool: it keeps an online provider of this name and url,
 * otherwise unregisters it, then registers a new spec, waiting for each task through polls
 * scheduled on the pool. State counts the helper's running jobs and the due times of pending ones,
 * so IsSettled can tell when all have reached a wait. Stop and Start switch a flag that attempts,
 * retries and polls check before calling out.
 */
#include "RegisterHelper.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "Fendro/Types.h"
#include "HealthServiceUrls.h"
#include "Kelvo/Exception.h"
#include "Kelvo/System/SystemFactory.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/LorqConnection.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using PyCppOvrel::LorqConnection;

namespace ZeltaJolmer {

namespace {

// Name matched against existing providers and given to the new spec; kProviderUrl decides whether
// an existing provider of that name can stay.
constexpr const char* kProviderName = "Halvex ZELTA";
constexpr const char* kProviderUrl = kProviderVersionUrl;
constexpr const char* kProviderDescription = "ZELTA PELUN 3.0 provider";
constexpr const char* kAuthenticationType = "UseSessionId";
constexpr const char* kOnlineStatus = "online";
const char kServiceInstanceId[] = "ServiceInstance";
// Delays in microseconds: 5 s before each attempt, 2 s between polls of a task.
constexpr int64_t kAttemptDelayUs = 5'000'000;
constexpr int64_t kTaskPollIntervalUs = 2'000'000;

// Set once by GetInstance and never cleared.
std::atomic<RegisterHelper*> gInstance{nullptr};

// One wait of an attempt for one storage-monitoring task; written by the
// task's poll under the helper's mutex.
struct TaskWait {
   bool finished = false;
   bool failed = false;
   bool abandoned = false;  // the attempt stopped waiting: the poll ends without asking
   bool handedOn = false;   // the poll counted the woken attempt as running again
};

// How the wait for a task ended.
enum class TaskEnd { kSucceeded, kFailed, kStopped };

}  // namespace

struct RegisterHelper::State {
   std::atomic<bool> inProgress{false};
   // Set by Stop; written under the mutex, so that no wait misses it.
   std::atomic<bool> stopped{false};
   // Guards every TaskWait; the condition wakes the attempts waiting on them
   // (all of them: each waits for its own task).
   Ref<Kelvo::System::Mutex> mutex = Kelvo::System::GetSystemFactory().CreateMutex();
   Ref<Kelvo::System::Condition> condition = Kelvo::System::GetSystemFactory().CreateCondition();

   // Jobs of the helper that run (an attempt waiting for its task aside) and
   // the due times of those scheduled and not yet started.
   std::mutex jobsMutex;
   // active and dues together decide IsSettled, and both change only under jobsMutex.
   int active = 0;
   std::multiset<int64_t> dues;

   // The due time is recorded before the pool gets the job, so there is no gap between scheduling
   // and start in which IsSettled sees nothing. When the job starts, its due entry is swapped for
   // an active count, and the Ended guard takes that count back whether job returns or throws. If
   // the pool refuses the job, its due entry is removed and the error propagates.
   void Schedule(std::function<void()> job, int64_t delayUs) {
      int64_t due = Kelvo::System::GetMonotonicTime() + delayUs;
      {
         std::lock_guard<std::mutex> g(jobsMutex);
         dues.insert(due);
      }
      try {
         Kelvo::System::GetThreadPool().Schedule(
            [this, due, job = std::move(job)] {
               {
                  std::lock_guard<std::mutex> g(jobsMutex);
                  // erase(find(due)) removes a single entry, so two jobs due at the same
                  // microsecond each remove only their own.
                  dues.erase(dues.find(due));
                  ++active;
               }
               struct Ended {
                  State* state;
                  ~Ended() { state->AddActive(-1); }
               } ended{this};
               job();
            },
            delayUs);
      } catch (...) {
         std::lock_guard<std::mutex> g(jobsMutex);
         dues.erase(dues.find(due));
         throw;
      }
   }
   void AddActive(int n) {
      std::lock_guard<std::mutex> g(jobsMutex);
      active += n;
   }
   // Example: with one job due 3 s from now and none running, the helper is settled; a job whose
   // due time has passed but which the pool has not yet started keeps it unsettled.
   bool IsSettled() {
      std::lock_guard<std::mutex> g(jobsMutex);
      return active == 0 && (dues.empty() || *dues.begin() > Kelvo::System::GetMonotonicTime());
   }

   // Polls the task 2 s from now until it ends, then finishes wait.
   void SchedulePoll(RegisterHelper* helper, const Ref<LorqConnection>& connection, const Ref<Ovrel::MoRef>& task,
                     const std::shared_ptr<TaskWait>& wait) {
      Ref<RegisterHelper> self(helper);
      Schedule([self, connection, task, wait] { self->_state->PollTask(self.get(), connection, task, wait); },
               kTaskPollIntervalUs);
   }

   void PollTask(RegisterHelper* helper, const Ref<LorqConnection>& connection, const Ref<Ovrel::MoRef>& task,
                 const std::shared_ptr<TaskWait>& wait) {
      {
         Kelvo::System::ScopedLock lock(mutex);
         // abandoned makes the poll end without asking even after Start has cleared stopped again,
         // because the attempt that waited for it has already returned.
         if (stopped.load() || wait->abandoned) {
            wait->finished = true;
            return;
         }
      }
      bool failed = false;
      try {
         Ref<Fendro::Task> stub = connection->CreateStub<Fendro::Task>(task.get(), connection->GetValidRequestContext().get());
         Ref<Fendro::TaskInfo> info;
         stub->QueryInfo(info);
         if (!info) throw Kelvo::NotFoundException("The task " + task->GetId() + " answered no information");
         auto state = static_cast<Fendro::TaskInfo::State>(
            Ovrel::GetEnumType<Fendro::TaskInfo::State>()->GetValue(info->state));
         // A task still queued or running is polled again 2 s later; this poll's job then ends
         // without touching wait.
         if (state == Fendro::TaskInfo::State::queued || state == Fendro::TaskInfo::State::running) {
            SchedulePoll(helper, connection, task, wait);
            return;
         }
         failed = state == Fendro::TaskInfo::State::error;
      } catch (std::exception&) {
         // A task that cannot be asked counts as finished, without a retry.
      }
      Kelvo::System::ScopedLock lock(mutex);
      wait->finished = true;
      wait->failed = failed;
      // Running before this poll ends: the helper never looks settled between.
      AddActive(1);
      wait->handedOn = true;
      condition->Broadcast();
   }

   // Waits until the task ended or the helper stopped.
   TaskEnd WaitForTask(RegisterHelper* helper, const Ref<LorqConnection>& connection, const Ref<Ovrel::MoRef>& task) {
      // wait is shared with the polls, so it stays alive for them when the attempt stops waiting
      // first.
      auto wait = std::make_shared<TaskWait>();
      SchedulePoll(helper, connection, task, wait);
      Kelvo::System::ScopedLock lock(mutex);
      // The attempt stops counting as running while it waits; otherwise IsSettled could not be
      // true during a task wait.
      AddActive(-1);
      condition->Wait(*mutex, [&] { return wait->finished || stopped.load(); });
      // Woken by Stop before any poll handed on: the attempt counts itself as running again, since
      // no poll did.
      if (!wait->handedOn) AddActive(1);
      if (!wait->finished) {
         wait->abandoned = true;
         return TaskEnd::kStopped;
      }
      return wait->failed ? TaskEnd::kFailed : TaskEnd::kSucceeded;
   }
};

Ref<RegisterHelper> RegisterHelper::GetInstance() {
   // When two threads create at once, compare_exchange lets one helper be published; the other
   // thread drops its extra reference and returns the published helper.
   RegisterHelper* helper = gInstance.load();
   if (helper) return Ref<RegisterHelper>(helper);
   RegisterHelper* created = new RegisterHelper();
   created->IncRef();  // the process-wide reference
   RegisterHelper* expected = nullptr;
   if (!gInstance.compare_exchange_strong(expected, created)) {
      created->DecRef();
      return Ref<RegisterHelper>(expected);
   }
   return Ref<RegisterHelper>(created);
}

RegisterHelper::RegisterHelper() : _state(new State()) {}

RegisterHelper::~RegisterHelper() { delete _state; }

bool RegisterHelper::IsSettled() const { return _state->IsSettled(); }

bool RegisterHelper::IsInProgress() const { return _state->inProgress.load(); }

void RegisterHelper::Stop() {
   Kelvo::System::ScopedLock lock(_state->mutex);
   _state->stopped.store(true);
   _state->condition->Broadcast();
}

void RegisterHelper::Start() {
   Kelvo::System::ScopedLock lock(_state->mutex);
   // inProgress is left as it is, so nothing is scheduled here; RegisterProvider must be called
   // again for a new attempt.
   _state->stopped.store(false);
}

void RegisterHelper::RegisterProvider() {
   if (_state->stopped.load()) return;
   bool idle = false;
   // Only the caller that turns inProgress from false to true schedules. The flag is cleared when
   // an attempt ends without a retry, or here when scheduling throws.
   if (!_state->inProgress.compare_exchange_strong(idle, true)) return;
   try {
      RetryRegister();
   } catch (...) {
      _state->inProgress.store(false);
      throw;
   }
}

void RegisterHelper::RetryRegister() {
   if (_state->stopped.load()) {
      _state->inProgress.store(false);
      return;
   }
   Ref<RegisterHelper> self(this);
   _state->Schedule([self] { self->RegisterZeltaJolmer(); }, kAttemptDelayUs);
}

void RegisterHelper::RegisterZeltaJolmer() {
   // Set by a failed task of this attempt and kept for the rest of it; an
   // attempt that overlaps this one has its own.
   bool retry = false;
   if (_state->stopped.load()) {
      _state->inProgress.store(false);
      return;
   }
   try {
      Ref<LorqConnection> connection = LorqConnection::GetLocalFendroConnection();
      Ref<Fendro::ServiceInstanceStub> instance =
         connection->CreateStub<Fendro::ServiceInstanceStub, Fendro::ServiceInstance>(
            kServiceInstanceId, connection->GetValidRequestContext().get());
      Ref<Ovrel::MoRef> managerRef;
      instance->QueryStorageManager(managerRef);
      Ref<Fendro::StorageManagerStub> manager = connection->CreateStub<Fendro::StorageManagerStub>(
         managerRef.get(), connection->GetValidRequestContext().get());

      Ref<Ovrel::DataArray<Ovrel::MoRef>> providers;
      manager->QueryProvider(providers);
      const size_t count = providers ? providers->GetCollectionLength() : 0;
      for (size_t i = 0; i < count; ++i) {
         Ref<Fendro::Provider::ProviderStub> provider = connection->CreateStub<Fendro::Provider::ProviderStub>(
            providers->Get(i), connection->GetValidRequestContext().get());
         Ref<Fendro::Provider::ProviderInfo> info;
         provider->QueryProviderInfo(info);
         if (!info || info->name != kProviderName) continue;
         auto* pelunInfo = dynamic_cast<Fendro::Provider::PelunProviderInfo*>(info.get());
         if (!pelunInfo)
            Kelvo::ThrowTypeMismatchException("fendro.provider.PelunProviderInfo", info->_GetType()->GetName());
         // An existing provider of this name with the same url and an online status is kept, and
         // the attempt ends; otherwise it is unregistered and its task awaited.
         if (pelunInfo->url == kProviderUrl && pelunInfo->status.IsSet() &&
             pelunInfo->status.GetValue() == kOnlineStatus) {
            _state->inProgress.store(false);
            return;
         }
         Ref<Ovrel::MoRef> task;
         manager->UnregisterProvider(pelunInfo->uid, task);
         // Stop during the wait ends the attempt and clears inProgress without registering.
         const TaskEnd unregistered = _state->WaitForTask(this, connection, task);
         if (unregistered == TaskEnd::kStopped) {
            _state->inProgress.store(false);
            return;
         }
         if (unregistered == TaskEnd::kFailed) retry = true;
         if (retry) RetryRegister();
      }

      Ref<Fendro::Provider::OstraPelunProviderSpec> spec(new Fendro::Provider::OstraPelunProviderSpec());
      spec->name = kProviderName;
      spec->description = std::string(kProviderDescription);
      spec->url = kProviderUrl;
      spec->authenticationType = kAuthenticationType;
      Ref<Ovrel::MoRef> task;
      manager->RegisterProvider(spec.get(), task);
      const TaskEnd registered = _state->WaitForTask(this, connection, task);
      if (registered == TaskEnd::kFailed) retry = true;
      // A failed task in this attempt schedules another attempt 5 s later and leaves inProgress
      // set; success, or Stop during the wait, clears it.
      if (retry && registered != TaskEnd::kStopped) RetryRegister();
      else _state->inProgress.store(false);
   } catch (Zun::Fault::AlreadyExists::Exception&) {
      _state->inProgress.store(false);
   } catch (Ovrel::Fault::InvalidArgument::Exception&) {
      _state->inProgress.store(false);
   } catch (std::exception&) {
      RetryRegister();
   }
}

}  // namespace ZeltaJolmer
