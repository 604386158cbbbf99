/*
 * Tests plug-in loading and the named-object registry on the single app of the test process,
 * obtained from Kelvo::Service::GetApp. The plug-in tests replace the "plugins" section of the
 * config root and call InitPlugins, which is expected to throw Kelvo::NotFoundException when an
 * entry function or a library cannot be found. The test plug-in's log lines record its version,
 * start and stop in that order.
 */
#include <gtest/gtest.h>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;

extern std::string TestLogFile();

// The application creates the enabled plug-ins of "plugins" in order; the
// first failure is thrown after the plug-ins before it were initialised.
TEST(PluginLoading, FromThePluginsSection) {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   auto root = app->GetConfigRoot();
   // ZELTA_TEST_PLUGIN_PATH is spliced in as a string literal. The disabled entry names a library
   // that does not exist, and no error for it is expected. NoSuchSvc has no library, and its entry
   // is looked up as the section name plus "PluginEntry".
   root->SetSection("plugins", *Kelvo::Service::ParseXmlConfig(
                                  "<plugins>"
                                  "<ZeltaTestSvc><library>" ZELTA_TEST_PLUGIN_PATH "</library></ZeltaTestSvc>"
                                  "<SwitchedOffSvc><enabled>false</enabled><library>/nonexistent.so</library>"
                                  "</SwitchedOffSvc>"
                                  "<NoSuchSvc/>"
                                  "</plugins>"));
   try {
      app->InitPlugins();
      FAIL() << "a plug-in without an entry function was created";
   } catch (const Kelvo::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "Plug-in entry 'NoSuchSvcPluginEntry' not found");
   }
   // Only the plug-in before the failing one is expected to exist; the disabled one is never
   // created.
   auto plugins = app->GetPlugins();
   ASSERT_EQ(plugins.size(), 1u);
   Ref<Kelvo::Service::Plugin> plugin = plugins.at("ZeltaTestSvc");
   EXPECT_EQ(plugin->GetMajorVersion(), 4u);
   EXPECT_EQ(plugin->GetMinorVersion(), 5u);
   app->StartPlugins();
   EXPECT_TRUE(plugin->Stop(5000000));

   auto lines = ZeltaTest::LogLinesWith(TestLogFile(), "[ZeltaTestSvc]");
   // Exactly three lines: the version banner, then start, then stop.
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_NE(lines[0].find("ZeltaTestSvc (Version 4.5.6: "), std::string::npos) << lines[0];
   EXPECT_NE(lines[1].find("ZeltaTestSvc was started."), std::string::npos) << lines[1];
   EXPECT_NE(lines[2].find("ZeltaTestSvc was stopped."), std::string::npos) << lines[2];
}

TEST(PluginLoading, LibraryThatDoesNotLoad) {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   app->GetConfigRoot()->SetSection(
      "plugins", *Kelvo::Service::ParseXmlConfig("<plugins><GoneSvc><library>/nonexistent/libGone.so</library>"
                                                 "</GoneSvc></plugins>"));
   try {
      app->InitPlugins();
      FAIL();
   } catch (const Kelvo::NotFoundException& e) {
      // Only the start of the message is pinned; further text may follow.
      EXPECT_NE(std::string(e.what()).find("Cannot load library '/nonexistent/libGone.so'"), std::string::npos);
   }
}

TEST(NamedObjects, RegisterLookupUnregister) {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Object> obj(new Kelvo::ObjectImpl);
   app->RegisterObject("internal-test-object", obj);
   // Registering a name twice throws, even for the same object.
   EXPECT_THROW(app->RegisterObject("internal-test-object", obj), Kelvo::AlreadyExistsException);
   Ref<Kelvo::Object> found;
   EXPECT_TRUE(app->LookupObject("internal-test-object", found));
   EXPECT_EQ(found, obj);
   app->UnregisterObject("internal-test-object");
   // A second unregister of an absent name is expected not to throw.
   app->UnregisterObject("internal-test-object");
   EXPECT_FALSE(app->LookupObject("internal-test-object", found));
   // Creating a second app while one exists throws.
   EXPECT_THROW(Kelvo::Service::CreateApp(Kelvo::Service::CreateScratchConfig()), Kelvo::InvalidStateException);
}
