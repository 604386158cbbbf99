// The fake manager's hosts, clusters and datastores as the runtime decodes
// them: property reads through the generated stubs, and a listener on a
// container view of the datastores (the storage-awareness provider's
// filter) that sees enter, modify and leave updates with their values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ViewFilter.h"
#include "ZeltaTest/FakeManager.h"

using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;
using PyCppOvrel::PropertyCollectorService;
using PyCppOvrel::SoapConnection;

namespace {

// Checks how the runtime decodes the fake manager's inventory: parent and configuration reads of
// hosts and clusters, datastore info, mounts and summary, and updates delivered to a
// property-collector listener. The fixture shortens the collector's wait to one second and its
// retry delay to 50 ms before connecting. DatastoreListener turns each update into a line of text
// under a mutex, since updates may arrive on another thread. Take waits up to ten seconds for a
// count of lines and sorts them, so delivery order does not matter. Mounts formats host-mount
// lists the same way for direct reads and listener values.
const char kContainer[] = "0123456789abcdef-0123456789abcdef";
// kUuid is both the cluster's uuid and datastore-1's containerId, so the cluster's default config
// and the datastore's info both expect it.
const char kUuid[] = "01234567-89ab-cdef-0123-456789abcdef";

// host-3 has no cluster, so its parent is a plain ComputeResource. datastore-2's url is not a
// container url, and its expected mount path /vmfs/volumes/two matches the url's last part.
std::string Scenario() {
   return std::string(R"({"hosts": [{"id": "host-1", "name": "esx-1", "cluster": "cluster-1"},
                                     {"id": "host-2", "name": "esx-2", "cluster": "cluster-1"},
                                     {"id": "host-3", "name": "esx-3"}],
                          "clusters": [{"id": "cluster-1", "uuid": ")") + kUuid + R"("}],
                          "datastores": [{"id": "datastore-1", "name": "one", "url": "store:///zelta:)" +
          kContainer + R"(/", "hosts": ["host-1", "host-2"], "containerId": ")" + kUuid + R"("},
                                         {"id": "datastore-2", "name": "two", "url": "store:///v/two/",
                                          "type": "zeltaD", "hosts": ["host-3"]}]})";
}

template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
   // Polls every 10 ms. The predicate is checked once more before giving up, and false is returned
   // once the deadline has passed.
   auto deadline = std::chrono::steady_clock::now() + limit;
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return true;
}

// "host-1:/vmfs/volumes/x,host-2:/vmfs/volumes/x" of a list of host mounts.
std::string Mounts(Ovrel::Any* value) {
   auto* mounts = dynamic_cast<Ovrel::DataArray<Zun::Datastore::HostMount>*>(value);
   // A null value gives an empty string and any other type gives "?", so an unexpected type shows
   // up in the comparison.
   if (!mounts) return value ? "?" : "";
   std::string text;
   for (size_t i = 0; i < mounts->GetCollectionLength(); ++i) {
      Zun::Datastore::HostMount* mount = mounts->Get(i);
      // A mount without info or without a path prints "-".
      text += (i ? "," : "") + mount->key->GetId() + ":" +
              (mount->mountInfo && mount->mountInfo->path.IsSet() ? mount->mountInfo->path.GetValue() : "-");
   }
   return text;
}

// Keeps each datastore update as "<kind> <id> <path><op>=<value> ...".
class DatastoreListener : public PropertyCollectorService::ObjectUpdateListener {
public:
   explicit DatastoreListener(Ref<MoRef> view) : ObjectUpdateListener("DatastoreListener"), _view(std::move(view)) {}

