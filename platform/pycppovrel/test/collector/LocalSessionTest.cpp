// The daemon's own manager session on the local connection, against the
// fake manager process (which refuses calls without a session): the login
// on first use, the new login after the manager ended the session, no new
// login once recovery is switched off, and the credentials file's checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Ovrel/DataArray.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/LocalCredentials.h"
#include "PyCppOvrel/SessionStubAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaTest/FakeManager.h"

using Kelvo::Ref;
using PyCppOvrel::SessionStubAdapter;
using PyCppOvrel::SoapConnection;

namespace {

// Tests the daemon's own session on the local manager connection against the fake manager, which
// logs each call with its outcome. SetUp connects, disconnects and clears the log, so each test
// starts without a session and sees the login its first call triggers. ListEndpoints is that call,
// made through a ProxyService stub on the connection's session adapter. Outcomes and LoginUser
// read back the fake's log. The credentials tests need CREDENTIALS_DIRECTORY to point at the
// daemon's credentials file; a file mode of 0600 is accepted, while 0644 or 0640 is refused.
class LocalSessionTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      SoapConnection::SetLocalHttpPort(fake.GetPort());
      connection = SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
      // Disconnecting straight after connecting drops any session, so the first call in each test
      // logs in afresh. ClearCalls then removes the setup calls from the log.
      connection->Disconnect();
      fake.ClearCalls();
   }
   void TearDown() override { connection->Disconnect(); }

   Ref<Zun::ProxyServiceStub> Proxy() {
      return Ref<Zun::ProxyServiceStub>(new Zun::ProxyServiceStub(
         Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ProxyService>(), "ProxyService").get(),
         connection->GetStubAdapter().get(), nullptr));
   }
   void ListEndpoints() {
      Ref<Ovrel::DataArray<Zun::ProxyService::EndpointSpec>> endpoints;
      // The result is discarded; only the calls it causes, and any fault, matter.
      Proxy()->GetEndpointList(endpoints);
   }
   // "Method outcome" of each logged call.
   std::vector<std::string> Outcomes() {
      rapidjson::Document calls = fake.Calls();
      std::vector<std::string> out;
      for (const auto& call : calls.GetArray())
         out.push_back(std::string(call["method"].GetString()) + " " + call["outcome"].GetString());
      return out;
   }
   std::string LoginUser() {
      rapidjson::Document calls = fake.Calls();
      for (const auto& call : calls.GetArray())
         if (std::string(call["method"].GetString()) == "Login") return call["arguments"]["userName"].GetString();
      return "";
   }

   ZeltaTest::FakeManager fake;
   Ref<SoapConnection> connection;
};

TEST_F(LocalSessionTest, FirstCallLogsInAsTheDaemonAndLaterCallsKeepTheSession) {
   ListEndpoints();
   ListEndpoints();
   // First use costs one RetrieveServiceContent and one Login. The second ListEndpoints reuses the
   // session, so only GetEndpointList appears again.
   EXPECT_EQ(Outcomes(), (std::vector<std::string>{"RetrieveServiceContent result", "Login result",
                                                   "GetEndpointList result", "GetEndpointList result"}));
   EXPECT_EQ(LoginUser(), ZeltaTest::FakeManager::kDaemonUser);
   EXPECT_EQ(connection->GetSession()->GetLoginCount(), 1);
   // The log never shows the password.
   EXPECT_EQ(fake.CallLog().find(ZeltaTest::FakeManager::DaemonPassword()), std::string::npos);
}

TEST_F(LocalSessionTest, SessionEndedByTheManagerIsRecoveredOnce) {
   ListEndpoints();
   // The fake ends the sessions it holds and reports one ended.
   EXPECT_EQ(fake.EndSessionsOf(), 1);
   fake.ClearCalls();
   ListEndpoints();
   // Recovery happens in this order: the fault, a GetCurrentSession check, a new login, then the
   // retried call succeeding. The login count moves from 1 to 2.
   EXPECT_EQ(Outcomes(), (std::vector<std::string>{"GetEndpointList fault:NotAuthenticated",
                                                   "RetrieveServiceContent result", "GetCurrentSession result",
                                                   "RetrieveServiceContent result", "Login result",
                                                   "GetEndpointList result"}));
   EXPECT_EQ(connection->GetSession()->GetLoginCount(), 2);
}

