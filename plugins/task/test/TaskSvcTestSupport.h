// Shared by the task service's tests: the test application and its log, the
// daemon's adapter server, and a manager whose task objects live in this
// process (reached through an in-process stub adapter).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/PooledInvoke.h"
#include "Ovrel/Primitive.h"
#include "Zun/Types.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTaskSvcLib/TaskSvcLib.h"
#include "ZeltaTest/Log.h"

namespace TaskSvcTest {

using Kelvo::Ref;

inline std::string gLogFile;
inline ZeltaOvrel::AdapterServerImpl* gServer = nullptr;

// The in-process manager. Its callback calls have finished, callback
// included, when StartInvoke returns, so that a test sees their effects at
// once (the wait runs the call on the calling thread when no pool thread
// took it yet).
class SettledManager : public Ovrel::InProcessStubAdapter {
public:
   void StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, const std::vector<Ref<Ovrel::Any>>& args,
                    Ovrel::RequestContext* context, const Ovrel::InvokeCallback& callback,
                    Ref<Kelvo::System::ScheduledItem>& item) override {
      Ovrel::InProcessStubAdapter::StartInvoke(ref, method, args, context, callback, item);
      dynamic_cast<Ovrel::PooledInvoke&>(*item).Wait();
   }
};
inline SettledManager* gManager = nullptr;

// A task object of the manager: answers its information and records the
// operations it receives; a fault set makes every operation fail with it.
class FakeTask : public Zun::Task, public Ovrel::ManagedObjectImpl {
public:
   explicit FakeTask(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}

   void GetInfo(Ref<Zun::TaskInfo>& result) override {
      std::lock_guard<std::mutex> g(_m);
      calls.push_back("info");
      if (fault) fault->Throw();
      result = info ? Ref<Zun::TaskInfo>(static_cast<Zun::TaskInfo*>(info->_Clone())) : nullptr;
   }
   void CancelTask() override { Record("CancelTask"); }
   void SetTaskState(Zun::TaskInfo::State state, Ovrel::Any* result, Ovrel::MethodFault* error) override {
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(result);
      Record("SetTaskState " + std::to_string(static_cast<int>(state)) + " " + (text ? text->GetValue() : "-") + " " +
             (error ? error->_GetType()->GetName() : "-"));
   }
   void UpdateProgress(int32_t percentDone) override { Record("UpdateProgress " + std::to_string(percentDone)); }

   std::vector<std::string> Calls() {
      std::lock_guard<std::mutex> g(_m);
      return calls;
   }

   Ref<Zun::TaskInfo> info;
   Ref<Ovrel::MethodFault> fault;

private:
   void Record(const std::string& call) {
      std::lock_guard<std::mutex> g(_m);
      calls.push_back(call);
      if (fault) fault->Throw();
   }
   std::mutex _m;
   std::vector<std::string> calls;
};

// A task id unique to the running test.
inline std::string TaskId(const std::string& suffix = "") {
   return std::string("task-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

inline Ref<Ovrel::MoRef> TaskRef(const std::string& id) {
   return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Task>(), id);
}

// Task information; progress < 0 leaves it unset, an empty user gives a
// system reason.
inline Ref<Zun::TaskInfo> MakeInfo(const std::string& id, Zun::TaskInfo::State state, int progress = -1,
                                   const std::string& user = "alice", const std::string& entity = "") {
   Ref<Zun::TaskInfo> info(new Zun::TaskInfo());
   info->key = id;
   info->task = TaskRef(id);
   info->descriptionId = "zelta.test.Run";
   info->state = state;
   if (progress >= 0) info->progress = Kelvo::Optional<int32_t>(progress, true);
   if (user.empty()) info->reason = new Zun::TaskReasonSystem();
   else info->reason = new Zun::TaskReasonUser(user);
   if (!entity.empty()) info->entity = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::VirtualMachine>(), entity);
   return info;
}

// Adds a task object to the manager.
inline Ref<FakeTask> AddManagerTask(const std::string& id, Ref<Zun::TaskInfo> info = nullptr) {
   Ref<FakeTask> task(new FakeTask(id));
   task->info = info;
   gManager->Register(id, task.get());
   return task;
}

// Records every change a listener is told: "<state>" ("-" without
// information) and "removed" when so flagged.
class RecordingListener : public ZeltaTaskSvcLib::TaskChangeListener, public Kelvo::ObjectImpl {
public:
   void OnTaskChange(Zun::TaskInfo* info, bool removed) override {
      std::lock_guard<std::mutex> g(_m);
      std::string event = info ? std::to_string(static_cast<int>(info->state)) : "-";
      if (removed) event += " removed";
      _events.push_back(event);
   }
   std::vector<std::string> Events() {
      std::lock_guard<std::mutex> g(_m);
      return _events;
   }

private:
   std::mutex _m;
   std::vector<std::string> _events;
};

inline size_t CountLines(const std::string& needle) { return ZeltaTest::LogLinesWith(gLogFile, needle).size(); }

}  // namespace TaskSvcTest
