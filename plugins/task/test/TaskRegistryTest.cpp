// The task registry: registration of public and internal tasks, duplicates,
// removal and the adapter server's view of public tasks.
#include <algorithm>

#include "TaskSvcTestSupport.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTaskManager.h"
#include "ZeltaTaskProxy.h"

namespace TaskSvcTest {
namespace {

// True when the adapter server serves an object under the id. In these tests that holds for public
// tasks and not for internal ones.
bool InAdapterServer(const std::string& id) {
   Ref<Ovrel::ManagedObject> found;
   return ZeltaOvrel::LookupManagedObject(id, found);
}

// A second registration of the same id answers the first proxy. It adds nothing to the count and
// logs one duplicate line; for example, with 5 tasks before, the single ADD line ends "total: 6".
TEST(TaskRegistry, SecondInternalRegistrationAnswersTheFirstObject) {
   const std::string id = TaskId();
   const int64_t before = ZeltaTaskManager::GetTaskCount();
   Ref<ZeltaTaskProxy> first = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   Ref<ZeltaTaskProxy> second = ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   EXPECT_EQ(first, second);
   EXPECT_TRUE(first->IsInternal());
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), before + 1);
   EXPECT_EQ(CountLines("Duplicated task '" + id + "' registration!"), 1u);
   EXPECT_EQ(CountLines("ADD internal task '" + id + "', total: " + std::to_string(before + 1)), 1u);
   EXPECT_FALSE(InAdapterServer(id));
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
}

// The first registration decides the kind. A later registration of the other kind is logged as a
// duplicate and leaves the existing proxy as it was, both its internal flag and its presence in
// the adapter server.
TEST(TaskRegistry, AKindNeverChanges) {
   const std::string internalFirst = TaskId("-internal"), publicFirst = TaskId("-public");
   ZeltaTaskManager::RegisterInternalTask(TaskRef(internalFirst).get());
   ZeltaTaskManager::RegisterPublicTask(TaskRef(internalFirst).get());
   EXPECT_TRUE(ZeltaTaskManager::FindTask(internalFirst)->IsInternal());
   EXPECT_FALSE(InAdapterServer(internalFirst));

   ZeltaTaskManager::RegisterPublicTask(TaskRef(publicFirst).get());
   Ref<ZeltaTaskProxy> proxy = ZeltaTaskManager::RegisterInternalTask(TaskRef(publicFirst).get());
   EXPECT_FALSE(proxy->IsInternal());
   EXPECT_TRUE(InAdapterServer(publicFirst));
   EXPECT_EQ(CountLines("Duplicated task '" + internalFirst + "'"), 1u);
   EXPECT_EQ(CountLines("Duplicated task '" + publicFirst + "'"), 1u);
   ZeltaTaskManager::RemoveTask(TaskRef(internalFirst).get());
   ZeltaTaskManager::RemoveTask(TaskRef(publicFirst).get());
}

// Removing a public task takes it out of the adapter server and the registry, and the REMOVE line
// logs the new total.
TEST(TaskRegistry, RemovalUnregistersAPublicTaskAndLogsTheCount) {
   const std::string id = TaskId();
   ZeltaTaskManager::RegisterPublicTask(TaskRef(id).get());
   ASSERT_TRUE(InAdapterServer(id));
   const int64_t count = ZeltaTaskManager::GetTaskCount();
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   EXPECT_FALSE(InAdapterServer(id));
   EXPECT_EQ(ZeltaTaskManager::FindTask(id), nullptr);
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), count - 1);
   EXPECT_EQ(CountLines("REMOVE task '" + id + "', total: " + std::to_string(count - 1)), 1u);
}

// An unregistered id changes no count, and no log line mentions it.
TEST(TaskRegistry, RemovingAnUnknownTaskDoesNothing) {
   const std::string id = TaskId();
   const int64_t count = ZeltaTaskManager::GetTaskCount();
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), count);
   EXPECT_EQ(CountLines(id), 0u);
}

// Ids registered in the order c, a, b come back from GetTaskRefs as a, b, c. Only refs starting
// with this test's bare TaskId() are kept, because tasks of other tests may still be registered.
TEST(TaskRegistry, ReferencesComeInIdOrder) {
   const std::vector<std::string> ids = {TaskId("-c"), TaskId("-a"), TaskId("-b")};
   for (const auto& id : ids) ZeltaTaskManager::RegisterInternalTask(TaskRef(id).get());
   std::vector<std::string> seen;
   for (const auto& ref : ZeltaTaskManager::GetTaskRefs()) {
      EXPECT_EQ(ref->GetTypeName(), "zun.Task");
      // rfind at position 0 is a prefix test.
      if (ref->GetId().rfind(TaskId(), 0) == 0) seen.push_back(ref->GetId());
   }
   EXPECT_EQ(seen, (std::vector<std::string>{TaskId("-a"), TaskId("-b"), TaskId("-c")}));
   // GetTaskRefs holds exactly as many refs as GetTaskCount reports.
   EXPECT_EQ(static_cast<int64_t>(ZeltaTaskManager::GetTaskRefs().size()), ZeltaTaskManager::GetTaskCount());
   for (const auto& id : ids) ZeltaTaskManager::RemoveTask(TaskRef(id).get());
}

// Eight threads register one id, even indices as internal and odd ones as public. All of them get
// the same proxy, one task is added, and the other seven registrations each log a duplicate.
TEST(TaskRegistry, ConcurrentRegistrationsOfOneIdMakeOneObject) {
   const std::string id = TaskId();
   const int64_t before = ZeltaTaskManager::GetTaskCount();
   std::vector<Ref<ZeltaTaskProxy>> got(8);
   std::vector<std::thread> threads;
   for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = ZeltaTaskManager::RegisterTask(TaskRef(id).get(), i % 2 == 0); });
   for (auto& t : threads) t.join();
   for (const auto& p : got) EXPECT_EQ(p, got[0]);
   EXPECT_EQ(ZeltaTaskManager::GetTaskCount(), before + 1);
   EXPECT_EQ(CountLines("Duplicated task '" + id + "'"), 7u);
   ZeltaTaskManager::RemoveTask(TaskRef(id).get());
   // Whichever kind won the race, after removal the adapter server no longer serves the id.
   EXPECT_FALSE(InAdapterServer(id));
}

}  // namespace
}  // namespace TaskSvcTest
