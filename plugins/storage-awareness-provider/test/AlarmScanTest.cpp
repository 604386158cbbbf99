// The alarm scan of a cluster against the fake manager's datastores: its
// storage-cluster containers become pending, then released as alarms.
#include <chrono>
#include <thread>

#include "JolmerTestSupport.h"
#include "NotificationManager.h"
#include "NotificationTestAccess.h"
#include "SharedManager.h"
#include "Zun/Types.h"

namespace JolmerTest {
namespace {

using ZeltaJolmer::NotificationManager;
using ZeltaJolmer::NotificationManagerTestAccess;

// Cluster-8 holds datastores 1, 2, 4, 5 and 6, cluster-9 holds datastore 3, and datastore 7 has no
// cluster. The first test expects the containers of datastores 1, 2 and 6 but not those of
// datastore-4 (type zeltaD) or datastore-5 (URL "nourl").
const char* kDatastores = R"([
   {"id": "datastore-1", "url": "store:///zelta:0123456789abcdef-0123456789abcdef/", "type": "zelta", "cluster": "cluster-8"},
   {"id": "datastore-2", "url": "store:///zelta:fedcba9876543210-fedcba9876543210/", "type": "zelta", "cluster": "cluster-8"},
   {"id": "datastore-3", "url": "store:///zelta:1111111111111111-1111111111111111/", "type": "zelta", "cluster": "cluster-9"},
   {"id": "datastore-4", "url": "store:///volumes/d/direct/", "type": "zeltaD", "cluster": "cluster-8"},
   {"id": "datastore-5", "url": "nourl", "type": "zelta", "cluster": "cluster-8"},
   {"id": "datastore-6", "url": "store:///volumes/p/plain/", "type": "zelta", "cluster": "cluster-8"},
   {"id": "datastore-7", "url": "store:///zelta:2222222222222222-2222222222222222/", "type": "zelta"}
])";

// A cluster reference of the type NotifyClusterHealthChange takes.
Ref<Ovrel::MoRef> Cluster(const std::string& id) {
   return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ClusterComputeResource>(), id);
}

// Waits (bounded) until the log holds count lines with needle: the scan
// runs on a pool thread.
bool WaitForLines(const std::string& needle, size_t count) {
   // Counts are absolute over the shared log, so callers pass the count before the call plus the
   // lines they expect.
   return ZeltaTest::WaitForLogLines(gLogFile, needle, count).size() >= count;
}

class AlarmScan : public ProviderTest {
protected:
   // The fake datastores are set, objects of earlier tests forgotten and the server module marked
   // present before the notification manager is created and looked up by its id.
   void SetUp() override {
      ProviderTest::SetUp();
      SetDatastores(kDatastores);
      ForgetProviderObjects();
      SetServerModulePresent(true);
      NotificationManager::Init(PluginLogger().get());
      ZeltaJolmer::LookupNotificationManager(NotificationManager::kId, _manager);
   }
   // Forgetting the objects lets the next test's Init start from scratch.
   void TearDown() override { ForgetProviderObjects(); }

   Ref<NotificationManager> _manager;
};

TEST_F(AlarmScan, TheClustersContainersBecomePendingOnce) {
   const std::string raised = "[ZeltaJolmerSvc] Container fedcba9876543210-fedcba9876543210 alarm raised.";
   // The log is shared across tests, so lines are counted before the scan and compared to that.
   const size_t before = CountLines(raised);
   _manager->NotifyClusterHealthChange(Cluster("cluster-8").get());
   ASSERT_TRUE(WaitForLines(raised, before + 1));
   // A URL without the prefix gives its last path segment; "nourl" nothing.
   const std::set<std::string> expected = {"0123456789abcdef-0123456789abcdef", "fedcba9876543210-fedcba9876543210",
                                           "plain"};
   // The raised line can appear before the pending set is complete, so the set is polled up to 500
   // times, 2 ms apart.
   for (int i = 0; i < 500 && NotificationManagerTestAccess::Pending(*_manager) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   EXPECT_EQ(NotificationManagerTestAccess::Pending(*_manager), expected);
   // A second scan of the same cluster raises again but leaves the pending set as it was, without
   // duplicates.
   _manager->NotifyClusterHealthChange(Cluster("cluster-8").get());
   ASSERT_TRUE(WaitForLines(raised, before + 2));
   EXPECT_EQ(NotificationManagerTestAccess::Pending(*_manager), expected);
   // Released together on the seventh poll, in ascending order.
   Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>> alarms;
   // GetAlarm with -1 answers null on each of the first six polls.
   for (int i = 0; i < 6; ++i) {
      _manager->GetAlarm(-1, alarms);
      ASSERT_FALSE(alarms);
   }
   _manager->GetAlarm(-1, alarms);
   ASSERT_TRUE(alarms);
   ASSERT_EQ(alarms->GetCollectionLength(), 3u);
   EXPECT_EQ(alarms->Get(0)->containerId.GetValue(), "0123456789abcdef-0123456789abcdef");
   // The third alarm, sorted last as "plain", carries alarm id 2.
   EXPECT_EQ(alarms->Get(2)->containerId.GetValue(), "plain");
   EXPECT_EQ(alarms->Get(2)->alarmId, 2);
   EXPECT_GE(CountLines("[ZeltaJolmerSvc] Alarm: 2 happened."), 1u);
}

TEST_F(AlarmScan, AFailingQueryIsLoggedAndLeavesNothingPending) {
   const std::string failed = "[ZeltaJolmerSvc] Exception happened before querying health summary";
   const size_t before = CountLines(failed);
   // The next KeshQuery fails once with a SystemError fault, so the scan's datastore query throws;
   // failures are cleared before the checks so they cannot reach later calls.
   SharedManager().AddFailure(R"({"method": "KeshQuery", "mode": "fault", "fault": "SystemError", "message": "down", "times": 1})");
   _manager->NotifyClusterHealthChange(Cluster("cluster-8").get());
   ASSERT_TRUE(WaitForLines(failed, before + 1));
   SharedManager().ClearFailures();
   EXPECT_TRUE(NotificationManagerTestAccess::Pending(*_manager).empty());
   auto lines = ZeltaTest::LogLinesWith(gLogFile, failed);
   // The level is written as a word between spaces in each log line.
   EXPECT_NE(lines.back().find(" error "), std::string::npos) << lines.back();
}

TEST_F(AlarmScan, FromPythonForAnotherCluster) {
   const std::string raised = "[ZeltaJolmerSvc] Container 1111111111111111-1111111111111111 alarm raised.";
   const size_t before = CountLines(raised);
   // The call goes through the Python module the listener's Init extends; the statements are
   // expected to print nothing.
   EXPECT_EQ(RunPythonStatements("import _ZeltaMgmtServer, PyCppOvrel\n"
                                 "_ZeltaMgmtServer.NotifyClusterHealthChange("
                                 "PyCppOvrel.MoRef('ClusterComputeResource', 'cluster-9'))\n"),
             "");
   ASSERT_TRUE(WaitForLines(raised, before + 1));
   // Polls until the pending set is no longer empty, up to 500 times.
   for (int i = 0; i < 500 && NotificationManagerTestAccess::Pending(*_manager).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   EXPECT_EQ(NotificationManagerTestAccess::Pending(*_manager),
             std::set<std::string>{"1111111111111111-1111111111111111"});
}

}  // namespace
}  // namespace JolmerTest
