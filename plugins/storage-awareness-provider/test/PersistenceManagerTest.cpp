// Storage containers from the fake manager's datastores, through the
// resource model.
#include "JolmerTestSupport.h"
#include "PersistenceManager.h"
#include "SharedManager.h"

namespace JolmerTest {
namespace {

using ZeltaJolmer::PersistenceManager;

// The datastores cover the zelta, zeltaD and local types, a URL without a '/', two datastores
// sharing one zelta id, and a URL with no trailing '/'.
const char* kDatastores = R"([
   {"id": "datastore-1", "name": "ds one", "url": "store:///volumes/zelta:0123456789abcdef-0123456789abcdef/", "type": "zelta"},
   {"id": "datastore-2", "name": "ds two", "url": "store:///volumes/a/two/", "type": "zeltaD"},
   {"id": "datastore-3", "name": "noslash", "url": "abc", "type": "zelta"},
   {"id": "datastore-4", "name": "local", "url": "store:///volumes/l/local/", "type": "local"},
   {"id": "datastore-5", "name": "ds one again", "url": "store:///zelta:0123456789abcdef-0123456789abcdef/x", "type": "zelta"},
   {"id": "datastore-6", "name": "ds six", "url": "store:///volumes/b/c", "type": "zeltaD"}
])";

// "<name> <uniqueIdentifier> <namespace or ->" per container, in order.
std::vector<std::string> Query(Ovrel::Array<std::string>* ids) {
   // A result left unset shows as {"unset"}, and an unset namespace shows as "-".
   Ref<PersistenceManager> manager(new PersistenceManager());
   Ref<Ovrel::DataArray<Pelun::Data::Persistence::StorageContainer>> containers;
   manager->QueryStorageContainer(ids, containers);
   std::vector<std::string> out;
   if (!containers) return {"unset"};
   for (size_t i = 0; i < containers->GetCollectionLength(); ++i) {
      auto* c = containers->Get(i);
      out.push_back(c->name + " " + c->uniqueIdentifier + " " + (c->namespace_.IsSet() ? c->namespace_.GetValue() : "-"));
   }
   return out;
}

Ref<Ovrel::Array<std::string>> Ids(const std::vector<std::string>& ids) {
   // An empty list gives an empty array, not a null one.
   Ref<Ovrel::Array<std::string>> array(new Ovrel::Array<std::string>());
   for (const std::string& id : ids) array->Append(id);
   return array;
}

class StorageContainers : public ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      // The datastores are set before the manager is created. The provider objects are then
      // cleared so that Init registers a new manager with this logger.
      SetDatastores(kDatastores);
      // The manager's kept logger (the first one given).
      ForgetProviderObjects();
      PersistenceManager::Init(PluginLogger().get());
   }
   void TearDown() override { ForgetProviderObjects(); }
};

TEST_F(StorageContainers, OnePerStorageClusterDatastoreWithAUsableUrl) {
   const size_t ignored = CountLines("Ignore datastore noslash because of non-supported url abc.");
   // The local datastore is left out, and so is "noslash", whose URL has no '/'. The identifier is
   // the path segment that ends at the last '/', with a "zelta:" prefix removed: "/a/two/" gives
   // "two", "/b/c" gives "b", and ".../zelta:<id>/x" gives <id>. Type zelta maps to ZELTA and type
   // zeltaD to ZELTADirect.
   const std::vector<std::string> all = {
      "ds one 0123456789abcdef-0123456789abcdef ZELTA",
      "ds two two ZELTADirect",
      "ds one again 0123456789abcdef-0123456789abcdef ZELTA",
      "ds six b ZELTADirect",
   };
   EXPECT_EQ(Query(nullptr), all);
   // No id array and an empty one both select every container.
   EXPECT_EQ(Query(Ids({}).get()), all);
   auto lines = ZeltaTest::LogLinesWith(gLogFile, "[ZeltaJolmerSvc] Ignore datastore noslash because of non-supported url abc.");
   // Each of the two queries logs the ignored datastore once.
   EXPECT_EQ(lines.size(), ignored + 2);
}

// Ids match only by exact text, so the dashless form finds nothing. A repeated id adds no
// duplicate, unknown ids are skipped, and one id shared by two datastores returns both.
TEST_F(StorageContainers, NamedContainersOnlyAndAnExactComparison) {
   struct Case {
      std::vector<std::string> ids;
      std::vector<std::string> expected;
   } cases[] = {
      {{"nope"}, {}},
      {{"0123456789abcdef0123456789abcdef"}, {}},
      {{"two", "two", "nope"}, {"ds two two ZELTADirect"}},
      {{"0123456789abcdef-0123456789abcdef"},
       {"ds one 0123456789abcdef-0123456789abcdef ZELTA", "ds one again 0123456789abcdef-0123456789abcdef ZELTA"}},
   };
   for (const Case& c : cases) EXPECT_EQ(Query(Ids(c.ids).get()), c.expected) << c.ids.size();
}

TEST_F(StorageContainers, NoDatastoresGiveAnEmptyArrayAndAFailingQueryPropagates) {
   SetDatastores("[]");
   // With no datastores the result is an empty array, not unset.
   EXPECT_EQ(Query(nullptr), std::vector<std::string>{});
   // The injected fault fires once, and it is cleared afterwards so it does not reach later tests.
   SharedManager().AddFailure(R"({"method": "KeshQuery", "mode": "fault", "fault": "SystemError", "message": "down", "times": 1})");
   Ref<PersistenceManager> manager(new PersistenceManager());
   Ref<Ovrel::DataArray<Pelun::Data::Persistence::StorageContainer>> containers;
   EXPECT_THROW(manager->QueryStorageContainer(nullptr, containers), Kelvo::Exception);
   SharedManager().ClearFailures();
}

}  // namespace
}  // namespace JolmerTest