TEST_F(LocalSessionTest, RefusalForAnotherReasonKeepsTheSession) {
   ListEndpoints();
   fake.ClearCalls();
   // A caller's session key the manager does not know: the daemon's own
   // session is alive, so the fault is the answer and nobody logs in.
   Ref<Zun::AuthorizationManagerStub> authorization(new Zun::AuthorizationManagerStub(
      Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::AuthorizationManager>(), "AuthorizationManager").get(),
      connection->GetStubAdapter().get(), nullptr));
   Ref<Ovrel::DataArray<Ovrel::MoRef>> entities(new Ovrel::DataArray<Ovrel::MoRef>());
   entities->Append(Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Folder>(), "group-d1").get());
   Ref<Ovrel::Array<std::string>> privileges(new Ovrel::Array<std::string>());
   privileges->Append("System.View");
   Ref<Ovrel::DataArray<Zun::EntityPrivilege>> result;
   EXPECT_THROW(authorization->CheckPrivilegesOnEntities(entities.get(), "stale-key", privileges.get(), result),
                Zun::Fault::NotAuthenticated::Exception);
   // Neither a Login nor a new login count follows the caller's fault.
   EXPECT_EQ(connection->GetSession()->GetLoginCount(), 1);
   EXPECT_EQ(fake.CallsOf("Login"), 0);
}

TEST_F(LocalSessionTest, NoRecoveryOnceSwitchedOff) {
   ListEndpoints();
   // Recovery is switched off through static members, so the setting applies process-wide, not
   // only to this connection.
   SessionStubAdapter::DisableFailureRecovery();
   EXPECT_FALSE(SessionStubAdapter::IsFailureRecoveryEnabled());
   fake.EndSessionsOf();
   fake.ClearCalls();
   EXPECT_THROW(ListEndpoints(), Zun::Fault::NotAuthenticated::Exception);
   // Only the failing call is logged, with no session check and no login after it.
   EXPECT_EQ(Outcomes(), (std::vector<std::string>{"GetEndpointList fault:NotAuthenticated"}));
   EXPECT_EQ(connection->GetSession()->GetLoginCount(), 1);
}

TEST_F(LocalSessionTest, CredentialsOpenToOthersAreRefused) {
   const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
   ASSERT_NE(directory, nullptr);
   std::string file = std::string(directory) + "/" + PyCppOvrel::kLocalCredentialsName;
   // 0644 lets other users read the file, which the reader refuses before any login.
   ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
   try {
      ListEndpoints();
      ADD_FAILURE() << "a readable credentials file was used";
   } catch (const Kelvo::InvalidStateException& e) {
      // The message explains the mode problem and must not contain the password.
      EXPECT_NE(std::string(e.what()).find("other users may read or change it"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(ZeltaTest::FakeManager::DaemonPassword()), std::string::npos);
   }
   ::chmod(file.c_str(), 0600);
   EXPECT_EQ(fake.CallsOf("Login"), 0);
   ListEndpoints();
   EXPECT_EQ(fake.CallsOf("Login"), 1);
}

TEST(LocalCredentials, TheFileHoldsOneUserAndPasswordLine) {
   // mkdtemp edits the string's buffer in place, so pattern then holds the created directory.
   std::string pattern = "/tmp/zelta-cred-test-XXXXXX";
   ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
   ::setenv("CREDENTIALS_DIRECTORY", pattern.c_str(), 1);
   std::string file = pattern + "/" + PyCppOvrel::kLocalCredentialsName;
   PyCppOvrel::LocalCredentials credentials;
   // With no file, the read returns false instead of throwing, meaning there is nothing to log in
   // with.
   EXPECT_FALSE(PyCppOvrel::ReadLocalCredentials(credentials)) << "no file: no login";
   // Each text is written as the whole file. The user runs up to the first colon, and everything
   // after it, colons included, is the password. A trailing CR LF or a missing newline is
   // accepted; an empty user, no colon or a second line is refused.
   struct Case {
      std::string text;
      bool valid;
      std::string user, password;
   } cases[] = {
      {"zeltamgmtd:pw:with:colons\n", true, "zeltamgmtd", "pw:with:colons"},
      {"u:p", true, "u", "p"},
      {"u:p\r\n", true, "u", "p"},
      {":p\n", false, "", ""},
      {"no-colon\n", false, "", ""},
      {"u:p\nsecond:line\n", false, "", ""},
   };
   for (const Case& c : cases) {
      // Removed first so each case starts from a new file. The ofstream temporary closes at the
      // end of its statement, before chmod runs.
      std::remove(file.c_str());
      std::ofstream(file) << c.text;
      ::chmod(file.c_str(), 0600);
      if (c.valid) {
         ASSERT_TRUE(PyCppOvrel::ReadLocalCredentials(credentials)) << c.text;
         EXPECT_EQ(credentials.userName, c.user);
         EXPECT_EQ(credentials.password, c.password);
      } else {
         EXPECT_THROW(PyCppOvrel::ReadLocalCredentials(credentials), Kelvo::InvalidStateException) << c.text;
      }
   }
   ::chmod(file.c_str(), 0640);
   // 0640 gives the group read access, which is refused too.
   EXPECT_THROW(PyCppOvrel::ReadLocalCredentials(credentials), Kelvo::InvalidStateException);
   std::remove(file.c_str());
   ::rmdir(pattern.c_str());
   ::unsetenv("CREDENTIALS_DIRECTORY");
}

}  // namespace
