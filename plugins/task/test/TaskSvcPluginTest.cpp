// The plug-in's entry and init hook: the response filter, the cancel
// privilege callback and the Python function "WaitForTask".
#include "Kelvo/Service/Plugin.h"
#include "TaskCompletionWaiter.h"
#include "TaskSvcTestSupport.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTest/Python.h"

// The plug-in's C entry point, declared here so the tests can call it directly.
extern "C" void ZeltaTaskSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

namespace TaskSvcTest {
namespace {

// The entry fills its out parameter; the two pointer arguments are passed as null.
Ref<Kelvo::Service::Plugin> CreatePlugin() {
   Ref<Kelvo::Service::Plugin> plugin;
   ZeltaTaskSvcPluginEntry(nullptr, nullptr, plugin);
   return plugin;
}

// Adds or deletes "_ZeltaMgmtServer" in the interpreter's module table while holding the GIL; Init
// looks up this module.
void SetModulePresent(bool present) {
   ZeltaTest::Gil gil;
   PyObject* modules = PyImport_GetModuleDict();
   if (present) PyImport_AddModule("_ZeltaMgmtServer");
   else if (PyDict_GetItemString(modules, "_ZeltaMgmtServer")) PyDict_DelItemString(modules, "_ZeltaMgmtServer");
}

// True only when the module exists, has WaitForTask, and that function's __doc__ is exactly the
// expected string. The dictionary lookup returns a borrowed reference; the two attribute lookups
// return new ones, released before returning.
bool ModuleHasWaitForTask() {
   ZeltaTest::Gil gil;
   PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer");
   if (!module || !PyObject_HasAttrString(module, "WaitForTask")) return false;
   PyObject* fn = PyObject_GetAttrString(module, "WaitForTask");
   PyObject* doc = PyObject_GetAttrString(fn, "__doc__");
   const bool documented = doc && PyUnicode_Check(doc) && std::string(PyUnicode_AsUTF8(doc)) == "Wait for internal task to finish.";
   Py_XDECREF(doc);
   Py_DECREF(fn);
   return documented;
}

// The entry alone names the plug-in and gives version 8.0, with no call to Init.
TEST(TaskSvcPlugin, EntryNamesThePluginAndItsVersion) {
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   ASSERT_TRUE(plugin);
   EXPECT_EQ(plugin->GetName(), "ZeltaTaskSvc");
   EXPECT_EQ(plugin->GetMajorVersion(), 8u);
   EXPECT_EQ(plugin->GetMinorVersion(), 0u);
}

// Init with the module present adds a documented WaitForTask, logs one more privilege-callback
// line and logs the plug-in's version line. Stop must then return true within the given wait.
TEST(TaskSvcPlugin, InitAddsWaitForTaskToTheModule) {
   SetModulePresent(true);
   const char* registered = "Registered dynamic privilege callback for method 'zun.Task.cancelTask'";
   const size_t before = CountLines(registered);
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   plugin->Init();
   EXPECT_TRUE(ModuleHasWaitForTask());
   EXPECT_EQ(CountLines(registered), before + 1);
   EXPECT_EQ(CountLines("[ZeltaTaskSvc] ZeltaTaskSvc (Version 8.0.1"), 1u);
   EXPECT_TRUE(plugin->Stop(5'000'000));
   TaskCompletionWaiter::RestartForTest();  // for the tests that run after this one
}

// Without the module, Init throws NotInitializedException and logs an error-level line. The
// response filter is already added by then, so a task ref filtered afterwards is still registered
// as a public task.
TEST(TaskSvcPlugin, InitFailsWithoutTheModuleWithTheFilterInPlace) {
   SetModulePresent(false);
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   try {
      plugin->Init();
      FAIL() << "initialised";
   } catch (const Kelvo::NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "Not initialized");
   }
   auto failed = ZeltaTest::LogLinesWith(gLogFile, "[ZeltaTaskSvc] Failed to load _ZeltaMgmtServer.");
   ASSERT_EQ(failed.size(), 1u);
   EXPECT_NE(failed[0].find(" error "), std::string::npos) << failed[0];
   // The filter is in place: a returned task reference is registered.
   const std::string id = TaskId();
   Ref<Ovrel::Any> replacement = TaskRef(id);
   // The same value is passed as the original result and as the replacement reference.
   gServer->FilterResponse(nullptr, replacement.get(), replacement);
   EXPECT_EQ(CountLines("ADD public task '" + id + "'"), 1u);
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   // The module is put back for the tests that run after this one.
   SetModulePresent(true);
}

}  // namespace
}  // namespace TaskSvcTest
