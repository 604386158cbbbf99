// The privilege callback of "CancelTask": the user who started a task may
// always cancel it, anyone else needs Global.CancelTask on its entity.
#include "CancelTaskPrivilege.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTest/ManagerSession.h"

namespace TaskSvcTest {
namespace {

using State = Zun::TaskInfo::State;

// The callback's answer for a call by login ("": a session without login
// data; nullptr: no current call) as "<privilege> [<entity id>]".
std::string Decide(Ovrel::MoRef* task, const char* login) {
   // With a login, a fresh session from the session manager is wrapped into an HTTP session and an
   // activation on the task. An empty login leaves the session without auth data. With nullptr no
   // activation is made, so ActivationOnStack puts no call on the stack.
   Ref<Ovrel::Activation> activation;
   if (login) {
      Ref<Kelvo::Session> http = Kelvo::Service::GetApp()->GetSessionManager().CreateSession(true, 0);
      if (*login) http->SetAuthData(new ZeltaTest::LoginData(login));
      Ref<Ovrel::Session> session(new Ovrel::Soap::HttpSession(http));
      activation = new Ovrel::Activation(session.get(), task, nullptr, {}, nullptr, nullptr);
   }
   Ovrel::ActivationOnStack current(activation.get(), nullptr);
   std::vector<CancelTaskPrivilegeCheck> out;
   CancelTaskDynPrivFunctor(task, nullptr, {}, out);
   // Any count of checks other than one shows up in the compared string as "checks: N". Entity ids
   // are joined without a separator, so one entity reads as "[vm-1]".
   if (out.size() != 1) return "checks: " + std::to_string(out.size());
   std::string answer = out[0].second;
   if (out[0].first) {
      answer += " [";
      for (size_t i = 0; i < out[0].first->GetCollectionLength(); ++i) answer += out[0].first->Get(i)->GetId();
      answer += "]";
   }
   return answer;
}

TEST(CancelTaskPrivilege, TheStarterMayAlwaysCancel) {
   struct Case {
      const char* login;
      const char* reasonUser;  // "": a system reason
      const char* entity;
      bool cached;             // else the manager answers the information
      const char* expected;
   };
   // Only a login exactly equal to the reason's user gets System.Anonymous, so "Alice" does not
   // match "alice". A system reason, an empty login and no current call all need
   // Global.CancelTask. An empty entity gives no brackets.
   const Case cases[] = {
      {"alice", "alice", "vm-1", true, "System.Anonymous [vm-1]"},
      {"alice", "alice", "", true, "System.Anonymous"},
      {"alice", "alice", "vm-1", false, "System.Anonymous [vm-1]"},
      {"bob", "alice", "vm-1", true, "Global.CancelTask [vm-1]"},
      {"Alice", "alice", "", true, "Global.CancelTask"},
      {"alice", "", "vm-2", true, "Global.CancelTask [vm-2]"},
      {"", "alice", "", true, "Global.CancelTask"},
      {nullptr, "alice", "vm-1", true, "Global.CancelTask [vm-1]"},
   };
   // n gives each case its own task id. Each case removes and unregisters its task, so the next
   // case starts empty.
   int n = 0;
   for (const Case& c : cases) {
      const std::string id = TaskId("-" + std::to_string(n++));
      Ref<Zun::TaskInfo> info = MakeInfo(id, State::running, -1, c.reasonUser, c.entity);
      // With cached unset the manager's task answers the info; otherwise the info is put straight
      // into the proxy below.
      Ref<FakeTask> real = AddManagerTask(id, c.cached ? nullptr : info);
      ZeltaTaskManager::RegisterPublicTask(TaskRef(id).get());
      Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(id);
      if (c.cached) proxy->UpdateInfo(info.get());
      EXPECT_EQ(Decide(TaskRef(id).get(), c.login), c.expected) << id;
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
      gManager->Unregister(id);
   }
}

// With no cached info and no answer from the manager, the starter is unknown and no entity can be
// named.
TEST(CancelTaskPrivilege, WithoutInformationTheTaskNeedsThePrivilege) {
   const std::string id = TaskId();
   Ref<FakeTask> real = AddManagerTask(id);  // answers no information
   ZeltaTaskManager::RegisterPublicTask(TaskRef(id).get());
   EXPECT_EQ(Decide(TaskRef(id).get(), "alice"), "Global.CancelTask");
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   gManager->Unregister(id);
}

// The task was never registered, so the callback must throw ManagedObjectNotFound naming that same
// task. FAIL catches the case where it returns instead.
TEST(CancelTaskPrivilege, AnUnknownTaskIsNotFound) {
   Ref<Ovrel::MoRef> task = TaskRef(TaskId());
   try {
      Decide(task.get(), "alice");
      FAIL() << "no fault";
   } catch (const Ovrel::Fault::ManagedObjectNotFound::Exception& e) {
      auto* fault = static_cast<Ovrel::Fault::ManagedObjectNotFound*>(e.GetFault());
      ASSERT_TRUE(fault->obj);
      EXPECT_EQ(fault->obj->GetId(), task->GetId());
   }
}

}  // namespace
}  // namespace TaskSvcTest
