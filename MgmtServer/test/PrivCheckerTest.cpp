// The privilege checker against the fake manager run as a process: the
// privileges a call needs (method, parameters, callbacks, the default), the
// entities they are asked on (called object, root folder, host, parameters),
// the manager's answers (grant, refusal, none, partial, down) and the
// validator; the installation's identity from the stand-in client library.
#include <stdlib.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/Session.h"
#include "Ovrel/Activation.h"
#include "Ovrel/DynamicTypes.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/ManagerSession.h"
#include "PyCppOvrel/PyMoManager.h"
#include "PyCppOvrel/SoapConnection.h"
#include "Zun/Types.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/Echo.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;
using ZeltaTest::LogLinesWith;
using Arguments = ZeltaMgmtPrivChecker::Arguments;

namespace {

// Path of the test app's log file, set once by Environment::SetUp; every log assertion reads this
// file through Lines or LogLinesWith.
std::string gLogFile;
// Fake manager owned by Environment: created in SetUp and deleted in TearDown. Tests use it to
// inject failure rules and to count the calls it receives.
ZeltaTest::FakeManager* gFake = nullptr;

// Two users can log in, but only alice holds privileges: System.Read and Sample.Call under "*",
// which the tests find granted on any entity asked, plus Host.Config on host-42 and VM.Use on vm-9
// only. bob is refused everything the manager is asked.
const char* kScenario = R"({
  "users": {"alice": "a", "bob": "b"},
  "privileges": {"alice": {"*": ["System.Read", "Sample.Call"], "host-42": ["Host.Config"], "vm-9": ["VM.Use"]}}
})";

// Runs once around the whole test binary, so every suite shares one server, one fake manager and
// one log file.
class Environment : public ::testing::Environment {
public:
   void SetUp() override {
      gFake = new ZeltaTest::FakeManager(kScenario);
      // The hostMoTypes entry makes objects of type zelta.sample.Echo map to host entities. The
      // tests show an id ending in a number N being checked on host-N.
      gLogFile = ZeltaTest::CreateTestApp("privchecker-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         Ref<Kelvo::Service::ConfigSection> server = root.AddChild("ZeltaMgmtServer");
         server->SetString("MolvantLibPath", ZELTA_MOLVANT_LIB);
         server->AddChild("hostMoTypes")->AddChild("type")->SetText("zelta.sample.Echo");
      });
      // Points the server at the fake's port, so every privilege question the checker sends is
      // answered by the fake.
      ZeltaMgmtServer::GetInstance()->Init("zelta", gFake->GetPort());
      // The host type's library must be loaded before Start reads the host types.
      Ref<ZeltaTest::Echo> echo(new ZeltaTest::Echo("echo-0"));
      ZeltaMgmtServer::GetInstance()->Start();
   }
   void TearDown() override {
      // The server stops before the fake is deleted, so no check can still be talking to a manager
      // that no longer exists.
      ZeltaMgmtServer::GetInstance()->Stop();
      delete gFake;
   }
};
// Registering at static initialisation lets gtest run SetUp before any test and TearDown after all
// of them.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Counts the log lines containing text. The log grows across all tests, so callers assert lower
// bounds or compare against a count taken earlier.
size_t Lines(const std::string& text) { return LogLinesWith(gLogFile, text).size(); }

void SetMolvantPath(const std::string& path) {
   // Changes the client-library path that later Enable calls read; IdentityFromTheClientLibrary
   // uses it to test a valid, a missing and an empty path.
   Kelvo::Service::GetApp()->GetConfigRoot()->SetString("ZeltaMgmtServer/MolvantLibPath", path);
}

// A method description of a type of its own: privilege and parameters.
struct TestMethod {
   // info.params and method both point into this object, so a TestMethod must stay where it was
   // built; a copy or move would leave the method pointing at the old info.
   TestMethod(const char* name, const char* privilege, std::vector<Ovrel::PropertyTypeInfo> params = {})
      : params(std::move(params)) {
      // A default-constructed entry terminates the parameter list. It is appended before data() is
      // taken, so the stored pointer is not invalidated by a later reallocation.
      this->params.push_back(Ovrel::PropertyTypeInfo{});
      info.name = name;
      info.wsdlName = name;
      info.privilege = privilege;
      info.params = this->params.data();
      // The method is built with no owning type, and its description is only the info filled in
      // above.
      method.reset(new Ovrel::ManagedMethod(nullptr, 0, &info, nullptr));
   }
   std::vector<Ovrel::PropertyTypeInfo> params;
   Ovrel::MethodTypeInfo info{};
   std::unique_ptr<Ovrel::ManagedMethod> method;
};