   void GetFilterSpec(Ref<PropertyCollectorService::FilterSpec>& spec, bool& partialUpdates) override {
      // Asks for only summary.url and host of the datastores reached through the view, so each
      // enter line carries exactly those two properties.
      spec = FilterOverView(_view, Ovrel::GetMoType<Zun::View::ContainerView>()->GetName(), "test.datastores", true,
                            {{Ovrel::GetMoType<Zun::Datastore>()->GetName(), {"summary.url", "host"}}});
      partialUpdates = false;
   }
   void OnObjectUpdate(const PropertyCollectorService::ObjectUpdate& update) override {
      // Both arrays are indexed by the numeric value of update.kind and change->op. The op at
      // index 2 prints no sign, so a plain change reads name=value, and a removal reads name-=.
      static const char* kinds[] = {"modify", "enter", "leave"};
      static const char* ops[] = {"+", "-", "", "~"};
      std::string text = std::string(kinds[static_cast<int>(update.kind)]) + " " + update.obj->GetId();
      // GetChangeSet is not const, hence the cast on the const update.
      auto* changes = const_cast<PropertyCollectorService::ObjectUpdate&>(update).GetChangeSet();
      for (const auto& c : changes->GetElements()) {
         auto* change = static_cast<PropertyCollector::PropertyChange*>(c.get());
         text += " " + change->name + ops[static_cast<int>(change->op)] + "=";
         // String values are printed as they are; anything else goes through Mounts.
         if (auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(change->val.get())) text += s->GetValue();
         else text += Mounts(change->val.get());
      }
      // The lock covers only the shared vector; the text is built outside it.
      std::lock_guard<std::mutex> g(_mutex);
      _updates.push_back(text);
   }

   std::vector<std::string> Take(size_t count) {
      // The wait's result is ignored: on timeout Take returns whatever has arrived, and the test's
      // comparison then fails.
      Eventually([&] {
         std::lock_guard<std::mutex> g(_mutex);
         return _updates.size() >= count;
      });
      std::lock_guard<std::mutex> g(_mutex);
      std::vector<std::string> out;
      // Swapping empties the buffer, so the next Take counts only new updates.
      out.swap(_updates);
      // Sorting makes the expected lists order-independent; for example, "leave datastore-2" sorts
      // before "modify datastore-1".
      std::sort(out.begin(), out.end());
      return out;
   }

private:
   Ref<MoRef> _view;
   std::mutex _mutex;
   std::vector<std::string> _updates;
};

class ManagerInventoryTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      PyCppOvrel::PropertyCollectorServiceOptions options;
      // Set before connecting, so the shorter wait and retry delay apply to this connection's
      // collector.
      options.maxWaitSeconds = 1;
      options.retryDelayUs = 50'000;
      SoapConnection::SetPropertyCollectorOptions(options);
      SoapConnection::SetLocalHttpPort(_fake.GetPort());
      _connection = SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   }
   void TearDown() override {
      if (_connection) _connection->Disconnect();
   }

   Ovrel::StubAdapter* Adapter() { return _connection->GetStubAdapter().get(); }
   template <class T>
   static Ref<MoRef> Ref_(const std::string& id) {
      return Ovrel::MakeMoRef(Ovrel::GetMoType<T>(), id);
   }

   ZeltaTest::FakeManager _fake{Scenario()};
   Ref<SoapConnection> _connection;
};

