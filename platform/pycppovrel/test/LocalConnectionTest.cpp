// The local connections' test seam (a namespace served by an in-process
// stub adapter), typed stubs on a connection, the property-collector
// service's datastore container view, and the storage-monitoring
// connection when its bindings are absent.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/LorqConnection.h"
#include "PyCppOvrel/SoapConnection.h"

using Kelvo::Ref;

namespace {

// Returns whatever content it was built with. It is registered under "ServiceInstance", so a
// connection served by the adapter reads rootFolder "group-d1" from it.
class FakeServiceInstance : public Zun::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   explicit FakeServiceInstance(Ref<Zun::ServiceContent> content)
      : Ovrel::ManagedObjectImpl("ServiceInstance"), _content(std::move(content)) {}
   void RetrieveServiceContent(Ref<Zun::ServiceContent>& result) override { result = _content; }

private:
   Ref<Zun::ServiceContent> _content;
};

class FakeViewManager : public Zun::View::ViewManager, public Ovrel::ManagedObjectImpl {
public:
   FakeViewManager() : Ovrel::ManagedObjectImpl("ViewManager") {}
   // Only container views are expected, so any list-view request fails the test.
   void CreateListView(Ovrel::DataArray<Ovrel::MoRef>*, Ref<Ovrel::MoRef>&) override { ADD_FAILURE(); }
   // Records each request as "container type recursive|flat", with "?" for a null type array, so
   // the test can compare the exact request made.
   void CreateContainerView(Ovrel::MoRef* container, Ovrel::Array<std::string>* type, bool recursive,
                            Ref<Ovrel::MoRef>& result) override {
      std::lock_guard<std::mutex> g(mutex);
      calls.push_back(container->GetId() + " " + (type ? type->GetValues().at(0) : "?") + " " +
                      (recursive ? "recursive" : "flat"));
      // Ids follow the call count: the first call yields "view-1" and a second would yield
      // "view-2". A repeated "view-1" therefore proves no second call happened.
      result = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::View::ContainerView>(), "view-" + std::to_string(calls.size()));
   }
   std::mutex mutex;
   std::vector<std::string> calls;
};

class LocalConnectionTest : public ::testing::Test {
protected:
   // Builds the content the fakes serve and registers both fakes on the adapter. The adapter is
   // not installed here; each test that needs it installs it.
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      content = new Zun::ServiceContent();
      content->rootFolder = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Folder>(), "group-d1");
      content->viewManager = viewManager->_GetRef();
      content->propertyCollector = Ovrel::MakeMoRef(Ovrel::GetMoType<Ovrel::Core::PropertyCollector>(), "pc");
      adapter->Register("ServiceInstance", new FakeServiceInstance(content));
      adapter->Register("ViewManager", viewManager.get());
   }
   // Clears the test adapter so a failed test cannot leave it serving the namespace to later
   // tests.
   void TearDown() override { PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(Zun::ostraNamespaceId, nullptr); }

   Ref<Ovrel::InProcessStubAdapter> adapter{new Ovrel::InProcessStubAdapter()};
   Ref<FakeViewManager> viewManager{new FakeViewManager()};
   Ref<Zun::ServiceContent> content;
};

// While the test adapter is set, both the local connection and its property-collector service use
// it. Once it is cleared, a different connection comes back, one whose description names
// 127.0.0.1.
TEST_F(LocalConnectionTest, ATestAdapterServesTheNamespaceUntilItIsTakenBack) {
   PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(Zun::ostraNamespaceId, adapter);
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   EXPECT_EQ(connection->GetStubAdapter().get(), static_cast<Ovrel::StubAdapter*>(adapter.get()));
   EXPECT_EQ(connection->GetServiceInstanceContent()->rootFolder->GetId(), "group-d1");
   Ref<PyCppOvrel::PropertyCollectorService> service = connection->GetPropertyCollectorService();
   EXPECT_EQ(service->GetStubAdapter().get(), static_cast<Ovrel::StubAdapter*>(adapter.get()));
   connection->Disconnect();

   PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(Zun::ostraNamespaceId, nullptr);
   // The old port is saved so that setting it to 1 is undone before other tests run.
   const int previousPort = PyCppOvrel::SoapConnection::GetLocalHttpPort();
   PyCppOvrel::SoapConnection::SetLocalHttpPort(1);  // made, never used
   Ref<PyCppOvrel::SoapConnection> soap = PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   PyCppOvrel::SoapConnection::SetLocalHttpPort(previousPort);
   EXPECT_NE(soap.get(), connection.get());
   EXPECT_NE(soap->ToString().find("127.0.0.1"), std::string::npos) << soap->ToString();
}

// A cluster reference is accepted both as ComputeResource and as itself. A plain ComputeResource
// reference, an unregistered type name, and a null reference all throw TypeMismatchException.
TEST_F(LocalConnectionTest, StubsComeInTheReferencesTypeAndMustBeOfTheAskedOne) {
   PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(Zun::ostraNamespaceId, adapter);
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Ref<Ovrel::MoRef> cluster = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ClusterComputeResource>(), "cluster-1");
   Ref<Ovrel::MoRef> standalone = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ComputeResource>(), "domain-s-1");
   EXPECT_NE(connection->CreateStub<Zun::ComputeResource>(cluster.get()), nullptr);
   EXPECT_NE(connection->CreateStub<Zun::ClusterComputeResource>(cluster.get()), nullptr);
   EXPECT_THROW(connection->CreateStub<Zun::ClusterComputeResource>(standalone.get()), Kelvo::TypeMismatchException);
   Ref<Ovrel::MoRef> unknown(new Ovrel::MoRef("zun.NoSuchType", "x-1"));
   EXPECT_THROW(connection->CreateStub<Zun::ManagedEntity>(unknown.get()), Kelvo::TypeMismatchException);
   EXPECT_THROW(connection->CreateStub<Zun::ManagedEntity>(nullptr), Kelvo::TypeMismatchException);
}

TEST_F(LocalConnectionTest, TheDatastoreViewIsMadeOnceAndKept) {
   // The content given last supplies the root folder and view manager the service needs.
   Ref<PyCppOvrel::PropertyCollectorService> service(new PyCppOvrel::PropertyCollectorService(
      content->propertyCollector, adapter, adapter, PyCppOvrel::PropertyCollectorService::Options(), content));
   Ref<Ovrel::MoRef> view = service->_GetDatastoreContainerView();
   ASSERT_NE(view, nullptr);
   EXPECT_EQ(view->GetId(), "view-1");
   EXPECT_EQ(service->_GetDatastoreContainerView()->GetId(), "view-1");
   // Exactly one request: a recursive Datastore view under the root folder.
   EXPECT_EQ(viewManager->calls, std::vector<std::string>{"group-d1 Datastore recursive"});

   // Without content, no view can be made, and a NotFoundException is expected.
   Ref<PyCppOvrel::PropertyCollectorService> bare(
      new PyCppOvrel::PropertyCollectorService(content->propertyCollector, adapter, adapter));
   EXPECT_THROW(bare->_GetDatastoreContainerView(), Kelvo::NotFoundException);
}

TEST(LorqConnectionTest, WithoutTheStorageMonitoringBindingsThereIsNoConnection) {
   // No fixture runs here, so the static types are initialized directly.
   Ovrel::InitializeStaticTypes();
   EXPECT_THROW(PyCppOvrel::LorqConnection::GetLocalFendroConnection(), Kelvo::NotFoundException);
}

}  // namespace