// One parameter type per kind the checker treats differently: a managed reference, a data object
// carrying a reference, and a string, which has no entity.
const Ovrel::OstraTypeInfo kManagedParam{Ovrel::kKindManaged, "zun.ManagedEntity", "ManagedEntity", nullptr};
const Ovrel::OstraTypeInfo kDataParam{Ovrel::kKindData, "zun.EntityPrivilege", "EntityPrivilege", nullptr};
const Ovrel::OstraTypeInfo kStringParam{Ovrel::kKindString, "string", "string", nullptr};

Ovrel::PropertyTypeInfo Param(const Ovrel::OstraTypeInfo& type, const char* name, const char* privilege,
                              uint32_t flags = 0) {
   // Every parameter is marked optional, so a test may leave it null or omit it; kPropArray passed
   // in flags is added to this.
   return Ovrel::PropertyTypeInfo{&type, flags | Ovrel::kPropOptional, name, privilege, nullptr};
}

Ref<Ovrel::MoRef> MoRef(const std::string& type, const std::string& id) { return new Ovrel::MoRef(type, id); }

class PrivCheck : public ::testing::Test {
protected:
   // Logging in once per suite gives one session key per user, which every test reuses.
   static void SetUpTestSuite() {
      aliceKey = ZeltaTest::ManagerLogin("alice", "a");
      bobKey = ZeltaTest::ManagerLogin("bob", "b");
   }
   // Drops failure rules a test left unconsumed, such as a rule without "times" that persists, so
   // they cannot affect the next test.
   void TearDown() override { gFake->ClearFailures(); }

   // The outcome of a check of method on target for the session key, made
   // inside an activation whose session's login data names loginUser ("":
   // none): "allowed", "NoPermission <privilege> on <entity id>",
   // "NotAuthenticated", or the exception's text.
   std::string Check(Ovrel::ManagedMethod* method, Ovrel::MoRef* target, const Arguments& args = {},
                     const std::string& key = aliceKey, const std::string& loginUser = "alice",
                     bool sessionFlag = false) {
      Ref<Kelvo::Session> http = Kelvo::Service::GetApp()->GetSessionManager().CreateSession(true, 0);
      // With an empty loginUser the session carries no login data at all. The rows show that a
      // refused check then turns into NotAuthenticated.
      if (!loginUser.empty()) http->SetAuthData(new ZeltaTest::LoginData(loginUser));
      Ref<Ovrel::Session> session(new Ovrel::Soap::HttpSession(http));
      Ref<Ovrel::Activation> activation(new Ovrel::Activation(session.get(), target, method, args, nullptr, nullptr));
      // Makes the activation the current one for the duration of the check, which is where the
      // checker finds the session's login data.
      Ovrel::ActivationOnStack current(activation.get(), nullptr);
      try {
         ZeltaMgmtPrivChecker::GetInstance()->CheckPrivileges(key, target, method, args, sessionFlag);
         return "allowed";
      } catch (const Zun::Fault::NoPermission::Exception& e) {
         auto* fault = static_cast<Zun::Fault::NoPermission*>(e.GetFault());
         // NotAuthenticated arrives as a NoPermission fault, so the subtype is tested before the
         // privilege and object are formatted.
         if (dynamic_cast<Zun::Fault::NotAuthenticated*>(fault)) return "NotAuthenticated";
         // "?" marks a refusal that names no object.
         return "NoPermission " + fault->privilegeId + " on " + (fault->object ? fault->object->GetId() : "?");
      } catch (const Ovrel::MethodFault::Exception& e) {
         // Other method faults are reported by their type name, e.g. "fault
         // ostra.fault.SystemError".
         return std::string("fault ") + e.GetFault()->_GetType()->GetName();
      } catch (const std::exception& e) {
         return std::string("exception ") + e.what();
      }
   }

   // Session keys filled in by SetUpTestSuite and used as Check's default key.
   static std::string aliceKey, bobKey;
};
std::string PrivCheck::aliceKey, PrivCheck::bobKey;

