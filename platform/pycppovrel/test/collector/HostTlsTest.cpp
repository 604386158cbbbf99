// Hosts whose agents speak TLS: the adapter verifies each host's certificate
// against the hosts' CA file (or the system's store) and the URL's host, and
// a host that fails is refused with a fault naming it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "PyCppOvrel/HostManager.h"
#include "HostAgentsTest.h"

using Kelvo::Ref;
using PyCppOvrel::HostManager;
using PyCppOvrel::HostStubAdapter;

namespace {

void RunShell(const std::string& command) {
   std::string quiet = "(" + command + ") >/dev/null 2>&1";
   if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// In dir: a CA ("<ca>.crt/.key") and a host certificate signed by it
// ("<name>.crt/.key") with the given subject alternative names.
void MakeCa(const std::string& dir, const std::string& ca) {
   // -nodes leaves the key unencrypted. The CA constraint and keyCertSign usage make this
   // certificate able to sign the host certificates.
   RunShell("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + ca +
       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout " + ca +
       ".key -out " + ca + ".crt");
}
void MakeHostCertificate(const std::string& dir, const std::string& ca, const std::string& name,
                         const std::string& altNames) {
   // The extension file carries the subjectAltName, so the signed certificate names the given IP
   // or DNS name. -CAcreateserial writes a serial file beside the CA the first time it signs.
   RunShell("cd '" + dir + "' && printf 'subjectAltName=" + altNames + "\\n' > " + name + ".ext && openssl req -newkey "
       "rsa:2048 -nodes -subj /CN=" + name + " -keyout " + name + ".key -out " + name + ".csr && openssl x509 -req -in " +
       name + ".csr -CA " + ca + ".crt -CAkey " + ca + ".key -CAcreateserial -days 2 -extfile " + name +
       ".ext -out " + name + ".crt");
}

// One scenario host entry pointing the fake at the certificate and key named cert in dir.
std::string TlsHost(const std::string& dir, const std::string& id, const std::string& cert) {
   return R"({"id": ")" + id + R"(", "tls": {"cert": ")" + dir + "/" + cert + R"(.crt", "key": ")" + dir + "/" +
          cert + R"(.key"}})";
}

class HostTlsTest : public HostAgentsTest {
protected:
   // sScenario is filled by SetUpTestSuite, which gtest runs before any fixture of the suite is
   // constructed, so the fake starts with the TLS hosts.
   HostTlsTest() : HostAgentsTest(sScenario.c_str()) {}

   static void SetUpTestSuite() {
      // mkdtemp replaces the six X's in place, giving a new directory for each run.
      char pattern[] = "/tmp/host-tls-XXXXXX";
      if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
      sDir = pattern;
      MakeCa(sDir, "hosts-ca");
      MakeCa(sDir, "other-ca");
      MakeHostCertificate(sDir, "hosts-ca", "good", "IP:127.0.0.1");
      MakeHostCertificate(sDir, "hosts-ca", "misnamed", "DNS:other-host.test");
      MakeHostCertificate(sDir, "other-ca", "foreign", "IP:127.0.0.1");
      sScenario = R"({"hosts": [)" + TlsHost(sDir, "host-good", "good") + ", " +
                  TlsHost(sDir, "host-misnamed", "misnamed") + ", " + TlsHost(sDir, "host-foreign", "foreign") +
                  R"(, {"id": "host-plain"}]})";
   }
   static void TearDownTestSuite() { RunShell("rm -rf '" + sDir + "'"); }

   void SetUp() override {
      HostAgentsTest::SetUp();
      // Set after the base SetUp, so every test starts with the hosts' CA trusted.
      HostManager::SetHostCaFile(sDir + "/hosts-ca.crt");
   }
   void TearDown() override {
      // An empty path leaves verification to the system's store, the state the next test's base
      // SetUp expects.
      HostManager::SetHostCaFile("");
      HostAgentsTest::TearDown();
   }

   // A call of the host's file service, as the provider makes it.
   static void QueryFileShares(const std::string& hostId) {
      Ref<HostStubAdapter> adapter = HostManager::GetHostStubAdapter(Host(hostId).get());
      // The id given to MakeMoRef is irrelevant: only its type name is kept, and the reference is
      // rebuilt with the adapter's server identity.
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(
         Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>(), "x")->GetTypeName(),
         "zelta-file-service-system", adapter->GetServerGuid()));
      Zun::Zelta::ZeltaFileServiceSystemStub stub(ref.get(), adapter.get(), nullptr);
      Ref<Zun::Zelta::FileShareQuerySpec> spec(new Zun::Zelta::FileShareQuerySpec());
      Ref<Zun::Zelta::FileShareQueryResult> result;
      stub.QueryFileShares(spec.get(), nullptr, result);
      // A missing result throws std::runtime_error. Refusal does not catch it, so such a test
      // fails outright instead of reporting a refusal.
      if (!result) throw std::runtime_error("no answer from " + hostId);
   }

   // The message of the failure of a file-share query to the host ("" when it succeeds).
   static std::string Refusal(const std::string& hostId) {
      try {
         QueryFileShares(hostId);
      } catch (const Kelvo::Exception& e) {
         return e.what();
      }
      return "";
   }

   static std::string sDir, sScenario;
};

std::string HostTlsTest::sDir, HostTlsTest::sScenario;

TEST_F(HostTlsTest, AHostWithACertificateOfTheHostsCaIsReachedOverTls) {
   Ref<HostStubAdapter> adapter = HostManager::GetHostStubAdapter(Host("host-good").get());
   // rfind at position 0 checks a prefix: the fake gave this host an https endpoint on the
   // loopback address.
   EXPECT_EQ(adapter->GetAgentUrl().rfind("https://127.0.0.1:", 0), 0u) << adapter->GetAgentUrl();
   _fake.ClearCalls();
   EXPECT_EQ(Refusal("host-good"), "");
   // Exactly one query reached the fake after ClearCalls dropped the earlier calls.
   EXPECT_EQ(_fake.CallsOf("ZeltaQueryFileShares"), 1);
   EXPECT_EQ(Refusal("host-plain"), "") << "plain agents keep working";
}

TEST_F(HostTlsTest, AHostWhoseCertificateFailsIsRefusedByName) {
   struct Case {
      const char* host;
      const char* why;
   } cases[] = {{"host-foreign", "signed by another CA"}, {"host-misnamed", "issued for another name"}};
   _fake.ClearCalls();
   for (const Case& c : cases) {
      std::string message = Refusal(c.host);
      EXPECT_NE(message.find(std::string("Host ") + c.host), std::string::npos) << c.why << ": " << message;
      EXPECT_NE(message.find("certificate"), std::string::npos) << c.why << ": " << message;
   }
   // Counted across both refused hosts since ClearCalls.
   EXPECT_EQ(_fake.CallsOf("ZeltaQueryFileShares"), 0) << "no call reaches a refused host";
}

TEST_F(HostTlsTest, WithoutTheHostsCaFileTheSystemStoreDecides) {
   // With no CA file the hosts' CA is not trusted, so even host-good is refused, by name.
   HostManager::SetHostCaFile("");
   std::string message = Refusal("host-good");
   EXPECT_NE(message.find("Host host-good"), std::string::npos) << message;
   // Init drops the cached adapters, so the next lookup must load the CA file again, and the error
   // names the missing file.
   HostManager::SetHostCaFile(sDir + "/missing.crt");
   HostManager::Init();
   message = Refusal("host-good");
   EXPECT_NE(message.find("missing.crt"), std::string::npos) << message;
}

}  // namespace
