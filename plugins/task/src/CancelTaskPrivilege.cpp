/*
 * Decides who may cancel a task and registers that check for the task type's CancelTask method.
 * Each call looks up the task by id and fetches its information. It then asks for one privilege,
 * System.Anonymous if the calling user started the task and Global.CancelTask otherwise. That
 * privilege is scoped to the task's entity when the task names one.
 */
#include "CancelTaskPrivilege.h"

#include "CurrentCaller.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Session.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

using Kelvo::Ref;

namespace {

// Created at first use; they live until the process ends.
const std::string& AnonymousPrivilege() {
   static const std::string* text = new std::string("System.Anonymous");
   return *text;
}

const std::string& CancelPrivilege() {
   static const std::string* text = new std::string("Global.CancelTask");
   return *text;
}

// True only when the call has login data and the task's reason is a user reason whose user name
// equals the caller's user name.
bool StartedByCaller(const Zun::TaskInfo& info) {
   Ref<Kelvo::SessionAuthData> authData = CurrentAuthData();
   if (!authData || !info.reason) return false;
   // The data-type check comes first, so only a user reason reaches the cast.
   if (!info.reason->_GetDataType()->IsA(Ovrel::GetDoType<Zun::TaskReasonUser>())) return false;
   auto* reason = dynamic_cast<Zun::TaskReasonUser*>(info.reason.get());
   return reason && reason->userName == authData->GetUserName();
}

}  // namespace

void CancelTaskDynPrivFunctor(Ovrel::MoRef* moRef, Ovrel::ManagedMethod*, const std::vector<Ref<Ovrel::Any>>&,
                              std::vector<CancelTaskPrivilegeCheck>& out) {
   // A null reference and an id the task manager does not know both end in the
   // managed-object-not-found fault.
   Ref<ZeltaTaskProxy> proxy = moRef ? ZeltaTaskManager::FindTask(moRef->GetId()) : nullptr;
   if (!proxy) Ovrel::ThrowMonf(moRef);
   Ref<Zun::TaskInfo> info;
   proxy->FetchInfo(info);

   // A task with no fetched information also needs Global.CancelTask.
   const std::string& privilege = info && StartedByCaller(*info) ? AnonymousPrivilege() : CancelPrivilege();
   Ref<Ovrel::DataArray<Ovrel::MoRef>> entities;
   // Without information or an entity the list stays null and the check names no entity.
   if (info && info->entity) {
      entities = Ref<Ovrel::DataArray<Ovrel::MoRef>>(new Ovrel::DataArray<Ovrel::MoRef>());
      entities->Append(info->entity.get());
   }
   out.emplace_back(entities, privilege);
}

void RegisterCancelTaskPrivilege() {
   // The plug-ins initialise before the server registers the loaded
   // libraries' types; the task type is needed now.
   Ovrel::InitializeStaticTypes();
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Task>();
   // A missing task type or method throws, so registration fails rather than leaving CancelTask
   // without its check.
   Ovrel::ManagedMethod* method = type ? type->GetWsdlMethod("CancelTask") : nullptr;
   if (!method) throw Kelvo::NotInitializedException("The task type has no method CancelTask");
   PyCppOvrel::AuthzManager::RegisterDynPrivFunctor(method, CancelTaskDynPrivFunctor);
}