Ref<Ovrel::MoRef> Vm(const std::string& id) { return MoRef("zun.VirtualMachine", id); }

TEST_F(PrivCheck, MethodPrivilegesAgainstTheManager) {
   // The last method names two privileges separated by a space. Sample.Call is granted to alice
   // and Host.Config is not, so the row expects the Host.Config refusal on group-d1.
   TestMethod call("call", "Sample.Call"), none("plain", nullptr), empty("empty", ""), anon("anon", "System.Anonymous"),
      view("view", "System.View"), hostConfig("configure", "Host.Config"), two("both", "Sample.Call Host.Config");
   // One check per row: the method, its target, the session key, the login user whose data the
   // session carries ("" for none), the session flag and the expected outcome.
   struct Row {
      const char* what;
      Ovrel::ManagedMethod* method;
      Ref<Ovrel::MoRef> target;
      std::string key, loginUser;
      bool sessionFlag;
      std::string expected;
   } rows[] = {
      {"grant", call.method.get(), Vm("vm-1"), aliceKey, "alice", false, "allowed"},
      {"no grant, active session", call.method.get(), Vm("vm-1"), bobKey, "bob", false,
       "NoPermission Sample.Call on group-d1"},
      {"no grant, the key is not the login's", call.method.get(), Vm("vm-1"), bobKey, "alice", false,
       "NotAuthenticated"},
      {"no grant, no login data", call.method.get(), Vm("vm-1"), bobKey, "", false, "NotAuthenticated"},
      {"default System.Read granted", none.method.get(), Vm("vm-1"), aliceKey, "alice", false, "allowed"},
      {"default System.Read refused", empty.method.get(), Vm("vm-1"), bobKey, "bob", false,
       "NoPermission System.Read on group-d1"},
      {"session flag: nothing to check", none.method.get(), Vm("vm-1"), bobKey, "bob", true, "allowed"},
      {"session flag skips the method privilege", call.method.get(), Vm("vm-1"), bobKey, "bob", true, "allowed"},
      {"anonymous", anon.method.get(), Vm("vm-1"), bobKey, "bob", false, "allowed"},
      {"System.View on the root folder", view.method.get(), Vm("vm-1"), bobKey, "bob", false, "allowed"},
      {"host entity: granted on host-42", hostConfig.method.get(), MoRef("zelta.sample.Echo", "echo-42"), aliceKey,
       "alice", false, "allowed"},
      {"host entity: not on host-7", hostConfig.method.get(), MoRef("zelta.sample.Echo", "echo-7"), aliceKey, "alice",
       false, "NoPermission Host.Config on host-7"},
      {"System.View on a host is asked", view.method.get(), MoRef("zelta.sample.Echo", "echo-7"), bobKey, "bob",
       false, "NoPermission System.View on host-7"},
      {"a host type without a number: root folder", hostConfig.method.get(), MoRef("zelta.sample.Echo", "echo"),
       aliceKey, "alice", false, "NoPermission Host.Config on group-d1"},
      {"two ids: the first not granted", two.method.get(), Vm("vm-1"), aliceKey, "alice", false,
       "NoPermission Host.Config on group-d1"},
   };
   // Method privileges on a VM are asked on group-d1, which the rows call the root folder, not on
   // the VM itself. A refusal with a key whose user is not the session's login becomes
   // NotAuthenticated, while bob refused under his own login stays NoPermission.
   for (const Row& row : rows) {
      // Names the failing row in gtest's output.
      SCOPED_TRACE(row.what);
      EXPECT_EQ(Check(row.method, row.target.get(), {}, row.key, row.loginUser, row.sessionFlag), row.expected);
   }
}

TEST_F(PrivCheck, AnonymousAndRootFolderViewAskNothing) {
   TestMethod anon("anon", "System.Anonymous"), view("view", "System.View");
   // Counts recorded by earlier tests are cleared so that the zero below covers only these two
   // checks.
   gFake->ClearCalls();
   EXPECT_EQ(Check(anon.method.get(), Vm("vm-1").get()), "allowed");
   EXPECT_EQ(Check(view.method.get(), Vm("vm-1").get()), "allowed");
   // Neither System.Anonymous nor System.View on the root folder reaches the manager. The rows
   // above also show bob being allowed both.
   EXPECT_EQ(gFake->CallsOf("CheckPrivilegesOnEntities"), 0);
}