TEST_F(ManagerInventoryTest, HostsClustersAndDatastoresRead) {
   Ref<MoRef> parent;
   // host-1 is in cluster-1, so its parent is a ClusterComputeResource whose extended config
   // carries kUuid as the default config's uuid.
   Zun::HostSystemStub(Ref_<Zun::HostSystem>("host-1").get(), Adapter(), nullptr).GetParent(parent);
   ASSERT_TRUE(parent);
   EXPECT_EQ(parent->GetTypeName(), Ovrel::GetMoType<Zun::ClusterComputeResource>()->GetName());
   EXPECT_EQ(parent->GetId(), "cluster-1");
   Ref<Zun::ComputeResource::ConfigInfo> config;
   Zun::ClusterComputeResourceStub(parent.get(), Adapter(), nullptr).GetConfigurationEx(config);
   auto* ex = dynamic_cast<Zun::Cluster::ConfigInfoEx*>(config.get());
   ASSERT_TRUE(ex && ex->zeltaConfigInfo && ex->zeltaConfigInfo->defaultConfig);
   EXPECT_EQ(ex->zeltaConfigInfo->defaultConfig->uuid.GetValue(), kUuid);

   Zun::HostSystemStub(Ref_<Zun::HostSystem>("host-3").get(), Adapter(), nullptr).GetParent(parent);
   // host-3 has no cluster, so its parent is a ComputeResource and its config is not the cluster's
   // extended type.
   EXPECT_EQ(parent->GetTypeName(), Ovrel::GetMoType<Zun::ComputeResource>()->GetName());
   Zun::ComputeResourceStub(parent.get(), Adapter(), nullptr).GetConfigurationEx(config);
   ASSERT_TRUE(config);
   EXPECT_EQ(dynamic_cast<Zun::Cluster::ConfigInfoEx*>(config.get()), nullptr) << "a stand-alone host's is plain";

   Zun::DatastoreStub datastore(Ref_<Zun::Datastore>("datastore-1").get(), Adapter(), nullptr);
   Ref<Zun::Datastore::Info> info;
   datastore.GetInfo(info);
   ASSERT_TRUE(info);
   EXPECT_EQ(info->containerId.GetValue(), kUuid);
   Ref<Ovrel::DataArray<Zun::Datastore::HostMount>> mounts;
   datastore.GetHost(mounts);
   std::string path = std::string("/vmfs/volumes/zelta:") + kContainer;
   // Both mounts of datastore-1 share the path built from kContainer.
   EXPECT_EQ(Mounts(mounts.get()), "host-1:" + path + ",host-2:" + path);
   Ref<Zun::Datastore::Summary> summary;
   Zun::DatastoreStub(Ref_<Zun::Datastore>("datastore-2").get(), Adapter(), nullptr).GetSummary(summary);
   ASSERT_TRUE(summary);
   EXPECT_EQ(summary->type, "zeltaD");

   // An unknown host id surfaces the manager's ManagedObjectNotFound.
   EXPECT_THROW(Zun::HostSystemStub(Ref_<Zun::HostSystem>("host-404").get(), Adapter(), nullptr).GetParent(parent),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
}

TEST_F(ManagerInventoryTest, ListenerOnTheDatastoreViewSeesEnterModifyLeave) {
   Ref<MoRef> viewManager = _connection->GetServiceInstanceContent()->viewManager;
   Ref<Ovrel::Array<std::string>> types(new Ovrel::Array<std::string>());
   types->Append(Ovrel::GetMoType<Zun::Datastore>()->GetWsdlName());  // "type" holds wire names
   Ref<MoRef> view;
   // recursive is true, so datastores anywhere under the root folder are in the view.
   Zun::View::ViewManagerStub(viewManager.get(), Adapter(), nullptr)
      .CreateContainerView(_connection->GetServiceInstanceContent()->rootFolder.get(), types.get(), true, view);
   ASSERT_TRUE(view);
   Ref<DatastoreListener> listener(new DatastoreListener(view));
   Ref<PropertyCollectorService> service = _connection->GetPropertyCollectorService();
   // Registering makes the service build its filter from GetFilterSpec, and one enter update per
   // datastore follows.
   service->Register(listener.get());
   std::string path = std::string("/vmfs/volumes/zelta:") + kContainer;
   EXPECT_EQ(listener->Take(2),
             (std::vector<std::string>{"enter datastore-1 summary.url=store:///zelta:" + std::string(kContainer) +
                                          "/ host=host-1:" + path + ",host-2:" + path,
                                       "enter datastore-2 summary.url=store:///v/two/ host=host-3:/vmfs/volumes/two"}));
   // The fake puts datastore-1 back with only host-2 mounted and removes datastore-2. This gives
   // one leave, and one modify whose host value is the whole new list.
   _fake.Send("POST", "datastores",
              R"({"put": [{"id": "datastore-1", "url": "store:///zelta:)" + std::string(kContainer) +
                 R"(/", "hosts": ["host-2"]}], "remove": ["datastore-2"]})");
   EXPECT_EQ(listener->Take(2),
             (std::vector<std::string>{"leave datastore-2", "modify datastore-1 host=host-2:" + path}));
   // A remove on a keyed element of the host array arrives with no value. Mounts prints a null
   // value as empty, giving host["host-2"]-=.
   _fake.Send("POST", "updates", R"({"object": "datastore-1", "changes": [{"name": "host[\"host-2\"]", "op": "remove"}]})");
   EXPECT_EQ(listener->Take(1), (std::vector<std::string>{"modify datastore-1 host[\"host-2\"]-="}));
   // Unregistered before TearDown disconnects, so the listener gets no further updates.
   service->Unregister(listener.get());
}

}  // namespace
