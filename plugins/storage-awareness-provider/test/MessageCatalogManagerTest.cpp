// Catalog descriptors from a catalog directory in a fresh temporary folder.
#include <filesystem>
#include <fstream>
#include <map>

#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "MessageCatalogManager.h"
#include "ZeltaTest/TempDir.h"

namespace JolmerTest {
namespace {

using CatalogDirectoryDefault = ProviderTest;

using ZeltaJolmer::MessageCatalogManager;
namespace fs = std::filesystem;

class CatalogDirectory : public ProviderTest {
protected:
   // Each test points the manager at its own temporary root, so files added by one test never
   // appear in another test's query.
   void SetUp() override {
      ProviderTest::SetUp();
      _root = ZeltaTest::MakeTempDir("jolmer-catalogs", ::testing::TempDir());
      MessageCatalogManager::SetCatalogDirectoryForTest(_root);
   }
   void TearDown() override {
      MessageCatalogManager::SetCatalogDirectoryForTest("");
      // The directory override is replaced first and only then is the root deleted.
      fs::remove_all(_root);
   }
   void AddFile(const std::string& relative) {
      // Creates the parent folders that the relative path names, such as "en" for
      // "en/policy.qmsg". For "top-level.qmsg" the parent is the root itself.
      fs::create_directories(fs::path(_root + "/" + relative).parent_path());
      // Only the file's existence matters, not the "x" it holds. The temporary stream closes at
      // the end of the statement, so the file is complete before any query reads it.
      std::ofstream(_root + "/" + relative) << "x";
   }
   // locale/file -> "<catalogName> <catalogUri>"
   std::map<std::string, std::string> Query() {
      Ref<MessageCatalogManager> manager(new MessageCatalogManager());
      Ref<Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>> catalogs;
      manager->QueryCatalog(catalogs);
      std::map<std::string, std::string> out;
      // A null array gives an empty map instead of a crash, which is what the empty-answer test
      // relies on.
      for (size_t i = 0; catalogs && i < catalogs->GetCollectionLength(); ++i) {
         auto* c = catalogs->Get(i);
         // Every descriptor must carry the same module name, version and modification time,
         // whatever file it came from.
         EXPECT_EQ(c->moduleName, "com.halvex.zelta.mgmt");
         EXPECT_EQ(c->catalogVersion, "6.6");
         const Kelvo::System::DateTime& t = c->lastModified;
         EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond}),
                   std::vector<int>({2015, 3, 18, 15, 50, 50, 0}));
         // The file name is the text after the last '/'. With no '/', rfind gives npos and npos +
         // 1 wraps to 0, so the whole URI is kept.
         const std::string file = c->catalogUri.substr(c->catalogUri.rfind('/') + 1);
         // The key joins locale and file name, so "en/policy.qmsg" and "de/policy.qmsg" stay
         // apart. A repeated key would overwrite the earlier entry.
         out[c->locale + "/" + file] = c->catalogName + " " + c->catalogUri;
      }
      return out;
   }
   std::string _root;
};

// Only files inside a locale folder count: the top-level file is dropped and the empty "fr" folder
// adds nothing. The name is the file name up to its last dot, in capitals: "alarm.v2.qmsg" gives
// "ALARM.V2", "README" has no dot and stays whole, and "notes." gives "NOTES".
TEST_F(CatalogDirectory, OneDescriptorPerFileOfEachLocale) {
   AddFile("en/policy.qmsg");
   AddFile("de/policy.qmsg");
   AddFile("en/alarm.v2.qmsg");
   AddFile("en/README");
   AddFile("en/notes.");
   AddFile("top-level.qmsg");
   fs::create_directories(_root + "/fr");
   const std::string base = "http://localhost:1080/zeltaHealth/zeltajolmer/catalogs/";
   EXPECT_EQ(Query(), (std::map<std::string, std::string>{
                         {"de/policy.qmsg", "POLICY " + base + "de/policy.qmsg"},
                         {"en/policy.qmsg", "POLICY " + base + "en/policy.qmsg"},
                         {"en/alarm.v2.qmsg", "ALARM.V2 " + base + "en/alarm.v2.qmsg"},
                         {"en/README", "README " + base + "en/README"},
                         {"en/notes.", "NOTES " + base + "en/notes."},
                      }));
}

// An empty answer and a failure differ: the first leaves an empty map, the second throws and
// leaves the output unset.
TEST_F(CatalogDirectory, NoLocaleGivesAnEmptyAnswerAndAMissingDirectoryFails) {
   AddFile("only-a-file.qmsg");
   EXPECT_TRUE(Query().empty());
   MessageCatalogManager::SetCatalogDirectoryForTest(_root + "/missing");
   Ref<MessageCatalogManager> manager(new MessageCatalogManager());
   Ref<Ovrel::DataArray<Pelun::Data::Catalog::MessageCatalog>> catalogs;
   EXPECT_THROW(manager->QueryCatalog(catalogs), Kelvo::SystemException);
   EXPECT_FALSE(catalogs);
}

// This fixture sets no override, so the manager reports its built-in folder.
TEST_F(CatalogDirectoryDefault, IsTheProductsFolder) {
   EXPECT_EQ(MessageCatalogManager::GetCatalogDirectory(),
             "/usr/lib/halvex-qrd/zelta-health/pyMoZelta/zeltajolmer/catalogs");
}

}  // namespace
}  // namespace JolmerTest