TEST_F(PrivCheck, ParameterEntities) {
   // The method privilege is empty, so only the parameters' VM.Use is checked. Arguments are
   // positional: the note first, then the VM.
   TestMethod onVm("useVm", "", {Param(kStringParam, "note", "VM.Use"), Param(kManagedParam, "vm", "VM.Use")});
   TestMethod onVms("useVms", "", {Param(kManagedParam, "vms", "VM.Use", Ovrel::kPropArray)});
   TestMethod onSpec("useSpec", "", {Param(kDataParam, "spec", "VM.Use")});
   using MoRefArray = ZeltaMgmtPrivChecker::MoRefArray;
   // both holds vm-9, which alice may use, and vm-8, which she may not; one holds only vm-9.
   Ref<MoRefArray> both(new MoRefArray()), one(new MoRefArray());
   both->Append(Vm("vm-9").get());
   both->Append(Vm("vm-8").get());
   one->Append(Vm("vm-9").get());
   // spec carries vm-9 as its entity; noEntity carries none, so it cannot be resolved.
   Ref<Zun::EntityPrivilege> spec(new Zun::EntityPrivilege(Vm("vm-9").get(), nullptr, nullptr));
   Ref<Zun::EntityPrivilege> noEntity(new Zun::EntityPrivilege());
   Ref<Ovrel::Any> note(new Ovrel::Primitive<std::string>("x"));
   struct Row {
      const char* what;
      Ovrel::ManagedMethod* method;
      Arguments args;
      std::string expected;
   } rows[] = {
      {"MoRef argument granted", onVm.method.get(), {nullptr, Vm("vm-9")}, "allowed"},
      {"MoRef argument refused", onVm.method.get(), {nullptr, Vm("vm-8")}, "NoPermission VM.Use on vm-8"},
      {"no argument: checked on the called object", onVm.method.get(), {}, "NoPermission VM.Use on group-d1"},
      {"MoRef array", onVms.method.get(), {Ref<Ovrel::Any>(one.get())}, "allowed"},
      {"MoRef array, one refused", onVms.method.get(), {Ref<Ovrel::Any>(both.get())}, "NoPermission VM.Use on vm-8"},
      {"data object's MoRef", onSpec.method.get(), {Ref<Ovrel::Any>(spec.get())}, "allowed"},
      // Unresolvable entities are checked on the called object, not dropped.
      {"data object without MoRef", onSpec.method.get(), {Ref<Ovrel::Any>(noEntity.get())},
       "NoPermission VM.Use on group-d1"},
      {"a string parameter's privilege", onVm.method.get(), {note, Vm("vm-9")}, "NoPermission VM.Use on group-d1"},
   };
   for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // The target is a datastore, but every fallback refusal names group-d1. A parameter whose
      // entity cannot be resolved, whether a string or a data object without a MoRef, is checked
      // where the called object's privileges are checked.
      EXPECT_EQ(Check(row.method, MoRef("zun.Datastore", "ds-1").get(), row.args), row.expected);
   }
   // Each unresolved parameter also logs the parameter and method names, as these two lines show.
   EXPECT_GE(Lines("Cannot resolve auth entity on 'spec' for method 'useSpec'!"), 1u);
   EXPECT_GE(Lines("Cannot resolve auth entity on 'note' for method 'useVm'!"), 1u);
}

TEST_F(PrivCheck, ManagerAnswersThatAreMissingOrShortDeny) {
   TestMethod call("call", "Sample.Call");
   // Each rule is used by exactly one call ("times": 1). They make the manager return no answer,
   // or an answer missing the entity or the privilege; each of these must count as a refusal.
   const char* rules[] = {
      R"({"method": "CheckPrivilegesOnEntities", "mode": "unset", "times": 1})",
      R"({"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "entity", "times": 1})",
      R"({"method": "CheckPrivilegesOnEntities", "mode": "partial", "drop": "privilege", "times": 1})",
   };
   for (const char* rule : rules) {
      SCOPED_TRACE(rule);
      gFake->AddFailure(rule);
      // A rule is added just before the check that consumes it, so each iteration tests one kind
      // of short answer.
      EXPECT_EQ(Check(call.method.get(), Vm("vm-1").get()), "NoPermission Sample.Call on group-d1");
   }
   // Succeeds because all three single-use rules have been consumed.
   EXPECT_EQ(Check(call.method.get(), Vm("vm-1").get()), "allowed");
   // Without "times" the rule stays active until ClearFailures. An unreachable manager yields
   // NotAuthenticated and logs the communication failure.
   gFake->AddFailure(R"({"method": "CheckPrivilegesOnEntities", "mode": "down"})");
   EXPECT_EQ(Check(call.method.get(), Vm("vm-1").get()), "NotAuthenticated");
   gFake->ClearFailures();
   EXPECT_GE(Lines("Failed to communicate with local zun service for permission checks"), 1u);
   // A fault from the manager is passed on to the caller unchanged rather than turned into a
   // refusal.
   gFake->AddFailure(R"({"method": "CheckPrivilegesOnEntities", "mode": "fault", "fault": "SystemError", "times": 1})");
   EXPECT_EQ(Check(call.method.get(), Vm("vm-1").get()), "fault ostra.fault.SystemError");
}

