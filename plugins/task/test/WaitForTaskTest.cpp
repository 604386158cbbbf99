// Waiting for a task from C++ and from Python: every wait ends, with the final
// information, the task's fault, the task's removal or the service's stop.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Kelvo/Http/Binding.h"
#include "Kelvo/System/ThreadPool.h"
#include "PyCppOvrel/Convert.h"
#include "PyWaitForTask.h"
#include "TaskCompletionWaiter.h"
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"
#include "ZeltaTest/Python.h"

namespace TaskSvcTest {
namespace {

using State = Zun::TaskInfo::State;

// Waits until a waiter is among the task's listeners.
void AwaitWaiter(const std::string& id) {
   for (int i = 0; i < 5000; ++i) {
      Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(id);
      if (proxy && proxy->HasChangeListeners()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   FAIL() << "no waiter on " << id;
}

// "state <n>", "not found <id>" or "stopped", from a wait on its own thread.
std::future<std::string> WaitAsync(const std::string& id) {
   // std::launch::async forces a thread of its own, so the wait can block there while the test
   // thread drives the task; the id is captured by value because the future may outlive the
   // caller's string.
   return std::async(std::launch::async, [id] {
      try {
         Ref<Zun::TaskInfo> info;
         // No test registers the task before calling this, yet AwaitWaiter then finds a proxy that
         // the first test expects to be internal, so the wait itself registers an unknown id.
         ZeltaTaskSvcLib::WaitForTask(TaskRef(id).get(), info);
         return "state " + std::to_string(static_cast<int>(info->state));
      } catch (const Ovrel::Fault::ManagedObjectNotFound::Exception& e) {
         // The static_cast holds because this exception type carries a ManagedObjectNotFound
         // fault; a null obj yields "not found ?" and never matches an expected id.
         auto* fault = static_cast<Ovrel::Fault::ManagedObjectNotFound*>(e.GetFault());
         return "not found " + (fault->obj ? fault->obj->GetId() : std::string("?"));
      } catch (const Kelvo::InvalidStateException&) {
         return std::string("stopped");
      }
   });
}

class WaitForTaskTest : public ::testing::Test {
protected:
   void SetUp() override {
      // A restart before each test keeps an earlier StopAll from making every new wait end
      // "stopped" at once.
      TaskCompletionWaiter::RestartForTest();
      id = TaskId();
   }
   void TearDown() override {
      TaskCompletionWaiter::RestartForTest();
      // Removal covers tests that end with the task still registered, so no listener or cached
      // info leaks into the next test's id.
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   }
   std::string id;
};

TEST_F(WaitForTaskTest, EndsWithTheFinalInformation) {
   // Both passes reuse one id, which works only because the RemoveTask at the end of each pass
   // lets the next wait register it afresh.
   for (State final : {State::success, State::error}) {
      auto outcome = WaitAsync(id);
      AwaitWaiter(id);
      Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::FindTask(id);
      EXPECT_TRUE(proxy->IsInternal());
      // Running at progress 50 is not final, so twenty milliseconds later the future must still be
      // pending.
      proxy->UpdateInfo(MakeInfo(id, State::running, 50).get());
      EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
      proxy->UpdateInfo(MakeInfo(id, final).get());
      EXPECT_EQ(outcome.get(), "state " + std::to_string(static_cast<int>(final)));
      // The waiter removes its listener once it ends, so a finished wait leaves nothing attached
      // to the proxy.
      EXPECT_FALSE(proxy->HasChangeListeners());  // the waiter left
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   }
}

// Waiters of a task registered already are listeners, not registrations.
TEST_F(WaitForTaskTest, MoreWaitersOfOneTaskAreNoDuplicatedRegistration) {
   auto first = WaitAsync(id);
   AwaitWaiter(id);
   // The second and third waits are not awaited; if one attaches only after the success update it
   // finds final information and returns at once, so each outcome is success either way.
   auto second = WaitAsync(id), third = WaitAsync(id);
   ZeltaTaskManager::FindTask(id)->UpdateInfo(MakeInfo(id, State::success).get());
   for (auto* outcome : {&first, &second, &third})
      EXPECT_EQ(outcome->get(), "state " + std::to_string(static_cast<int>(State::success)));
   // CountLines counts log lines that contain the text; a later waiter that registered the id
   // again would log this message.
   EXPECT_EQ(CountLines("Duplicated task '" + id + "'"), 0u);
}

TEST_F(WaitForTaskTest, AFinalTaskNeedsNoWait) {
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   proxy->UpdateInfo(MakeInfo(id, State::success).get());
   Ref<Zun::TaskInfo> info;
   ZeltaTaskSvcLib::WaitForTask(TaskRef(id).get(), info);
   // Pointer equality shows the wait hands back the cached info object itself and, with no
   // listener added, never blocked.
   EXPECT_EQ(info, proxy->GetCachedInfo());
   EXPECT_FALSE(proxy->HasChangeListeners());
}

TEST_F(WaitForTaskTest, EndsWhenTheTaskGoesAway) {
   for (bool internal : {true, false}) {
      ZeltaTaskManager::RegisterTask(TaskRef(id).get(), internal);
      auto outcome = WaitAsync(id);
      AwaitWaiter(id);
      ZeltaTaskManager::FindTask(id)->UpdateInfo(MakeInfo(id, State::running).get());
      // Removing the task while it runs ends the wait with ManagedObjectNotFound naming the id,
      // for internal and public tasks alike.
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
      EXPECT_EQ(outcome.get(), "not found " + id) << internal;
   }
   // A removed task object tells a late waiter at once.
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   // A waiter attached to a proxy already removed must throw from WaitForResult rather than block
   // for an update that will never come.
   Ref<TaskCompletionWaiter> late(new TaskCompletionWaiter(TaskRef(id).get()));
   proxy->AddChangeListener(late.get());
   Ref<Zun::TaskInfo> info;
   EXPECT_THROW(late->WaitForResult(info), Ovrel::Fault::ManagedObjectNotFound::Exception);
}

TEST_F(WaitForTaskTest, AnEndedTaskThatLeftTheViewStillAnswersItsInformation) {
   // A public task that ended and left the manager's view stays for readers
   // until the reaper takes it; a wait on it answers the final information.
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterTask(TaskRef(id).get(), false);
   proxy->UpdateInfo(MakeInfo(id, State::error).get());
   // After MarkRemoved a finished public task still answers its error state instead of not found.
   proxy->MarkRemoved();
   Ref<Zun::TaskInfo> info;
   ZeltaTaskSvcLib::WaitForTask(TaskRef(id).get(), info);
   EXPECT_EQ(info->state, State::error);
   EXPECT_FALSE(proxy->HasChangeListeners());
}

TEST_F(WaitForTaskTest, EveryWaitEndsWhenTheServiceStops) {
   std::vector<std::future<std::string>> outcomes;
   for (int i = 0; i < 3; ++i) outcomes.push_back(WaitAsync(id));
   // FindTask stays null until one of the waits registers the task; this loop gives that up to
   // about 200 ms.
   for (int i = 0; i < 200 && ZeltaTaskManager::FindTask(id) == nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   AwaitWaiter(id);
   // StopAll wakes every pending wait, and each ends with Kelvo::InvalidStateException, which
   // WaitAsync maps to "stopped".
   TaskCompletionWaiter::StopAll();
   for (auto& o : outcomes) EXPECT_EQ(o.get(), "stopped");
   EXPECT_EQ(WaitAsync(id).get(), "stopped");  // no wait begins after the stop
   // The task stays registered after the stop; only its listeners are gone.
   EXPECT_FALSE(ZeltaTaskManager::FindTask(id)->HasChangeListeners());
}

// A wait whose caller's client hangs up ends at once and leaves the task:
// its connection closed before the wait or during it, or the client shut
// its sending side.
TEST_F(WaitForTaskTest, EndsWhenTheCallersClientHangsUp) {
   enum class End { kClosedBefore, kClosed, kHungUp };
   for (End end : {End::kClosedBefore, End::kClosed, End::kHungUp}) {
      SCOPED_TRACE(static_cast<int>(end));
      Ref<Kelvo::System::ConnectionBinding> binding(new Kelvo::System::ConnectionBinding(nullptr, nullptr));
      if (end == End::kClosedBefore) binding->MarkClosed();
      auto outcome = std::async(std::launch::async, [&, id = id]() -> std::string {
         // BindingOnStack makes this binding the current caller on the waiting thread for the
         // scope of the try.
         Kelvo::System::BindingOnStack caller(binding.get());
         try {
            Ref<Zun::TaskInfo> info;
            ZeltaTaskSvcLib::WaitForTask(TaskRef(id).get(), info);
            return "state " + std::to_string(static_cast<int>(info->state));
         } catch (const Kelvo::InvalidStateException& e) {
            return e.what();
         }
      });
      if (end != End::kClosedBefore) {
         AwaitWaiter(id);
         if (end == End::kClosed) binding->MarkClosed();
         else binding->MarkHungUp();
      }
      // outcome.get() returns before the iteration ends, so the binding captured by reference is
      // still alive while the wait reads it.
      EXPECT_EQ(outcome.get(), "The client went away while its call waited for task '" + id + "'");
      EXPECT_FALSE(ZeltaTaskManager::FindTask(id)->HasChangeListeners());
      ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   }
}

// A wait that runs as a job of a work queue leaves its place to the
// queue's next job, on a pool whose only worker it holds.
TEST_F(WaitForTaskTest, AWaitOnAPoolWorkerHoldsUpNoOtherJob) {
   Kelvo::System::ThreadPoolConfig config;
   config.minThreads = 1;
   config.maxThreads = 4;
   std::unique_ptr<Kelvo::System::ThreadPool> pool = Kelvo::System::CreateThreadPool(config);
   Ref<Kelvo::System::WorkQueue> queue = pool->CreateWorkQueue({"wq.waits", 1, "", 1, nullptr});
   std::promise<std::string> waited;
   std::promise<void> otherRan;
   // The promises are captured by reference and outlive the job, since their futures are read
   // before the test returns.
   queue->Enqueue([&, id = id] {
      try {
         Ref<Zun::TaskInfo> info;
         ZeltaTaskSvcLib::WaitForTask(TaskRef(id).get(), info);
         waited.set_value("state " + std::to_string(static_cast<int>(info->state)));
      } catch (const std::exception& e) {
         waited.set_value(e.what());
      }
   });
   AwaitWaiter(id);
   // This job can run only if the waiting job gives up its place on the queue or the pool adds a
   // worker.
   queue->Enqueue([&] { otherRan.set_value(); });
   // The thirty-second bound turns a held-up queue into a failure instead of a hang.
   const bool ran = otherRan.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
   // the wait ends either way, so that the pool can stop
   ZeltaTaskManager::FindTask(id)->UpdateInfo(MakeInfo(id, State::success).get());
   EXPECT_TRUE(ran) << "the waiting job held up the queue's next job";
   EXPECT_EQ(waited.get_future().get(), "state " + std::to_string(static_cast<int>(State::success)));
   EXPECT_TRUE(pool->Shutdown(30'000'000));
}

TEST_F(WaitForTaskTest, UnregisteringFromAnUnknownTaskDoesNothing) {
   Ref<RecordingListener> listener(new RecordingListener());
   // An id that was never registered makes unregistering neither throw nor create the task.
   ZeltaTaskSvcLib::UnregisterChangeListener(TaskRef(id).get(), listener.get());
   EXPECT_EQ(ZeltaTaskManager::FindTask(id), nullptr);
}

// Python: _ZeltaMgmtServer.WaitForTask(task) on a thread of its own, while
// this thread drives the task; answers what the Python code saw.
std::string WaitInPython(const std::string& id, const std::function<void(ZeltaTaskProxy*)>& drive) {
   {
      ZeltaTest::Gil gil;
      PyObject* module = PyImport_AddModule("_ZeltaMgmtServer");
      // The module outlives each call, so the task service's methods are added only on the first
      // one.
      if (!PyObject_HasAttrString(module, "WaitForTask")) PyModule_AddFunctions(module, GetTaskSvcPyMethods());
      PyObject* task = PyObject_FromOvrelAny(TaskRef(id).get());
      PyDict_SetItemString(ZeltaTest::gPythonNamespace, "task", task);
      // PyDict_SetItemString keeps its own reference, so this one is released.
      Py_DECREF(task);
   }
   std::thread waiter([] {
      ZeltaTest::Gil gil;
      // The script writes outcome into the shared namespace, which is read only after the join.
      PyObject* done = ZeltaTest::RunPython(
         "import _ZeltaMgmtServer\n"
         "try:\n"
         "    info = _ZeltaMgmtServer.WaitForTask(task)\n"
         "    outcome = 'state %s progress %s' % (info.state, getattr(info, 'progress', None))\n"
         "except PyCppOvrel.Fault as f:\n"
         "    outcome = 'fault %s %s' % (f.faultType, f.msg)\n",
         Py_file_input);
      if (!done) PyErr_Print();
      Py_XDECREF(done);
   });
   // The task is driven only after the Python call's wait is listening, or an early update could
   // be missed.
   AwaitWaiter(id);
   drive(ZeltaTaskManager::FindTask(id).get());
   waiter.join();
   ZeltaTest::Gil gil;
   PyObject* outcome = ZeltaTest::Eval("outcome");
   std::string text = outcome ? PyUnicode_AsUTF8(outcome) : "(none)";
   Py_XDECREF(outcome);
   return text;
}

TEST_F(WaitForTaskTest, PythonGetsTheInformationOrTheTasksFault) {
   EXPECT_EQ(WaitInPython(id,
                          [&](ZeltaTaskProxy* p) {
                             p->UpdateInfo(MakeInfo(id, State::running, 10).get());
                             // Python sees only the final update: state success with progress 100.
                             p->UpdateInfo(MakeInfo(id, State::success, 100).get());
                          }),
             "state success progress 100");
   // One whole wait logs exactly one "Got task" line.
   EXPECT_EQ(CountLines("ZeltaTaskSvc: Got task " + id + "."), 1u);
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());

   EXPECT_EQ(WaitInPython(id,
                          [&](ZeltaTaskProxy* p) {
                             Ref<Zun::TaskInfo> failed = MakeInfo(id, State::error);
                             // The expected text ends after the fault type, so the SystemError's
                             // message reaches Python as an empty f.msg.
                             failed->error = new Ovrel::Fault::SystemError("disk full");
                             p->UpdateInfo(failed.get());
                          }),
             "fault ostra.fault.SystemError ");
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());

   // An error state with no fault set still reaches Python as a SystemError.
   EXPECT_EQ(WaitInPython(id, [&](ZeltaTaskProxy* p) { p->UpdateInfo(MakeInfo(id, State::error).get()); }),
             "fault ostra.fault.SystemError ");
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());

   EXPECT_EQ(WaitInPython(id, [&](ZeltaTaskProxy*) { ZeltaTaskManager::RemoveTask(TaskRef(id).get()); }),
             "fault ostra.fault.ManagedObjectNotFound ");
}

TEST_F(WaitForTaskTest, PythonRefusesWhatIsNoTask) {
   ZeltaTest::Gil gil;
   PyObject* module = PyImport_AddModule("_ZeltaMgmtServer");
   if (!PyObject_HasAttrString(module, "WaitForTask")) PyModule_AddFunctions(module, GetTaskSvcPyMethods());
   // None, a plain string and an integer are each refused with InvalidArgument; refused stays 'no'
   // only if the call returned.
   for (const char* arg : {"None", "'task-1'", "42"}) {
      PyObject* done = ZeltaTest::RunPython(
         std::string("import _ZeltaMgmtServer\n"
                     "try:\n"
                     "    _ZeltaMgmtServer.WaitForTask(") + arg + ")\n"
                     "    refused = 'no'\n"
                     "except PyCppOvrel.Fault as f:\n"
                     "    refused = f.faultType\n",
         Py_file_input);
      if (!done) PyErr_Print();
      Py_XDECREF(done);
      PyObject* refused = ZeltaTest::Eval("refused");
      // ASSERT stops the test when the name is missing, before PyUnicode_AsUTF8 could see a null.
      ASSERT_NE(refused, nullptr);
      EXPECT_STREQ(PyUnicode_AsUTF8(refused), "ostra.fault.InvalidArgument") << arg;
      Py_DECREF(refused);
   }
}

}  // namespace
}  // namespace TaskSvcTest
