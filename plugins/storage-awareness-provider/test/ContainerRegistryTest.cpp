// The container registry: host order, replaced clusters, the remove rules,
// reads of unknown identifiers, and readers against writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "PolicyTestObjects.h"
#include "ContainerRegistry.h"

using Kelvo::Ref;
using Ovrel::MoRef;

namespace ZeltaJolmer {
namespace {

using JolmerTest::ClusterRef;
using JolmerTest::HostRef;


// Returns the sentinel {"<unknown>"} when the read leaves the empty out reference unset, which is
// what happens for a container id the registry does not hold; a known container with no hosts
// gives an empty vector instead.
std::vector<std::string> HostIds(const std::string& containerId) {
   Ref<Ovrel::DataArray<MoRef>> hosts;
   GetContainerHosts(containerId, hosts);
   std::vector<std::string> ids;
   if (!hosts) return {"<unknown>"};
   for (size_t i = 0; i < hosts->GetCollectionLength(); ++i) ids.push_back(hosts->Get(i)->GetId());
   return ids;
}

std::string ClusterId(const std::string& containerId) {
   Ref<MoRef> cluster(new MoRef("none", "<untouched>"));
   GetContainerCluster(containerId, cluster);
   return cluster ? cluster->GetId() : "<none>";
}

bool Listed(const std::string& containerId) {
   std::vector<std::string> ids;
   ListContainerIds(ids);
   return std::find(ids.begin(), ids.end(), containerId) != ids.end();
}

class ContainerRegistryTest : public ::testing::Test {
protected:
   // Registry state outlives each test, so every test uses its own container and datastore id
   // prefixes to keep from seeing entries left by another.
   void SetUp() override { InitContainerRegistryLock(); }
};

TEST_F(ContainerRegistryTest, HostsComeInStringOrderOfTheirIdsAndOnce) {
   AddContainerHost("order-c", "order-ds", ClusterRef("cluster-1").get(), HostRef("host-20").get());
   AddContainerHost("order-c", "order-ds", ClusterRef("cluster-1").get(), HostRef("host-100").get());
   AddContainerHost("order-c", "order-ds", ClusterRef("cluster-1").get(), HostRef("host-9").get());
   // Another reference object with an id already held is the same host.
   AddContainerHost("order-c", "order-ds", ClusterRef("cluster-1").get(), HostRef("host-20").get());
   // The order is plain string comparison: at the sixth character '1' < '2' < '9', so "host-100"
   // comes before "host-20", which comes before "host-9". The second "host-20" is not added again.
   EXPECT_EQ(HostIds("order-c"), (std::vector<std::string>{"host-100", "host-20", "host-9"}));
}

TEST_F(ContainerRegistryTest, AnEmptyHostReferenceSortsFirst) {
   // A null reference counts as less than any reference, even one whose id is empty.
   EXPECT_TRUE(MoRefIdLess()(nullptr, HostRef("")));
   EXPECT_FALSE(MoRefIdLess()(HostRef(""), nullptr));
   EXPECT_FALSE(MoRefIdLess()(nullptr, nullptr));
   // Only the id is compared and the type is ignored, so these two references are equivalent and
   // neither one is less.
   EXPECT_FALSE(MoRefIdLess()(HostRef("host-1"), Ref<MoRef>(new MoRef("other.Type", "host-1"))));
}

TEST_F(ContainerRegistryTest, AddContainerKeepsAnEntryAndAddContainerHostReplacesOnlyItsCluster) {
   AddContainer("keep-c", "keep-ds");
   // The entry exists with a null cluster and an empty host array, which is not the same as the
   // "<unknown>" result for an absent id.
   EXPECT_EQ(ClusterId("keep-c"), "<none>");  // known, without a cluster
   EXPECT_EQ(HostIds("keep-c"), std::vector<std::string>{});

   AddContainerHost("keep-c", "keep-other-ds", ClusterRef("cluster-1").get(), HostRef("host-1").get());
   // A repeated AddContainer on a known id keeps the cluster and hosts already set and does not
   // reset them.
   AddContainer("keep-c", "keep-third-ds");
   EXPECT_EQ(ClusterId("keep-c"), "cluster-1");
   AddContainerHost("keep-c", "keep-other-ds", ClusterRef("cluster-2").get(), HostRef("host-2").get());
   EXPECT_EQ(ClusterId("keep-c"), "cluster-2");
   EXPECT_EQ(HostIds("keep-c"), (std::vector<std::string>{"host-1", "host-2"}));

   // The datastore id stayed the first one: only it removes the entry.
   EXPECT_FALSE(RemoveDatastoreContainers("keep-other-ds"));
   EXPECT_FALSE(RemoveDatastoreContainers("keep-third-ds"));
   EXPECT_TRUE(RemoveDatastoreContainers("keep-ds"));
   EXPECT_FALSE(Listed("keep-c"));
}

TEST_F(ContainerRegistryTest, ReadsOfAnUnknownIdentifierLeaveTheOutReference) {
   // For an absent id the preset reference comes back unchanged, not set to null.
   EXPECT_EQ(ClusterId("never-added"), "<untouched>");
   Ref<Ovrel::DataArray<MoRef>> hosts(new Ovrel::DataArray<MoRef>());
   Ovrel::DataArray<MoRef>* before = hosts.get();
   // Passing a non-empty array checks that the reference itself is not reassigned, not just that
   // its content is unchanged.
   GetContainerHosts("never-added", hosts);
   EXPECT_EQ(hosts.get(), before);
}

TEST_F(ContainerRegistryTest, ReadersGetCopies) {
   AddContainerHost("copy-c", "copy-ds", ClusterRef("cluster-1").get(), HostRef("host-1").get());
   Ref<Ovrel::DataArray<MoRef>> hosts;
   GetContainerHosts("copy-c", hosts);
   // The array fetched earlier is a snapshot, so this later host does not appear in it.
   AddContainerHost("copy-c", "copy-ds", ClusterRef("cluster-1").get(), HostRef("host-2").get());
   ASSERT_TRUE(hosts);
   EXPECT_EQ(hosts->GetCollectionLength(), 1u);
}

// Each case builds a fresh entry, adds its hosts to it, removes one host, and then checks both the
// return value and what remains.
struct RemoveHostCase {
   const char* name;
   std::vector<std::string> hosts;  // empty: the container comes from its URL only
   std::string removed;
   bool answer;
   std::vector<std::string> left;  // {"<unknown>"} when the entry is gone
};

TEST_F(ContainerRegistryTest, RemoveDatastoreHost) {
   const RemoveHostCase cases[] = {
      {"last host", {"host-1"}, "host-1", true, {"<unknown>"}},
      {"one of two", {"host-1", "host-2"}, "host-1", false, {"host-2"}},
      {"unknown host, others remain", {"host-1"}, "host-7", false, {"host-1"}},
      {"entry without hosts", {}, "host-1", true, {"<unknown>"}},
   };
   int n = 0;
   for (const RemoveHostCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Both declarators see the same n, because n++ runs in the second initializer after the
      // first has used n. The names pair up as "remove-c0" with "remove-ds0", and so on.
      std::string container = "remove-c" + std::to_string(n), datastore = "remove-ds" + std::to_string(n++);
      AddContainer(container, datastore);
      for (const std::string& host : c.hosts)
         AddContainerHost(container, datastore, ClusterRef("cluster-1").get(), HostRef(host).get());
      // The expected answer is true only when the removal leaves the entry with no hosts and the
      // entry is dropped. This covers an entry that had no hosts to begin with.
      EXPECT_EQ(RemoveDatastoreHost(datastore, c.removed), c.answer);
      EXPECT_EQ(HostIds(container), c.left);
      // Listing must agree with the host read: the entry is listed exactly when its hosts are not
      // the "<unknown>" sentinel.
      EXPECT_EQ(Listed(container), c.left != std::vector<std::string>{"<unknown>"});
   }
   EXPECT_FALSE(RemoveDatastoreHost("remove-no-such-ds", "host-1"));
}

TEST_F(ContainerRegistryTest, RemoveDatastoreContainersRemovesEveryEntryOfTheDatastore) {
   AddContainer("all-c1", "all-ds");
   AddContainerHost("all-c2", "all-ds", ClusterRef("cluster-1").get(), HostRef("host-1").get());
   AddContainer("all-c3", "all-other-ds");
   EXPECT_TRUE(RemoveDatastoreContainers("all-ds"));
   EXPECT_FALSE(Listed("all-c1"));
   EXPECT_FALSE(Listed("all-c2"));
   EXPECT_TRUE(Listed("all-c3"));
   // A second removal returns false because no entry of that datastore is left.
   EXPECT_FALSE(RemoveDatastoreContainers("all-ds"));
   EXPECT_FALSE(RemoveDatastoreContainers("all-no-such-ds"));
}

// Readers always see a consistent entry: hosts in order, never a host twice.
TEST_F(ContainerRegistryTest, ReadersAgainstWriters) {
   std::atomic<bool> stop{false};
   std::atomic<int> bad{0};
   std::vector<std::thread> threads;
   // Writers 0 and 2 share stress-c0, and writers 1 and 3 share stress-c1, so two writers contend
   // on each entry.
   for (int w = 0; w < 4; ++w)
      threads.emplace_back([w] {
         std::string container = "stress-c" + std::to_string(w % 2), datastore = "stress-ds" + std::to_string(w % 2);
         for (int i = 0; i < 2000; ++i) {
            AddContainerHost(container, datastore, ClusterRef("cluster-" + std::to_string(i % 3)).get(),
                             HostRef("host-" + std::to_string(i % 17)).get());
            // Every fifth iteration removes the host just added, and every 97th clears the whole
            // datastore. Readers therefore also see "<unknown>", which the check below skips.
            if (i % 5 == 0) RemoveDatastoreHost(datastore, "host-" + std::to_string(i % 17));
            if (i % 97 == 0) RemoveDatastoreContainers(datastore);
         }
      });
   for (int r = 0; r < 8; ++r)
      threads.emplace_back([&, r] {
         while (!stop.load()) {
            std::vector<std::string> hosts = HostIds("stress-c" + std::to_string(r % 2));
            // std::string ordering matches the id ordering checked above, so is_sorted catches
            // misordered hosts and adjacent_find catches a duplicate.
            if (hosts != std::vector<std::string>{"<unknown>"} &&
                (!std::is_sorted(hosts.begin(), hosts.end()) ||
                 std::adjacent_find(hosts.begin(), hosts.end()) != hosts.end()))
               ++bad;
            // The cluster read and the listing below are discarded; they only add concurrent reads
            // of the other accessors.
            ClusterId("stress-c" + std::to_string(r % 2));
            std::vector<std::string> ids;
            ListContainerIds(ids);
         }
      });
   // The first four threads are the writers. They are joined before stop is set, so the readers
   // run for the whole write phase.
   for (int w = 0; w < 4; ++w) threads[w].join();
   stop = true;
   for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
   EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ZeltaJolmer