// While it lives, every new descriptor fails with EMFILE; open ones stay usable.
class NoNewDescriptors {
public:
   NoNewDescriptors() {
      // Saves the current limits so the destructor can put them back.
      EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &_normal), 0);
      rlimit none = _normal;
      // Only the soft limit is lowered, to zero. Raising it back up to the unchanged hard limit
      // needs no privilege, so the destructor's setrlimit can succeed.
      none.rlim_cur = 0;
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
   }
   ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &_normal); }

private:
   rlimit _normal{};
};

// A check the daemon could not send (no descriptor for a manager connection)
// is refused for now, never as not authenticated; the next one is asked.
TEST_F(PrivCheck, ACheckNotSentIsRefusedForNowAndTheNextIsAsked) {
#ifdef __SANITIZE_ADDRESS__
   // The check below depends on no descriptor being openable, which the sanitizer's own descriptor
   // use would disturb.
   GTEST_SKIP() << "needs descriptors for the sanitizer's own checks";
#endif
   TestMethod call("call", "Sample.Call");
   // A first successful check proves the setup works before the connection is dropped below.
   ASSERT_EQ(Check(call.method.get(), Vm("vm-1").get()), "allowed");
   // no kept connection to reuse
   PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId)->Disconnect();
   // Receives the outcome text; everything that opens files, including the log reads done by
   // Lines, waits until the limit is restored at the end of the block.
   std::string refusal;
   {
      // Scoped so the destructor restores the limit before the assertions and log reads that
      // follow the block.
      NoNewDescriptors starved;
      Ref<Kelvo::Session> http = Kelvo::Service::GetApp()->GetSessionManager().CreateSession(true, 0);
      http->SetAuthData(new ZeltaTest::LoginData("alice"));
      Ref<Ovrel::Session> session(new Ovrel::Soap::HttpSession(http));
      Ref<Ovrel::Activation> activation(new Ovrel::Activation(session.get(), Vm("vm-1").get(), call.method.get(), {},
                                                              nullptr, nullptr));
      Ovrel::ActivationOnStack current(activation.get(), nullptr);
      try {
         ZeltaMgmtPrivChecker::GetInstance()->CheckPrivileges(aliceKey, Vm("vm-1").get(), call.method.get(), {},
                                                              false);
         refusal = "allowed";
      } catch (const Ovrel::MethodFault::Exception& e) {
         auto* fault = dynamic_cast<Ovrel::RuntimeFault*>(e.GetFault());
         // Records the fault type and, for a RuntimeFault, its message; the expected text shows
         // the refusal is a retryable RuntimeFault, not NotAuthenticated.
         refusal = std::string(e.GetFault()->_GetType()->GetName()) + ": " + (fault ? fault->msg : "");
      } catch (const std::exception& e) {
         refusal = e.what();
      }
   }
   EXPECT_EQ(refusal, "ostra.RuntimeFault: The daemon could not ask the manager to check this call's privileges "
                      "now; try again later");
   EXPECT_GE(Lines("A privilege check was not sent to the manager: "), 1u);
   // With descriptors available again, the next check reaches the manager and is allowed; the
   // earlier failure is not remembered as a refusal.
   EXPECT_EQ(Check(call.method.get(), Vm("vm-1").get()), "allowed");
}

