// The privileges the debug service's methods need, checked by the
// privilege checker against the fake manager process: a reader may query
// log levels and the browser's status, only the settings privilege changes
// log levels, and only the diagnostics privilege starts or stops the browser.
#include <gtest/gtest.h>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/Session.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "Zelta/Types.h"
#include "Zun/Types.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/ManagerSession.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;

namespace {

// The fake manager that Environment::SetUp builds and TearDown deletes; it is kept here so the
// server's Init can be given its port.
ZeltaTest::FakeManager* gFake = nullptr;

// Two users with their passwords, with privileges keyed by "*": reader holds only System.Read,
// while operator also holds Global.Settings and Global.Diagnostics.
const char* kScenario = R"({
  "users": {"reader": "r", "operator": "o"},
  "privileges": {"reader": {"*": ["System.Read"]},
                 "operator": {"*": ["System.Read", "Global.Settings", "Global.Diagnostics"]}}
})";

class Environment : public ::testing::Environment {
public:
   // The fake manager is built first so that its port is known. The test app, with its Molvant
   // library path, is created before the server is initialised with that port and started.
   void SetUp() override {
      gFake = new ZeltaTest::FakeManager(kScenario);
      ZeltaTest::CreateTestApp("dbgsvc-privilege-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         root.SetString("ZeltaMgmtServer/MolvantLibPath", ZELTA_MOLVANT_LIB);
      });
      ZeltaMgmtServer::GetInstance()->Init("zelta", gFake->GetPort());
      ZeltaMgmtServer::GetInstance()->Start();
   }
   // The server is stopped before the fake manager it was initialised with is deleted.
   void TearDown() override {
      ZeltaMgmtServer::GetInstance()->Stop();
      delete gFake;
   }
};
// Registering the environment during static initialisation makes gtest run SetUp once before any
// test and TearDown after all of them.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// "allowed", or the refused privilege.
std::string Check(const std::string& user, const std::string& key, Ovrel::ManagedObjectType* type,
                  const char* method, const char* id) {
   // A daemon session carrying the user's login data is wrapped as an Ovrel session, and an
   // activation of method on the object id is built from it. A method name the type lacks yields
   // "no method <name>", which matches no expected row.
   Ref<Kelvo::Session> http = Kelvo::Service::GetApp()->GetSessionManager().CreateSession(true, 0);
   http->SetAuthData(new ZeltaTest::LoginData(user));
   Ref<Ovrel::Session> session(new Ovrel::Soap::HttpSession(http));
   Ref<Ovrel::MoRef> target = Ovrel::MakeMoRef(type, id);
   Ovrel::ManagedMethod* managed = type->GetMethod(method);
   if (!managed) return std::string("no method ") + method;
   Ref<Ovrel::Activation> activation(new Ovrel::Activation(session.get(), target.get(), managed, {}, nullptr, nullptr));
   // The activation is made the current one while CheckPrivileges runs, so the checker sees a
   // caller and a called object as a real call would.
   Ovrel::ActivationOnStack current(activation.get(), nullptr);
   try {
      ZeltaMgmtPrivChecker::GetInstance()->CheckPrivileges(key, target.get(), managed, {}, false);
      return "allowed";
   } catch (const Zun::Fault::NoPermission::Exception& e) {
      // The refusal's privilege is read from the fault, giving, e.g., "refused Global.Settings".
      return "refused " + static_cast<Zun::Fault::NoPermission*>(e.GetFault())->privilegeId;
   }
}

TEST(DbgSvcPrivileges, WritesNeedTheirPrivilege) {
   // These are the session keys from manager logins, using the scenario's passwords.
   const std::string reader = ZeltaTest::ManagerLogin("reader", "r"), op = ZeltaTest::ManagerLogin("operator", "o");
   Ovrel::ManagedObjectType* options = Ovrel::GetMoType<Zun::Option::OptionManager>();
   Ovrel::ManagedObjectType* debug = Ovrel::GetMoType<Zelta::ZeltaDebugSystem>();
   struct Row {
      Ovrel::ManagedObjectType* type;
      const char* method;
      const char* id;
      const char* forReader;
   } rows[] = {
      {options, "queryLogLevelOption", "zeltaOptionManager", "allowed"},
      {options, "updateLogLevelOptions", "zeltaOptionManager", "refused Global.Settings"},
      {options, "updateOptions", "zeltaOptionManager", "refused Global.Settings"},
      {debug, "zeltaQueryMobStatus", "zeltaDebugSystem", "allowed"},
      {debug, "zeltaStartMobService", "zeltaDebugSystem", "refused Global.Diagnostics"},
      {debug, "zeltaStopMobService", "zeltaDebugSystem", "refused Global.Diagnostics"},
   };
   // Each row is checked for both users: the reader gets the row's expectation, and the operator,
   // holding all three privileges, is always allowed. The method name is streamed to identify a
   // failing row.
   for (const Row& row : rows) {
      EXPECT_EQ(Check("reader", reader, row.type, row.method, row.id), row.forReader) << row.method;
      EXPECT_EQ(Check("operator", op, row.type, row.method, row.id), "allowed") << row.method;
   }
}

}  // namespace
