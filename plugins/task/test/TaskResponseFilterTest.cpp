// A task that a call returns through the adapter server becomes a public
// task of the daemon, served with the manager's information; other results
// pass unnoticed and no result is ever replaced.
#include "Ovrel/LoopbackTransport.h"
#include "TaskResponseFilter.h"
#include "TaskSvcTestSupport.h"
#include "Zelta/Types.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

namespace TaskSvcTest {
namespace {

using State = Zun::TaskInfo::State;

// Answers each call with the value it was given.
class Runner : public Zelta::TaskRunner, public Ovrel::ManagedObjectImpl {
public:
   // The runner is served by the adapter server; runTask answers a task ref named by its string
   // argument, so the reply passes through the response filters.
   explicit Runner(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void RunTask(const std::string& name, Ref<Ovrel::MoRef>& result) override { result = TaskRef(name); }
};

// The filter is created and added to the global server once for the whole suite; TearDownTestSuite
// drops only the fixture's reference to it.
class TaskResponseFilterTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      filter = new TaskResponseFilter();
      gServer->AddResponseFilter(filter.get());
   }
   static void TearDownTestSuite() { filter = nullptr; }

   // Sends one call on a fresh session through the adapter server and waits for its answer before
   // returning the response.
   Ref<Ovrel::RecordingResponse> Call(Ovrel::MoRef* target, Ovrel::ManagedMethod* method,
                                      std::vector<Ref<Ovrel::Any>> args = {}) {
      Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
      Ref<Ovrel::Session> session(new Ovrel::SessionImpl("session-1"));
      Ovrel::SendCall(*gServer, session.get(), target, method, std::move(args), nullptr, response.get());
      EXPECT_TRUE(response->WaitAnswered(10'000'000));
      return response;
   }
   // The filter's view of one result, as the adapter server hands it over.
   static Ref<Ovrel::Any> Filtered(Ovrel::Any* value) {
      // Filter takes the value by reference and could replace it; returning it lets a test check,
      // by pointer equality, that nothing was replaced.
      Ref<Ovrel::Any> replacement(value);
      filter->Filter(nullptr, replacement);
      return replacement;
   }
   static Ref<TaskResponseFilter> filter;
};
Ref<TaskResponseFilter> TaskResponseFilterTest::filter;

// Null, a string, task information, an array of task refs, a VirtualMachine ref and a ref of an
// unknown type all pass unchanged and register nothing. A single task ref registers a public task,
// and passing it a second time logs one duplicate.
TEST_F(TaskResponseFilterTest, OnlyASingleTaskReferenceIsNoticed) {
   const std::string id = TaskId();
   const int64_t count = ZeltaTaskManager::GetTaskCount();
   Ref<Ovrel::DataArray<Ovrel::MoRef>> tasks(new Ovrel::DataArray<Ovrel::MoRef>());
   tasks->Append(TaskRef(id).get());
   const std::vector<Ref<Ovrel::Any>> ignored = {
      nullptr,
      new Ovrel::Primitive<std::string>(id),
      MakeInfo(id, State::running),
      tasks,
      Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::VirtualMachine>(), id),
      new Ovrel::MoRef("zun.NoSuchType", id),
   };
   for (const auto& value : ignored) EXPECT_EQ(Filtered(value.get()), value);
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), count);
   EXPECT_EQ(ZeltaTaskManager::FindTask(id), nullptr);

   Ref<Ovrel::Any> task = TaskRef(id);
   EXPECT_EQ(Filtered(task.get()), task);
   EXPECT_EQ(Filtered(task.get()), task);
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(id);
   ASSERT_TRUE(proxy);
   EXPECT_FALSE(proxy->IsInternal());
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), count + 1);
   EXPECT_EQ(CountLines("Duplicated task '" + id + "' registration!"), 1u);
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
}

// The returned ref gets a local proxy that the adapter server serves. The first info call finds no
// cache and asks the manager (queued). After UpdateInfo, the second call is answered from the
// cache, so the manager still shows a single "info".
TEST_F(TaskResponseFilterTest, AReturnedTaskIsServedLocallyWithTheManagersInformation) {
   const std::string id = TaskId();
   Ref<FakeTask> real = AddManagerTask(id, MakeInfo(id, State::queued));
   Ref<Runner> runner(new Runner("runner-1"));
   gServer->RegisterObject(runner.get());

   Ovrel::ManagedMethod* run = Ovrel::GetMoType<Zelta::TaskRunner>()->GetMethod("runTask");
   auto response = Call(runner->_GetRef(), run, {new Ovrel::Primitive<std::string>(id)});
   ASSERT_FALSE(response->HasFault());
   auto* returned = dynamic_cast<Ovrel::MoRef*>(response->GetResult().get());
   ASSERT_NE(returned, nullptr);
   EXPECT_EQ(returned->GetId(), id);

   Ref<Ovrel::ManagedObject> served;
   ASSERT_TRUE(ZeltaOvrel::LookupManagedObject(id, served));
   EXPECT_NE(dynamic_cast<ZeltaTaskProxy*>(served.get()), nullptr);

   Ovrel::ManagedMethod* getInfo = Ovrel::GetMoType<Zun::Task>()->GetMethod("info");
   auto first = Call(returned, getInfo);
   auto* info = dynamic_cast<Zun::TaskInfo*>(first->GetResult().get());
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->state, State::queued);  // asked the manager

   ZeltaTaskManager::FindTask(id)->UpdateInfo(MakeInfo(id, State::running, 30).get());
   auto second = Call(returned, getInfo);
   info = dynamic_cast<Zun::TaskInfo*>(second->GetResult().get());
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->state, State::running);  // the cached information
   EXPECT_EQ(real->Calls(), (std::vector<std::string>{"info"}));

   // cancelTask is looked up by its WSDL name and forwarded to the manager's task.
   Ovrel::ManagedMethod* cancel = Ovrel::GetMoType<Zun::Task>()->GetWsdlMethod("CancelTask");
   EXPECT_FALSE(Call(returned, cancel)->HasFault());
   EXPECT_EQ(real->Calls().back(), "CancelTask");

   // The runner, the registry entry and the manager's task are all removed, so none outlives the
   // test.
   gServer->UnregisterObject(runner.get());
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   gManager->Unregister(id);
}

}  // namespace
}  // namespace TaskSvcTest
