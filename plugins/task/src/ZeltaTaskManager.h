// The task registry: one local task object (ZeltaTaskProxy) per manager task
// the daemon knows, keyed by the task's id. Public tasks (returned by a call)
// are also registered in the adapter server; internal ones (followed by a
// library of the process) are not. The module logger and the registry lock
// are set up by Init.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/MoRef.h"

class ZeltaTaskProxy;

namespace ZeltaTaskManager {

// Stores the module logger (the first one given stays), creates the registry
// lock and registers the cancel privilege callback.
void Init(const Kelvo::Ref<Kelvo::Service::Logger>& logger);
// The module logger; null before Init.
Kelvo::Ref<Kelvo::Service::Logger> GetLogger();

// Registers the task, or answers the object already registered under its id
// (whose kind then stays). The first registration schedules the listener.
Kelvo::Ref<ZeltaTaskProxy> RegisterTask(Ovrel::MoRef* task, bool internal);
void RegisterPublicTask(Ovrel::MoRef* task);
Kelvo::Ref<ZeltaTaskProxy> RegisterInternalTask(Ovrel::MoRef* task);
// A new reference to the registered object, or null.
Kelvo::Ref<ZeltaTaskProxy> FindTask(const std::string& id);
// Removes the task with the reference's id, if registered, and tells its
// change listeners that it is gone.
void RemoveTask(Ovrel::MoRef* task);
// The references of all registered tasks, in id order.
std::vector<Kelvo::Ref<Ovrel::MoRef>> GetTaskRefs();
// Registered tasks now.
int64_t GetTaskCount();

// What follows the registrations (the task listener sets itself at static
// initialisation): start runs once, at the first registration, and
// added after each registration.
struct RegistrationFollower {
   void (*start)();
   void (*added)(Ovrel::MoRef* task);
};
void SetRegistrationFollower(const RegistrationFollower& follower);

}  // namespace ZeltaTaskManager
