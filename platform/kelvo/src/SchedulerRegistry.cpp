/*
 * Keeps the set of started schedulers and hooks a single clock listener, installed on the first
 * registration, that calls OnClockChanged on each of them. Notification runs under the registry
 * mutex, so once UnregisterScheduler returns, no notification is still inside that scheduler.
 */
#include "SchedulerRegistry.h"

#include <mutex>
#include <set>

#include "Kelvo/System/Time.h"
#include "SchedulerImpl.h"

namespace Kelvo {
namespace System {

namespace {
struct Registry {
   std::mutex mutex;
   std::set<SchedulerImpl*> schedulers;
};

Registry& GetRegistry() {
   static Registry* registry = new Registry;  // outlives static destruction
   return *registry;
}

void OnClockChanged() {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   for (SchedulerImpl* s : r.schedulers) s->OnClockChanged();
}
}  // namespace

void RegisterScheduler(SchedulerImpl* scheduler) {
   static std::once_flag hooked;
   std::call_once(hooked, [] { ClockInternal::SetAdvanceListener(&OnClockChanged); });
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   r.schedulers.insert(scheduler);
}

void UnregisterScheduler(SchedulerImpl* scheduler) {
   Registry& r = GetRegistry();
   std::lock_guard<std::mutex> g(r.mutex);
   r.schedulers.erase(scheduler);
}

}  // namespace System
}  // namespace Kelvo
