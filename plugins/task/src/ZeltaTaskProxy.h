// The local object of one manager task. Serves the task's information from a
// cache the task listener keeps current and forwards every other task
// operation to the manager's task over the local manager connection.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Stub.h"
#include "Zun/Types.h"
#include "ZeltaTaskSvcLib/TaskSvcLib.h"

class ZeltaTaskProxy : public Zun::Task, public Ovrel::ManagedObjectImpl {
public:
   ZeltaTaskProxy(const std::string& id, bool internal);
   ZeltaTaskProxy(const ZeltaTaskProxy&) = delete;
   ZeltaTaskProxy& operator=(const ZeltaTaskProxy&) = delete;

   Ovrel::Type* _GetType() const override;
   Ovrel::MoRef* _GetRef() override { return Ovrel::ManagedObjectImpl::_GetRef(); }
   void _Unregistered() override {}

   // A copy of the cached information, or the manager's (not cached).
   void GetInfo(Kelvo::Ref<Zun::TaskInfo>& result) override;
   void CancelTask() override;
   void SetTaskState(Zun::TaskInfo::State state, Ovrel::Any* result, Ovrel::MethodFault* fault) override;
   void UpdateProgress(int32_t percentDone) override;

   // A fresh stub of the manager's task on the local manager connection.
   Kelvo::Ref<Zun::Task> GetRealTask();
   // The cached information itself, or the manager's (not cached).
   void FetchInfo(Kelvo::Ref<Zun::TaskInfo>& out);
   // The cached information; null until the first update.
   Kelvo::Ref<Zun::TaskInfo> GetCachedInfo() const { return _info.Load(); }

   // A change of the task's information from the listener.
   void UpdateInfo(Zun::TaskInfo* info);
   // The task left the registry: every listener is told once and dropped.
   void MarkRemoved();
   void AddChangeListener(ZeltaTaskSvcLib::TaskChangeListener* listener);
   void RemoveChangeListener(ZeltaTaskSvcLib::TaskChangeListener* listener);

   bool IsInternal() const { return _internal; }
   bool IsRemoved();
   bool HasChangeListeners();

   std::string ToString() const override { return "ZeltaTaskProxy '" + GetId() + "'"; }

protected:
   ~ZeltaTaskProxy() override;

private:
   using ListenerSet = std::map<ZeltaTaskSvcLib::TaskChangeListener*, Kelvo::Ref<ZeltaTaskSvcLib::TaskChangeListener>>;
   static void Tell(const ListenerSet& listeners, Zun::TaskInfo* info, bool removed);
   ListenerSet CopyListeners();

   Kelvo::AtomicRef<Zun::TaskInfo> _info;
   ListenerSet _listeners;  // ordered by address; guarded by the object lock
   const bool _internal;
   bool _removed = false;   // guarded by the object lock
};

// The stub adapter that reaches the manager's objects: the local manager
// connection's, or the one a test installs (null restores the connection's).
Kelvo::Ref<Ovrel::StubAdapter> GetManagerStubAdapter();
void SetManagerStubAdapterForTest(Ovrel::StubAdapter* adapter);
