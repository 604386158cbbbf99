// The policy manager's own operations (the ones that need no host), and the
// typed look-up of the objects the daemon's Python program registers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Array.h"
#include "Ovrel/Faults.h"
#include "PolicyManager.h"
#include "PolicyTypes.h"
#include "PythonObjects.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Pelun::Data::Policy::Association::AssociatedPolicyBatchSize;
using BatchSizes = Ref<Ovrel::DataArray<AssociatedPolicyBatchSize>>;

// Each test gets a new manager, made in SetUp after the base fixture's setup.
class PolicyManagerTest : public JolmerTest::ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      _manager = new PolicyManager();
   }
   Ref<PolicyManager> _manager;
};

// Answers "<unset>" when no property is named, so a fault without one still compares against a
// printable value.
std::string InvalidProperty(const Ovrel::Fault::InvalidArgument::Exception& e) {
   auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
   return fault->invalidProperty.IsSet() ? fault->invalidProperty.GetValue() : "<unset>";
}

TEST_F(PolicyManagerTest, FourOperationsAreNotImplemented) {
   // Each lambda calls one operation with empty or null arguments. The index streamed on failure
   // tells which one did not throw.
   const std::vector<std::function<void(PolicyManager&)>> calls = {
      [](PolicyManager& m) {
         Ref<Ovrel::DataArray<Pelun::Data::Policy::Placement::ProvisioningResource>> out;
         m.QueryResourceMetadata(out);
      },
      [](PolicyManager& m) { m.PostPolicyReconfigureNotify(nullptr, nullptr); },
      [](PolicyManager& m) {
         Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedObject>> out;
         m.GetAssociatedObjects("p", 3, nullptr, 0, 10, out);
      },
      [](PolicyManager& m) {
         Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicy>> out;
         m.GetAssociatedPolicy(nullptr, nullptr, out);
      },
   };
   for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_THROW(calls[i](*_manager), Ovrel::Fault::NotImplemented::Exception) << "operation " << i;
}

TEST_F(PolicyManagerTest, QueryPolicyAnswersNoValue) {
   EXPECT_EQ(_manager->GetId(), "zeltajolmer-policy-manager");
   // result starts as a non-null array, so the check proves QueryPolicy cleared it rather than
   // leaving it as it was.
   Ref<Ovrel::DataArray<Pelun::Data::Policy::QueryPolicyResult>> result(
      new Ovrel::DataArray<Pelun::Data::Policy::QueryPolicyResult>());
   _manager->QueryPolicy(nullptr, nullptr, result);
   EXPECT_FALSE(result);
}

TEST_F(PolicyManagerTest, BatchSizes) {
   Ref<Pelun::Data::Policy::PelunContainerId> container(new Pelun::Data::Policy::PelunContainerId());
   container->id = "c-1";
   // The answer is 1024 whether or not a container is given.
   EXPECT_EQ(_manager->GetAssociatedPolicyBatchSize(nullptr), 1024);
   EXPECT_EQ(_manager->GetAssociatedPolicyBatchSize(container.get()), 1024);

   struct Case {
      bool given;
      std::vector<std::string> types;
      size_t entries;
   };
   // No list and an empty list both give zero entries. A duplicated type gives two entries, one
   // per listed type, each keyed ZELTA_FILESHARE with 512.
   for (const Case& c : std::vector<Case>{{false, {}, 0},
                                          {true, {}, 0},
                                          {true, {"ZELTA_FILESHARE"}, 1},
                                          {true, {"ZELTA_FILESHARE", "ZELTA_FILESHARE"}, 2}}) {
      Ref<Ovrel::Array<std::string>> types(new Ovrel::Array<std::string>());
      for (const std::string& t : c.types) types->Append(t);
      BatchSizes sizes;
      _manager->GetAssociatedPolicyBatchSizeV2(c.given ? types.get() : nullptr, sizes);
      // Even the empty answers must be a set array, not null.
      ASSERT_TRUE(sizes);
      ASSERT_EQ(sizes->GetCollectionLength(), c.entries);
      for (size_t i = 0; i < c.entries; ++i) {
         EXPECT_EQ(sizes->Get(i)->key, "ZELTA_FILESHARE");
         EXPECT_EQ(sizes->Get(i)->batchSize, 512);
      }
   }
}

TEST_F(PolicyManagerTest, BatchSizeOfAnotherObjectTypeIsAnInvalidArgument) {
   Ref<Ovrel::Array<std::string>> types(new Ovrel::Array<std::string>());
   types->Append(kFileShareObjectType);
   types->Append("ZELTA_OBJECT");
   BatchSizes previous(new Ovrel::DataArray<AssociatedPolicyBatchSize>());
   // sizes holds the same array as previous. The second type is not the file-share type, so the
   // throw must leave sizes holding that array.
   BatchSizes sizes = previous;
   try {
      _manager->GetAssociatedPolicyBatchSizeV2(types.get(), sizes);
      FAIL() << "answered";
   } catch (const Ovrel::Fault::InvalidArgument::Exception& e) {
      // The fault names objectTypes as the invalid property.
      EXPECT_EQ(InvalidProperty(e), "objectTypes");
   }
   EXPECT_EQ(sizes, previous);  // no partial answer
}

TEST_F(PolicyManagerTest, LookupOfAnUnregisteredObjectNamesIt) {
   Ref<Zun::Cluster::ZeltaObjectSystem> system;
   // The Try form answers false and leaves the reference null, while the plain form throws with
   // the id in its message.
   EXPECT_FALSE(TryLookupPythonManagedObject(kClusterObjectSystemId, system));
   EXPECT_FALSE(system);
   try {
      LookupPythonManagedObject(kClusterObjectSystemId, system);
      FAIL() << "found";
   } catch (const Kelvo::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "id: zelta-cluster-object-system");
   }
}

TEST_F(PolicyManagerTest, LookupOfAnObjectOfAnotherTypeNamesBothTypes) {
   // The manager itself is registered under the cluster object system's id, so the lookup finds an
   // object of the wrong type.
   Kelvo::Service::GetApp()->RegisterObject(kClusterObjectSystemId, Ref<Kelvo::Object>(_manager.get()));
   Ref<Zun::Cluster::ZeltaObjectSystem> system;
   std::string message;
   try {
      LookupPythonManagedObject(kClusterObjectSystemId, system);
   } catch (const Kelvo::TypeMismatchException& e) {
      message = e.what();
   }
   // The registration is app-wide, so it is removed and later lookups of this id find nothing.
   Kelvo::Service::GetApp()->UnregisterObject(kClusterObjectSystemId);
   // The message names the expected type first, then the registered one.
   EXPECT_EQ(message, "Type Mismatch: expected: " + Ovrel::GetMoType<Zun::Cluster::ZeltaObjectSystem>()->GetName() +
                         ", found: " + Ovrel::GetMoType<Pelun::PolicyManager>()->GetName());
   EXPECT_FALSE(system);
}

}  // namespace
}  // namespace ZeltaJolmer
