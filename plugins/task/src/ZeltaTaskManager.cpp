/*
 * Keeps the process-wide map from task id to local task object, with a running count, behind a
 * lock that Init replaces. Registration creates the object and inserts it unless the id is already
 * known. Public objects are also registered in the adapter server, with a rollback on failure.
 * Registration then calls the follower hooks set at static initialisation: start once, at the
 * first registration, and added after each one. Removal erases the entry, unregisters public
 * objects and tells the object's listeners that the task is gone.
 */
#include "ZeltaTaskManager.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "CancelTaskPrivilege.h"
#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/AdapterServer.h"
#include "ZeltaTaskProxy.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using Kelvo::System::LockableObjectImpl;

namespace ZeltaTaskManager {
namespace {

Kelvo::AtomicRef<Kelvo::Service::Logger>& ModuleLogger() {
   static Kelvo::AtomicRef<Kelvo::Service::Logger> logger;
   return logger;
}

// Replaced by Init; one exists from the start so that nothing registers
// unguarded in a process that never ran Init (tests, tools).
struct LockSlot {
   LockSlot() { lock.Store(Ref<LockableObjectImpl>(new LockableObjectImpl())); }
   Kelvo::AtomicRef<LockableObjectImpl> lock;
};

// A function-local static, so the lock exists whenever a registration runs, even during static
// initialisation of other files.
Kelvo::AtomicRef<LockableObjectImpl>& RegistryLockSlot() {
   static LockSlot slot;
   return slot.lock;
}

struct Registry {
   std::map<std::string, Ref<ZeltaTaskProxy>> tasks;
   int64_t count = 0;
};

Registry& GetRegistry() {
   static Registry registry;
   return registry;
}

std::once_flag& FollowerStartOnce() {
   static std::once_flag once;
   return once;
}

// Set by static initialisation, before any registration.
std::atomic<void (*)()> gFollowerStart{nullptr};
// Stored with release and loaded with acquire, so a registering thread sees the hooks that were
// set.
std::atomic<void (*)(Ovrel::MoRef*)> gFollowerAdded{nullptr};

void StartFollower() {
   if (void (*start)() = gFollowerStart.load(std::memory_order_acquire)) start();
}

// Holds the registry lock for the scope.
class RegistryGuard {
public:
   // The guard keeps a reference to the lock it took, so it unlocks that same lock even if Init
   // stores a new one while it is held.
   RegistryGuard() : _lock(RegistryLockSlot().Load()) { _lock->Lock(); }
   ~RegistryGuard() { _lock->Unlock(); }
   RegistryGuard(const RegistryGuard&) = delete;
   RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
   Ref<LockableObjectImpl> _lock;
};

}  // namespace

void Init(const Ref<Kelvo::Service::Logger>& logger) {
   ModuleLogger().CompareExchange(nullptr, logger);
   RegistryLockSlot().Store(Ref<LockableObjectImpl>(new LockableObjectImpl()));
   RegisterCancelTaskPrivilege();
}

Ref<Kelvo::Service::Logger> GetLogger() { return ModuleLogger().Load(); }

void SetRegistrationFollower(const RegistrationFollower& follower) {
   gFollowerStart.store(follower.start, std::memory_order_release);
   gFollowerAdded.store(follower.added, std::memory_order_release);
}

Ref<ZeltaTaskProxy> RegisterTask(Ovrel::MoRef* task, bool internal) {
   if (!task) throw Kelvo::InvalidArgumentException("No task reference to register");
   try {
      // If start throws, call_once leaves the flag unset and the next registration tries again. A
      // system_error from call_once itself is turned into a SystemException.
      std::call_once(FollowerStartOnce(), StartFollower);
   } catch (const std::system_error& e) {
      throw Kelvo::SystemException(e.code().value(), "Cannot schedule the task listener");
   }

   const std::string& id = task->GetId();
   // The object is made before the lock is taken and is dropped if the id is already registered.
   Ref<ZeltaTaskProxy> proxy(new ZeltaTaskProxy(id, internal));
   Ref<ZeltaTaskProxy> registered;
   int64_t count = 0;
   {
      RegistryGuard guard;
      Registry& registry = GetRegistry();
      auto it = registry.tasks.find(id);
      if (it != registry.tasks.end()) {
         registered = it->second;
      } else {
         registry.tasks.emplace(id, proxy);
         count = ++registry.count;
      }
   }
   if (registered) {
      // A duplicate returns the existing object with its own kind, whatever internal asks for, and
      // adds nothing to the count.
      Log(GetLogger(), kLogWarning, "Duplicated task '%1' registration!", id);
      return registered;
   }

   if (!internal) {
      Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
      try {
         if (server) server->RegisterObject(proxy.get());
      } catch (...) {
         // Not reachable through the adapter server: not registered at all.
         RegistryGuard guard;
         Registry& registry = GetRegistry();
         auto it = registry.tasks.find(id);
         // Only this call's entry is undone, and only if it is still in the map. The count goes
         // back with it, and the adapter server's error is rethrown.
         if (it != registry.tasks.end() && it->second == proxy) {
            registry.tasks.erase(it);
            --registry.count;
         }
         throw;
      }
   }
   Log(GetLogger(), kLogInfo, "ADD %1 task '%2', total: %3", internal ? "internal" : "public", id, count);
   // Called outside the lock, so the hook may take the registry lock itself; it gets the object's
   // reference.
   if (void (*added)(Ovrel::MoRef*) = gFollowerAdded.load(std::memory_order_acquire)) added(proxy->_GetRef());
   return proxy;
}

void RegisterPublicTask(Ovrel::MoRef* task) { RegisterTask(task, false); }

Ref<ZeltaTaskProxy> RegisterInternalTask(Ovrel::MoRef* task) { return RegisterTask(task, true); }

Ref<ZeltaTaskProxy> FindTask(const std::string& id) {
   RegistryGuard guard;
   Registry& registry = GetRegistry();
   auto it = registry.tasks.find(id);
   return it == registry.tasks.end() ? nullptr : it->second;
}

void RemoveTask(Ovrel::MoRef* task) {
   if (!task) return;
   Ref<ZeltaTaskProxy> proxy;
   int64_t count = 0;
   {
      RegistryGuard guard;
      Registry& registry = GetRegistry();
      auto it = registry.tasks.find(task->GetId());
      if (it == registry.tasks.end()) return;
      // The entry is moved out and erased under the lock; the adapter-server unregistration and
      // the listener calls run after the lock is released.
      proxy = std::move(it->second);
      registry.tasks.erase(it);
      count = --registry.count;
   }
   if (!proxy->IsInternal()) {
      Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
      if (server) server->UnregisterObject(proxy.get());
   }
   // Public tasks too: a waiter on a task that a call returned must not
   // outlive the task's registration.
   proxy->MarkRemoved();
   Log(GetLogger(), kLogInfo, "REMOVE task '%1', total: %2", proxy->GetId(), count);
}

std::vector<Ref<Ovrel::MoRef>> GetTaskRefs() {
   std::vector<Ref<Ovrel::MoRef>> refs;
   RegistryGuard guard;
   Registry& registry = GetRegistry();
   // The count tracks the map size, so the reserve fits; the map yields the references in id
   // order.
   refs.reserve(static_cast<size_t>(registry.count));
   for (auto& entry : registry.tasks) refs.emplace_back(entry.second->_GetRef());
   return refs;
}

int64_t GetTaskCount() {
   RegistryGuard guard;
   return GetRegistry().count;
}

}  // namespace ZeltaTaskManager
