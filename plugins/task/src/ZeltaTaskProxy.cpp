/*
 * Implements the local task object. Information is served from a cached TaskInfo that UpdateInfo
 * replaces, or from a fresh stub of the manager's task when nothing is cached; every other task
 * operation goes straight to such a stub. Change listeners are held in a map under the object's
 * write lock. Each notification is made on a copy or a swapped-out set, so callbacks run without
 * the lock held. After MarkRemoved, a new listener is told once and not kept.
 */
#include "ZeltaTaskProxy.h"

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Logger.h"
#include "PyCppOvrel/SoapConnection.h"
#include "Zelta/Types.h"
#include "ZeltaTaskManager.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::Log;

namespace {

constexpr const char* kInfoProperty = "info";

// A stub adapter installed by a test; when it is null, the local manager connection's adapter is
// used.
Kelvo::AtomicRef<Ovrel::StubAdapter>& TestStubAdapter() {
   static Kelvo::AtomicRef<Ovrel::StubAdapter> adapter;
   return adapter;
}

// Reads under the object's read lock for the scope.
class ReadGuard {
public:
   explicit ReadGuard(Kelvo::System::RWLockableObject& o) : _object(o) { o.LockShared(); }
   ~ReadGuard() { _object.Unlock(); }
   ReadGuard(const ReadGuard&) = delete;
   ReadGuard& operator=(const ReadGuard&) = delete;

private:
   Kelvo::System::RWLockableObject& _object;
};

}  // namespace

Ref<Ovrel::StubAdapter> GetManagerStubAdapter() {
   Ref<Ovrel::StubAdapter> adapter = TestStubAdapter().Load();
   if (adapter) return adapter;
   return PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zelta::ostraNamespaceId)->GetStubAdapter();
}

void SetManagerStubAdapterForTest(Ovrel::StubAdapter* adapter) { TestStubAdapter().Store(Ref<Ovrel::StubAdapter>(adapter)); }

ZeltaTaskProxy::ZeltaTaskProxy(const std::string& id, bool internal)
   : Ovrel::ManagedObjectImpl(id), _internal(internal) {}

ZeltaTaskProxy::~ZeltaTaskProxy() = default;

Ovrel::Type* ZeltaTaskProxy::_GetType() const { return Ovrel::GetMoType<Zun::Task>(); }

Ref<Zun::Task> ZeltaTaskProxy::GetRealTask() {
   Ref<Ovrel::StubAdapter> adapter = GetManagerStubAdapter();
   Ovrel::MoRef* ref = _GetRef();
   // A reference without its own managed type is treated as a Task.
   Ovrel::ManagedObjectType* type = ref->GetMoType();
   if (!type) type = Ovrel::GetMoType<Zun::Task>();
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref, adapter.get(), nullptr, stub);
   Ref<Zun::Task> task = Kelvo::DynamicCast<Zun::Task>(stub);
   if (!task) {
      Kelvo::ThrowTypeMismatchException(Ovrel::GetMoType<Zun::Task>()->GetName(),
                                        stub ? stub->_GetType()->GetName() : std::string("(null)"));
   }
   return task;
}

void ZeltaTaskProxy::GetInfo(Ref<Zun::TaskInfo>& result) {
   Ref<Zun::TaskInfo> cached = _info.Load();
   if (cached) {
      // GetInfo callers get a clone, so changing it leaves the cache alone; FetchInfo below hands
      // out the cached object itself.
      result = Ref<Zun::TaskInfo>(static_cast<Zun::TaskInfo*>(cached->_Clone()));
      return;
   }
   GetRealTask()->GetInfo(result);
}

void ZeltaTaskProxy::FetchInfo(Ref<Zun::TaskInfo>& out) {
   Ref<Zun::TaskInfo> cached = _info.Load();
   if (cached) {
      out = cached;
      return;
   }
   GetRealTask()->GetInfo(out);
}

void ZeltaTaskProxy::CancelTask() { GetRealTask()->CancelTask(); }

