// AddEventQ and NotifyClusterHealthChange called from Python code: flags,
// None, a value that is no managed-object reference, and calls made while
// no notification manager is registered.
#include "JolmerTestSupport.h"
#include "NotificationManager.h"
#include "NotificationPython.h"
#include "NotificationTestAccess.h"
#include "ServerModule.h"

namespace JolmerTest {
namespace {

using PythonFunctionsUnregistered = ProviderTest;
using ServerModuleFunctions = ProviderTest;

using ZeltaJolmer::NotificationManager;

// "<entity type> <config type>" per event of a first poll, after its two.
std::vector<std::string> ContainerEvents(NotificationManager& manager) {
   // This must be the manager's first poll. That poll always starts with the two config events,
   // ids 0 and 1, so only the entries from index 2 on are returned. The output array is
   // dereferenced without a check.
   Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>> events;
   manager.GetEvent(-1, events);
   std::vector<std::string> out;
   for (size_t i = 2; i < events->GetCollectionLength(); ++i)
      out.push_back(events->Get(i)->eventObjType + " " + events->Get(i)->eventConfigType);
   return out;
}

class PythonFunctions : public ProviderTest {
protected:
   // The fixture registers a fresh notification manager, keeps a reference to it and imports the
   // server module into Python. An empty string from RunPythonStatements means the statements ran
   // without error.
   void SetUp() override {
      ProviderTest::SetUp();
      ForgetProviderObjects();
      SetServerModulePresent(true);
      NotificationManager::Init(PluginLogger().get());
      ZeltaJolmer::LookupNotificationManager(NotificationManager::kId, _manager);
      ASSERT_EQ(RunPythonStatements("import _ZeltaMgmtServer as server\nimport PyCppOvrel\n"), "");
   }
   void TearDown() override { ForgetProviderObjects(); }

   Ref<NotificationManager> _manager;
};

// AddEventQ returns None. Falsy 0 sets the Delete flag and truthy [1] sets the New flag, yet New
// is reported first. The poll uses 2 because the first poll used ids 0 to 2.
TEST_F(PythonFunctions, AddEventQSetsTheFlagItsTruthSelects) {
   EXPECT_EQ(RunPythonStatements("r = server.AddEventQ(True)\nif r is not None: raise ValueError(r)\n"), "");
   EXPECT_EQ(ContainerEvents(*_manager), (std::vector<std::string>{"StorageContainer New"}));
   EXPECT_EQ(RunPythonStatements("server.AddEventQ(0)\nserver.AddEventQ([1])\n"), "");
   Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>> events;
   _manager->GetEvent(2, events);
   ASSERT_EQ(events->GetCollectionLength(), 2u);
   EXPECT_EQ(events->Get(0)->eventConfigType, "New");
   EXPECT_EQ(events->Get(1)->eventConfigType, "Delete");
}

// The error raised by __bool__ comes back as the Python error text, and no flag is set.
TEST_F(PythonFunctions, AddEventQPassesOnATruthValueThatFails) {
   EXPECT_EQ(RunPythonStatements("class Odd:\n"
                                 "   def __bool__(self): raise KeyError('no truth')\n"
                                 "server.AddEventQ(Odd())\n"),
             "'no truth'");
   EXPECT_TRUE(ContainerEvents(*_manager).empty());
}

// A reference reaches the alarm scan (AlarmScanTest); None does nothing.
TEST_F(PythonFunctions, NotifyClusterHealthChangeOfNoneAnswersNone) {
   EXPECT_EQ(RunPythonStatements("r = server.NotifyClusterHealthChange(None)\nif r is not None: raise ValueError(r)\n"),
             "");
   // Nothing is added to the pending containers.
   EXPECT_TRUE(ZeltaJolmer::NotificationManagerTestAccess::Pending(*_manager).empty());
}

// Any value other than None or a reference, here an int or a string, raises a RuntimeFault. The
// fault is catchable as PyCppOvrel.Fault and its faultType names that type.
TEST_F(PythonFunctions, NotifyClusterHealthChangeRefusesAnotherValueAsARuntimeFault) {
   const std::string error = RunPythonStatements("server.NotifyClusterHealthChange(5)\n");
   EXPECT_EQ(error.rfind("ostra.RuntimeFault: ", 0), 0u) << error;
   EXPECT_EQ(RunPythonStatements("try:\n"
                                 "   server.NotifyClusterHealthChange('cluster-8')\n"
                                 "except PyCppOvrel.Fault as f:\n"
                                 "   if f.faultType != 'ostra.RuntimeFault': raise\n"),
             "");
}

// Counts are taken before and after the poll, so lines logged earlier do not matter. The poll logs
// one line for the request and one per event, and 43 is the second of the ids 42 and 43.
TEST_F(PythonFunctions, PollsAreLoggedOnTheKeptLogger) {
   const std::string poll = "[ZeltaJolmerSvc] JOLMER getEvent: lastEventId = 41";
   const std::string event = "[ZeltaJolmerSvc] EventId:43 ObjType:MessageCatalog ConfigType:Update";
   const size_t polls = CountLines(poll), events = CountLines(event);
   Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>> answer;
   _manager->GetEvent(41, answer);
   EXPECT_EQ(CountLines(poll), polls + 1);
   EXPECT_EQ(CountLines(event), events + 1);
   auto lines = ZeltaTest::LogLinesWith(gLogFile, event);
   EXPECT_NE(lines.back().find(" trivia "), std::string::npos) << lines.back();
}

// The functions are registered without a manager, so each call that needs one fails with a
// RuntimeFault naming the manager's id.
TEST_F(PythonFunctionsUnregistered, ReportTheMissingManager) {
   ForgetProviderObjects();
   SetServerModulePresent(true);
   ZeltaJolmer::AddServerModuleFunctions(ZeltaJolmer::NotificationModuleMethods(), nullptr);
   const std::string missing = "ostra.RuntimeFault: id: zeltajolmer-notification-manager";
   EXPECT_EQ(RunPythonStatements("import _ZeltaMgmtServer\n_ZeltaMgmtServer.AddEventQ(True)\n"), missing);
   EXPECT_EQ(RunPythonStatements("import _ZeltaMgmtServer, PyCppOvrel\n"
                                 "_ZeltaMgmtServer.NotifyClusterHealthChange(PyCppOvrel.MoRef('ClusterComputeResource', 'c'))\n"),
             missing);
   // None does nothing, so it needs no manager.
   EXPECT_EQ(RunPythonStatements("_ZeltaMgmtServer.NotifyClusterHealthChange(None)\n"), "");
}

// If the failed call had kept the lock, the other thread would block and join would never return.
TEST_F(ServerModuleFunctions, AMissingModuleIsNotInitializedAndTheLockIsReleased) {
   SetServerModulePresent(false);
   EXPECT_THROW(ZeltaJolmer::AddServerModuleFunctions(ZeltaJolmer::NotificationModuleMethods(), nullptr),
                Kelvo::NotInitializedException);
   // The lock was given back: another thread can take it.
   std::thread other([] { SetServerModulePresent(true); });
   other.join();
   EXPECT_EQ(RunPythonStatements("import _ZeltaMgmtServer\n"), "");
}

}  // namespace
}  // namespace JolmerTest