TEST_F(PrivCheck, DynamicPrivilegeCallbacksAndTheValidator) {
   // Both methods declare the privilege "dynamic".
   TestMethod dynamic("dyn", "dynamic"), dynamicWithCallback("dynCb", "dynamic");
   int validated = 0;
   // The validator counts its calls and refuses vm-refused with its own NoPermission. It asserts
   // that the method is "dyn", so it must never be asked about dynCb.
   ZeltaMgmtPrivChecker::GetInstance()->Enable([&](Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, const Arguments&) {
      ++validated;
      if (ref->GetId() == "vm-refused") {
         Ref<Zun::Fault::NoPermission> fault(new Zun::Fault::NoPermission(ref, "Validator.Says", nullptr));
         fault->Throw();
      }
      EXPECT_EQ(method->GetName(), "dyn");
   });
   EXPECT_TRUE(ZeltaMgmtPrivChecker::GetInstance()->HasValidator());
   // bob holds no privilege at the manager, yet these checks are decided by the validator alone:
   // one allowed, one refused with the validator's fault.
   EXPECT_EQ(Check(dynamic.method.get(), Vm("vm-1").get(), {}, bobKey, "bob"), "allowed");
   EXPECT_EQ(Check(dynamic.method.get(), Vm("vm-refused").get(), {}, bobKey, "bob"),
             "NoPermission Validator.Says on vm-refused");
   EXPECT_EQ(validated, 2);

   std::string privilege = "Sample.Call";
   // Captures privilege by reference, so changing privilege before the second check changes what
   // that check asks. Each call asks for one privilege on vm-9.
   auto callback = [&](Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&,
                       std::vector<ZeltaMgmtPrivChecker::PrivilegeCheck>& checks) {
      Ref<ZeltaMgmtPrivChecker::MoRefArray> entities(new ZeltaMgmtPrivChecker::MoRefArray());
      entities->Append(Vm("vm-9").get());
      checks.emplace_back(entities, privilege);
   };
   // Replaced by the registration below for the same method; the FAIL body proves the later
   // callback wins.
   ZeltaMgmtPrivChecker::GetInstance()->RegisterDynPrivFunctor(dynamicWithCallback.method.get(),
                                                                [](auto&&...) { FAIL() << "replaced"; });
   PyCppOvrel::AuthzManager::RegisterDynPrivFunctor(dynamicWithCallback.method.get(), callback);
   EXPECT_EQ(Check(dynamicWithCallback.method.get(), Vm("vm-1").get()), "allowed");
   privilege = "Host.Config";
   // The callback's entity and privilege are what the manager is asked: alice has no Host.Config
   // on vm-9.
   EXPECT_EQ(Check(dynamicWithCallback.method.get(), Vm("vm-1").get()), "NoPermission Host.Config on vm-9");
   // Still 2: a method with a registered callback does not reach the validator.
   EXPECT_EQ(validated, 2);
   // Both registrations log the same line, giving 2.
   EXPECT_EQ(Lines("Registered dynamic privilege callback for method 'dynCb'"), 2u);
}

TEST_F(PrivCheck, DynamicManagedTypesAskTheValidator) {
   using DTM = Ovrel::Reflect::DynamicTypeManager;
   // Builds a dynamic managed type "privtest.Dynamic" with one method "show" that names no
   // privilege, then imports it into the server's type map.
   Ref<DTM::AllTypeInfo> all(new DTM::AllTypeInfo());
   auto* type = new DTM::ManagedTypeInfo();
   type->name = "privtest.Dynamic";
   auto* show = new DTM::MethodTypeInfo();
   show->name = "show";
   type->GetMethodTypeInfo()->Append(show);
   all->GetManagedTypeInfo()->Append(type);
   ZeltaMgmtServer::GetInstance()->ImportDynamicTypes(all.get());
   // The lookup returns the imported type; the test cannot continue without it.
   auto* imported = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock("privtest.Dynamic"));
   ASSERT_NE(imported, nullptr);

   std::vector<std::string> validated;
   // Records every id the validator sees and throws a SecurityError for d-refused.
   ZeltaMgmtPrivChecker::GetInstance()->Enable([&](Ovrel::MoRef* ref, Ovrel::ManagedMethod*, const Arguments&) {
      validated.push_back(ref->GetId());
      if (ref->GetId() != "d-refused") return;
      Ref<Ovrel::Fault::SecurityError> fault(new Ovrel::Fault::SecurityError());
      fault->Throw();
   });
   gFake->ClearCalls();
   // bob is allowed on d-1 by the validator alone, though the manager would refuse him everything.
   EXPECT_EQ(Check(imported->GetMethod("show"), MoRef("privtest.Dynamic", "d-1").get(), {}, bobKey, "bob"), "allowed");
   EXPECT_EQ(Check(imported->GetMethod("show"), MoRef("privtest.Dynamic", "d-refused").get(), {}, bobKey, "bob"),
             "fault ostra.fault.SecurityError");
   // The validator saw both checks, in order.
   EXPECT_EQ(validated, (std::vector<std::string>{"d-1", "d-refused"}));
   // Methods of imported dynamic types never ask the manager.
   EXPECT_EQ(gFake->CallsOf("CheckPrivilegesOnEntities"), 0);
}