void ZeltaTaskProxy::SetTaskState(Zun::TaskInfo::State state, Ovrel::Any* result, Ovrel::MethodFault* fault) {
   GetRealTask()->SetTaskState(state, result, fault);
}

void ZeltaTaskProxy::UpdateProgress(int32_t percentDone) { GetRealTask()->UpdateProgress(percentDone); }

void ZeltaTaskProxy::UpdateInfo(Zun::TaskInfo* info) {
   // An equal info changes nothing: no log, no recorded assign and no listener call.
   if (Ovrel::AreEqualAnys(info, _info.Load().get())) return;
   // The previous information is released here, after the exchange.
   Ref<Zun::TaskInfo> previous = _info.Exchange(Ref<Zun::TaskInfo>(info));

   if (info) {
      const int state = static_cast<int>(info->state);
      // States up to 1 log at verbose level, higher ones at info level.
      const int level = state <= 1 ? kLogVerbose : kLogInfo;
      Ref<Kelvo::Service::Logger> logger = ZeltaTaskManager::GetLogger();
      if (logger && logger->IsEnabled(level)) {
         const std::string progress =
            info->progress.IsSet() ? std::to_string(info->progress.GetValue()) : "<unset>";
         Log(logger, level, "UPDATE task '%1', state: %2, progress: %3", GetId(), state, progress);
      }
   }

   if (!_internal) {
      // Public tasks are the ones in the adapter server, so only they record the assign of "info".
      Kelvo::System::WriteGuard guard(*this);
      _RecordAssign(kInfoProperty);
   }
   // Listeners of public tasks hear changes too, so that a wait on a task a
   // call returned ends with it.
   ListenerSet listeners = CopyListeners();
   Tell(listeners, info, false);
}

void ZeltaTaskProxy::MarkRemoved() {
   ListenerSet listeners;
   {
      // The listeners are swapped out under the lock, so each is told at most once even if
      // MarkRemoved runs again. The calls run after the lock is released.
      Kelvo::System::WriteGuard guard(*this);
      _removed = true;
      listeners.swap(_listeners);
   }
   if (listeners.empty()) return;
   Ref<Zun::TaskInfo> info = _info.Load();
   Tell(listeners, info.get(), true);
}

void ZeltaTaskProxy::AddChangeListener(ZeltaTaskSvcLib::TaskChangeListener* listener) {
   if (!listener) return;
   bool removed;
   {
      Kelvo::System::WriteGuard guard(*this);
      removed = _removed;
      // A removed task changes no more: its listeners are told once, now.
      if (!removed) _listeners.emplace(listener, Ref<ZeltaTaskSvcLib::TaskChangeListener>(listener));
   }
   Ref<Zun::TaskInfo> info = _info.Load();
   // A new listener hears the current info right away, or the removal if the task is already gone.
   // With neither, it waits for the next change.
   if (info || removed) listener->OnTaskChange(info.get(), removed);
}

void ZeltaTaskProxy::RemoveChangeListener(ZeltaTaskSvcLib::TaskChangeListener* listener) {
   Ref<ZeltaTaskSvcLib::TaskChangeListener> dropped;  // released after the lock
   // The guard is declared after dropped, so it unlocks first and the listener's last reference is
   // let go outside the lock.
   Kelvo::System::WriteGuard guard(*this);
   auto it = _listeners.find(listener);
   if (it == _listeners.end()) return;
   dropped = std::move(it->second);
   _listeners.erase(it);
}

bool ZeltaTaskProxy::IsRemoved() {
   ReadGuard guard(*this);
   return _removed;
}

bool ZeltaTaskProxy::HasChangeListeners() {
   ReadGuard guard(*this);
   return !_listeners.empty();
}

ZeltaTaskProxy::ListenerSet ZeltaTaskProxy::CopyListeners() {
   ReadGuard guard(*this);
   return _listeners;
}

void ZeltaTaskProxy::Tell(const ListenerSet& listeners, Zun::TaskInfo* info, bool removed) {
   // Each entry's reference keeps its listener alive during its call.
   for (const auto& entry : listeners) entry.second->OnTaskChange(info, removed);
}
