// The plug-in's entry and start-up: the objects it registers, the Python
// functions it adds, and a start-up that fails at the Python module.
#include <cstdio>

#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/Plugin.h"
#include "NotificationManager.h"
#include "RegisterHelper.h"
#include "SharedManager.h"
#include "ZeltaJolmerDsListener.h"

// Tests the plug-in's entry point and its Init. The plug-in made by the extern entry reports its
// name and the product version's major and minor parts, and a bare Start and Stop register no
// provider object. With the _ZeltaMgmtServer module present, Init registers every provider object
// as a managed object, adds three documented Python functions, starts the registration and
// publishes the datastore listener. Without the module, Init throws NotInitializedException after
// only the first four managers are registered. A separate fixture checks the two ways
// LookupNotificationManager fails.
extern "C" void ZeltaJolmerSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

namespace JolmerTest {
namespace {

using NotificationLookup = ProviderTest;

// The entry fills the out reference; the test has no values to give for its two untyped pointer
// arguments, so it passes null for both.
Ref<Kelvo::Service::Plugin> CreatePlugin() {
   Ref<Kelvo::Service::Plugin> plugin;
   ZeltaJolmerSvcPluginEntry(nullptr, nullptr, plugin);
   return plugin;
}

// The documentation text of a function of _ZeltaMgmtServer; "" when absent.
std::string ModuleFunctionDoc(const char* name) {
   // Every Python C API call below needs the interpreter lock, held until the function returns.
   ZeltaTest::Gil gil;
   PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_ZeltaMgmtServer");
   // A missing module or function gives "", which is never equal to any of the documentation
   // strings the tests expect.
   if (!module || !PyObject_HasAttrString(module, name)) return "";
   PyObject* fn = PyObject_GetAttrString(module, name);
   PyObject* doc = PyObject_GetAttrString(fn, "__doc__");
   // A __doc__ that is not a str, such as None, gives "(no text)", so a function without a doc
   // string is told apart from a missing one.
   std::string text = doc && PyUnicode_Check(doc) ? PyUnicode_AsUTF8(doc) : "(no text)";
   Py_XDECREF(doc);
   Py_DECREF(fn);
   // Clears any error left by a failed __doc__ lookup, so that later Python calls in the same
   // process do not see it.
   PyErr_Clear();
   return text;
}

class StartUp : public ProviderTest {
protected:
   // The datastore listener registers with the local manager connection.
   void SetUp() override {
      ProviderTest::SetUp();
      SharedManager();
      // Each test starts without the provider objects that an earlier test in the same process
      // registered.
      ForgetProviderObjects();
   }
   void TearDown() override {
      ForgetProviderObjects();
      // A test that removed the server module puts it back here, so the tests that follow still
      // find it.
      SetServerModulePresent(true);
   }
};

TEST_F(StartUp, EntryNamesThePluginAndTheProductVersion) {
   unsigned major = 0, minor = 0, patch = 0;
   // The version string must have three unsigned parts; for example "8.0.3" gives 8, 0 and 3. Only
   // the major and minor parts are compared below.
   ASSERT_EQ(std::sscanf(ZELTA_PRODUCT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   ASSERT_TRUE(plugin);
   EXPECT_EQ(plugin->GetName(), "ZeltaJolmerSvc");
   EXPECT_EQ(plugin->GetMajorVersion(), major);
   EXPECT_EQ(plugin->GetMinorVersion(), minor);
   // Start and Stop reach no object.
   plugin->Start();
   EXPECT_TRUE(plugin->Stop(5'000'000));
   // Start and Stop alone must not register any of the provider objects that Init registers.
   for (const std::string& id : kProviderObjectIds) EXPECT_FALSE(Registered(id)) << id;
}

TEST_F(StartUp, RegistersTheSixObjectsAndAddsThePythonFunctions) {
   // With the module present, Init runs every start-up step.
   SetServerModulePresent(true);
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   plugin->Init();
   for (const std::string& id : kProviderObjectIds) {
      Ref<Kelvo::Object> object = Registered(id);
      ASSERT_TRUE(object) << id;
      // Each registered object must be an Ovrel::ManagedObjectImpl, and its own id must match the
      // id it is registered under.
      auto* managed = dynamic_cast<Ovrel::ManagedObjectImpl*>(object.get());
      ASSERT_TRUE(managed) << id;
      EXPECT_EQ(managed->GetId(), id);
   }
   // The documentation strings are compared exactly, so a function that is missing ("") or has no
   // text fails here.
   EXPECT_EQ(ModuleFunctionDoc("AddEventQ"), "Add event to ZELTAJOLMER.");
   EXPECT_EQ(ModuleFunctionDoc("NotifyClusterHealthChange"), "Notify zeltajolmer about cluster's health change.");
   EXPECT_EQ(ModuleFunctionDoc("GetClusterMoId"), "Get cluster MO Id from container Id.");
   // The registration is asked for and the listener is published.
   EXPECT_TRUE(ZeltaJolmer::RegisterHelper::GetInstance()->IsInProgress());
   EXPECT_TRUE(ZeltaJolmer::ZeltaJolmerDsListener::Get());
   // The log file is shared by every test in the process, so only at least one matching line is
   // required.
   EXPECT_GE(CountLines("[ZeltaJolmerSvc] NotificationManager::Init"), 1u);
   EXPECT_GE(CountLines("[ZeltaJolmerSvc] ZeltaJolmerSvc (Version " ZELTA_PRODUCT_VERSION), 1u);
   Ref<ZeltaJolmer::NotificationManager> manager;
   // The lookup must return the very object that Init registered under kId, not a copy and not a
   // different instance.
   ZeltaJolmer::LookupNotificationManager(ZeltaJolmer::NotificationManager::kId, manager);
   EXPECT_EQ(manager.get(), dynamic_cast<ZeltaJolmer::NotificationManager*>(Registered(ZeltaJolmer::NotificationManager::kId).get()));
}

TEST_F(StartUp, WithoutTheServerModuleItStopsAfterTheNotificationManager) {
   SetServerModulePresent(false);
   // Lines are counted before Init because the log builds up across tests; exactly one new failure
   // line is expected.
   const size_t failures = CountLines("[ZeltaJolmerSvc] Failed to load _ZeltaMgmtServer.");
   Ref<Kelvo::Service::Plugin> plugin = CreatePlugin();
   try {
      plugin->Init();
      // Reaching this line means Init returned normally, which counts as a failure.
      FAIL() << "initialised";
   } catch (const Kelvo::NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "Not initialized");
   }
   auto lines = ZeltaTest::LogLinesWith(gLogFile, "[ZeltaJolmerSvc] Failed to load _ZeltaMgmtServer.");
   ASSERT_EQ(lines.size(), failures + 1);
   // The new log line must contain " error ".
   EXPECT_NE(lines.back().find(" error "), std::string::npos) << lines.back();
   // The first four start-up steps each registered their manager before the module check stopped
   // Init.
   for (const char* id : {"zeltajolmer-provider-manager", "zeltajolmer-message-catalog-manager",
                          "zeltajolmer-persistence-manager", "zeltajolmer-notification-manager"})
      EXPECT_TRUE(Registered(id)) << id;
   // Steps run in order: the service instance (fifth) is not there, so the
   // listener and the policy manager did not start either.
   EXPECT_FALSE(Registered("ServiceInstance"));
   EXPECT_FALSE(Registered("zeltajolmer-policy-manager"));
}

// An unknown id throws NotFoundException, whose message is "id: " followed by the id.
TEST_F(NotificationLookup, FailsForAnUnknownIdAndForAnotherClass) {
   Ref<ZeltaJolmer::NotificationManager> manager;
   try {
      ZeltaJolmer::LookupNotificationManager("zeltajolmer-nothing-here", manager);
      FAIL() << "found";
   } catch (const Kelvo::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "id: zeltajolmer-nothing-here");
   }
   // A plain ObjectImpl makes the id known without it being a NotificationManager, so the lookup
   // throws TypeMismatchException instead.
   Kelvo::Service::GetApp()->RegisterObject("zeltajolmer-not-a-manager", Ref<Kelvo::Object>(new Kelvo::ObjectImpl()));
   EXPECT_THROW(ZeltaJolmer::LookupNotificationManager("zeltajolmer-not-a-manager", manager),
                Kelvo::TypeMismatchException);
   // The object is removed so that later tests in the process do not find it.
   Kelvo::Service::GetApp()->UnregisterObject("zeltajolmer-not-a-manager");
   // After both failed lookups the out reference is still empty.
   EXPECT_FALSE(manager);
}

}  // namespace
}  // namespace JolmerTest