TEST(PrivCheckerEnable, IdentityFromTheClientLibrary) {
   Ref<ZeltaMgmtPrivChecker> checker = ZeltaMgmtPrivChecker::GetInstance();
   // GetInstance returns one shared checker.
   EXPECT_EQ(checker.get(), ZeltaMgmtPrivChecker::GetInstance().get());
   // Baseline counts, because the log also holds lines from earlier Enable calls.
   const size_t failedBefore = Lines("Failed to get domain name and machine id!");
   const size_t emptyBefore = Lines("Enabled ZELTA management privilege checker. domainName: '', machineId: ''");
   ::setenv("MOLVANT_DOMAIN_NAME", "dom", 1);
   ::setenv("MOLVANT_MACHINE_ID", "M1", 1);
   SetMolvantPath(ZELTA_MOLVANT_LIB);
   // Enable reads the domain name and machine id through the library at the configured path, which
   // takes them from the two environment variables set above.
   checker->Enable([](auto&&...) {});
   // The domain is logged in upper case ("dom" becomes "DOM"), with the machine id as given.
   EXPECT_EQ(Lines("Enabled ZELTA management privilege checker. domainName: 'DOM', machineId: 'M1'"), 1u);
   struct Row {
      const char* user;
      bool privileged;
   } rows[] = {
      {"DOM\\qrdd-M1", true},  {"DOM\\qrdd-extension-M1", true}, {"dom\\qrdd-M1", false},
      {"DOM\\qrdd-ext-M1", false}, {"DOM\\qrdd-M1x", false},     {"DOM\\qrdd-m1", false},
      {"DOM/qrdd-M1", false},  {"qrdd-M1", false},                {"", false},
   };
   for (const Row& row : rows) EXPECT_EQ(checker->IsPrivilegedUser(row.user), row.privileged) << row.user;

   // Without a machine id the library fails: nobody is privileged.
   ::unsetenv("MOLVANT_MACHINE_ID");
   // Without a machine id the identity cannot be read; a failure line is logged and no user is
   // privileged, including the name with an empty id.
   checker->Enable([](auto&&...) {});
   EXPECT_EQ(Lines("Failed to get domain name and machine id!"), failedBefore + 1);
   EXPECT_FALSE(checker->IsPrivilegedUser("DOM\\qrdd-M1"));
   EXPECT_FALSE(checker->IsPrivilegedUser("DOM\\qrdd-"));

   const std::string missing = ::testing::TempDir() + "/no-such-molvant.so";
   SetMolvantPath(missing);
   ::setenv("MOLVANT_MACHINE_ID", "M1", 1);
   // A library that cannot be loaded logs its path and then fails the identity just as above.
   checker->Enable([](auto&&...) {});
   EXPECT_EQ(Lines("Failed to load symbols from '" + missing + "'"), 1u);
   EXPECT_EQ(Lines("Failed to get domain name and machine id!"), failedBefore + 2);
   EXPECT_FALSE(checker->IsPrivilegedUser("DOM\\qrdd-M1"));

   // An empty path loads nothing and logs no failure.
   SetMolvantPath("");
   // An empty path logs neither failure, and the identity stays empty.
   checker->Enable([](auto&&...) {});
   EXPECT_EQ(Lines("Failed to get domain name and machine id!"), failedBefore + 2);
   // Two of the Enable calls since the baseline logged an empty identity.
   EXPECT_EQ(Lines("Enabled ZELTA management privilege checker. domainName: '', machineId: ''"), emptyBefore + 2);
   EXPECT_FALSE(checker->IsPrivilegedUser("DOM\\qrdd-M1"));
}

}  // namespace
