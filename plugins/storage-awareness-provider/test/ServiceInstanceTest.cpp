// The service instance's manager references and faults, the provider
// description, and the policy manager's operations that are not built yet.
#include "JolmerTestSupport.h"
#include "NotificationManager.h"
#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/Faults.h"
#include "PolicyManager.h"
#include "ProviderManager.h"
#include "ServiceInstance.h"

namespace JolmerTest {
namespace {

using ProviderManager = ProviderTest;
using ServiceInstance = ProviderTest;

using Query = void (ZeltaJolmer::ServiceInstance::*)(Ref<Ovrel::MoRef>&);

// Each query runs twice through the member-function pointer, so every manager must answer with a
// reference carrying its fixed id and type and an empty server guid, and must answer with a new
// reference object on each call.
TEST_F(ServiceInstance, AnswersEachManagersReferenceWithoutLookingItUp) {
   ForgetProviderObjects();
   // One row per manager query: the method, the managed-object type its reference must have, and
   // the id it must have; the id also labels any failure.
   struct Case {
      Query query;
      Ovrel::ManagedObjectType* type;
      const char* id;
   } cases[] = {
      {&ZeltaJolmer::ServiceInstance::QueryPolicyManager, Ovrel::GetMoType<Pelun::PolicyManager>(), "zeltajolmer-policy-manager"},
      {&ZeltaJolmer::ServiceInstance::QueryNotificationManager, Ovrel::GetMoType<Pelun::NotificationManager>(),
       "zeltajolmer-notification-manager"},
      {&ZeltaJolmer::ServiceInstance::QueryMessageCatalogManager, Ovrel::GetMoType<Pelun::MessageCatalogManager>(),
       "zeltajolmer-message-catalog-manager"},
      {&ZeltaJolmer::ServiceInstance::QueryPersistenceManager, Ovrel::GetMoType<Pelun::PersistenceManager>(),
       "zeltajolmer-persistence-manager"},
      {&ZeltaJolmer::ServiceInstance::QueryProviderManager, Ovrel::GetMoType<Pelun::ProviderManager>(), "zeltajolmer-provider-manager"},
   };
   // The instance is built directly with no adapter in between; its own id, "ServiceInstance", is
   // also the id it is registered under in the stub test below.
   Ref<ZeltaJolmer::ServiceInstance> instance(new ZeltaJolmer::ServiceInstance());
   EXPECT_EQ(instance->GetId(), "ServiceInstance");
   for (const Case& c : cases) {
      Ref<Ovrel::MoRef> first, second;
      (instance.get()->*c.query)(first);
      (instance.get()->*c.query)(second);
      ASSERT_TRUE(first) << c.id;
      EXPECT_EQ(first->GetId(), c.id);
      EXPECT_EQ(first->GetMoType(), c.type) << c.id;
      EXPECT_EQ(first->GetServerGuid(), "") << c.id;
      // Different pointers for the two calls show that each query builds a new reference rather
      // than returning one shared object.
      EXPECT_NE(first.get(), second.get()) << c.id;
   }
}

// Two queries answer with faults of different kinds: the session manager is NotImplemented and the
// replication manager is NotSupported.
TEST_F(ServiceInstance, SessionAndReplicationManagersAreFaults) {
   Ref<ZeltaJolmer::ServiceInstance> instance(new ZeltaJolmer::ServiceInstance());
   Ref<Ovrel::MoRef> result;
   try {
      instance->QuerySessionManager(result);
      FAIL() << "answered";
   } catch (const Ovrel::Fault::NotImplemented::Exception& e) {
      EXPECT_STREQ(e.what(), "Fault cause: ostra.fault.NotImplemented\n");
      // The NotImplemented fault carries no faultMessage, only its cause.
      EXPECT_FALSE(e.GetFault()->faultMessage);
   }
   try {
      instance->QueryReplicationManager(result);
      FAIL() << "answered";
   } catch (const Ovrel::Fault::NotSupported::Exception& e) {
      EXPECT_STREQ(e.what(), "Fault cause: ostra.fault.NotSupported\n");
   }
   // Neither failing query wrote to the output reference before it threw, so result is still null
   // after both.
   EXPECT_FALSE(result);
}

// Each query returns its own copy of the provider description: the two copies are different
// objects but equal field by field, with the fixed names, versions, namespace and two profiles.
TEST_F(ProviderManager, AnswersACopyOfItsDescription) {
   Ref<ZeltaJolmer::ProviderManager> manager(new ZeltaJolmer::ProviderManager());
   Ref<Pelun::Data::PelunProviderInfo> first, second;
   manager->QueryPelunProviderInfo(first);
   manager->QueryPelunProviderInfo(second);
   ASSERT_TRUE(first);
   ASSERT_TRUE(second);
   EXPECT_NE(first.get(), second.get());
   EXPECT_TRUE(first->_IsEqual(second.get(), false));
   EXPECT_EQ(first->name, "zelta");
   EXPECT_EQ(first->uid, "zelta");
   EXPECT_EQ(first->pelunProviderVersion, "6.6");
   EXPECT_EQ(first->pelunApiVersion, "3.0");
   EXPECT_EQ(first->defaultNamespace, "ZELTA");
   EXPECT_TRUE(first->arrayIndependentProvider);
   ASSERT_TRUE(first->supportedProfile);
   EXPECT_EQ(first->supportedProfile->GetValues(),
             (std::vector<std::string>{"ProfileBasedManagementProfile", "ObjectStorageProfile"}));
   // A caller's change stays in its copy.
   first->name = "changed";
   // The caller changes a scalar field and the nested profile list of its copy; a later query
   // still equals the untouched copy, so neither change reaches the manager's stored description.
   first->GetSupportedProfile()->Append("More");
   Ref<Pelun::Data::PelunProviderInfo> third;
   manager->QueryPelunProviderInfo(third);
   EXPECT_TRUE(third->_IsEqual(second.get(), false));
}

// A client's stubs reach the objects through the generated dispatchers: the
// answers and faults arrive as the client sees them.
TEST_F(ServiceInstance, ClientStubsGetTheAnswersAndTheFaults) {
   // The in-process adapter sends stub calls to the objects registered under each id; the
   // notification manager is registered under kId so the reference returned by the instance's
   // query resolves to it.
   Ref<Ovrel::InProcessStubAdapter> adapter(new Ovrel::InProcessStubAdapter());
   Ref<ZeltaJolmer::ServiceInstance> instance(new ZeltaJolmer::ServiceInstance());
   Ref<ZeltaJolmer::NotificationManager> notifications(new ZeltaJolmer::NotificationManager());
   adapter->Register("ServiceInstance", instance.get());
   adapter->Register(ZeltaJolmer::NotificationManager::kId, notifications.get());
   // A stub for the "ServiceInstance" reference is built on the adapter, so its calls go through
   // the generated dispatchers to the registered instance.
   Ref<Pelun::ServiceInstanceStub> stub(new Pelun::ServiceInstanceStub(
      Ovrel::MakeMoRef(Ovrel::GetMoType<Pelun::ServiceInstance>(), "ServiceInstance").get(), adapter.get(), nullptr));
   Ref<Ovrel::MoRef> ref;
   stub->QueryNotificationManager(ref);
   ASSERT_TRUE(ref);
   EXPECT_EQ(ref->GetId(), "zeltajolmer-notification-manager");
   Ref<Ovrel::MoRef> none;
   // Faults thrown by the instance reach the stub's caller as the same exception types the direct
   // calls threw.
   EXPECT_THROW(stub->QuerySessionManager(none), Ovrel::Fault::NotImplemented::Exception);
   EXPECT_THROW(stub->QueryReplicationManager(none), Ovrel::Fault::NotSupported::Exception);
   // The reference reaches the notification manager; its faults arrive whole.
   Ref<Pelun::NotificationManagerStub> events(new Pelun::NotificationManagerStub(ref.get(), adapter.get(), nullptr));
   Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>> answer;
   // Event id -1 returns the two stored events; id 5 is refused with InvalidArgument.
   events->GetEvent(-1, answer);
   ASSERT_TRUE(answer);
   EXPECT_EQ(answer->GetCollectionLength(), 2u);
   try {
      events->GetEvent(5, answer);
      FAIL() << "answered";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      // The check joins the fault message's key, text and id with single spaces and compares the
      // result as a whole.
      FaultMessage m = ReadFaultMessage(e.GetFault());
      EXPECT_EQ(m.key + " " + m.text + " " + m.id, "zelta.fault.event.invalid.id Invalid eventId 5 int 5");
   }
}

}  // namespace
}  // namespace JolmerTest
