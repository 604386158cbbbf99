// Who may cancel a task: the user who started it always may (the privilege
// "System.Anonymous"); anyone else needs "Global.CancelTask", checked on the
// task's entity when the task names one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

using CancelTaskPrivilegeCheck = std::pair<Kelvo::Ref<Ovrel::DataArray<Ovrel::MoRef>>, std::string>;

// The privilege callback of the task method "CancelTask". Throws the
// managed-object-not-found fault for a task that is not registered.
void CancelTaskDynPrivFunctor(Ovrel::MoRef* moRef, Ovrel::ManagedMethod* method,
                              const std::vector<Kelvo::Ref<Ovrel::Any>>& args,
                              std::vector<CancelTaskPrivilegeCheck>& out);

// Registers the callback with the daemon's privilege checker.
void RegisterCancelTaskPrivilege();
