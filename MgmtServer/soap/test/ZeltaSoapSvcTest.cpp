// The SOAP plug-in in one process with the server and the fake manager:
// what each configuration listens on and registers, SOAP calls over the SDK
// endpoint and the TLS tunnel, SSL resets and the start-up failures.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ZeltaTest/FakeManager.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Ssl.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/VersionMap.h"
#include "ZeltaSoapSerializer.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/ReservedPort.h"
#include "Drav/Types.h"
#include "Pelun/Types.h"
#include "Zelta/Types.h"
#include "Zun/Types.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaSoapSvc.h"
#include "HttpTestSupport.h"

// The plug-in's entry point: it ignores nothing the tests rely on except the out reference, which
// NewPlugin reads to get a fresh plug-in object on each call.
extern "C" void ZeltaSoapSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

using Kelvo::Ref;
using ZeltaTest::LogLinesWith;

namespace {

// Path of the test app's log, returned by CreateTestApp; Lines counts matching lines in it, so
// checks compare counts before and after an action.
std::string gLogFile;
// Temporary directory holding the certificates, the served server.crt/server.key copies and every
// socket path the tests create.
std::string gDir;
// Fake manager the server registers endpoints with; tests reset its endpoints and recorded calls
// before each scenario that inspects them.
ZeltaTest::FakeManager* gFake = nullptr;

// name.crt and name.key in gDir, subject CN=name.
void MakeCertificate(const std::string& name) { KelvoHttpTest::MakeCertificate(gDir, name, name); }

// Copies name.crt and name.key over server.crt and server.key, the files the server configuration
// names, so a later ResetSslContext rebuilds from the newly installed pair.
void Install(const std::string& name) {
   for (const char* ext : {".crt", ".key"}) {
      std::ifstream in(gDir + "/" + name + ext, std::ios::binary);
      // Truncating matters because the two certificates need not be the same length, and a longer
      // old file would leave trailing bytes.
      std::ofstream out(gDir + "/server" + ext, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
   }
}

// Registered as "svc-1", the id ServiceStub targets; the empty-text fault lets tests check that a
// SOAP fault comes back to the stub as the typed InvalidArgument exception.
class EchoService : public Zelta::Service, public Ovrel::ManagedObjectImpl {
public:
   explicit EchoService(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::string Echo(const std::string& text) override {
      if (text.empty()) Ovrel::Fault::ThrowInvalidArgument("text");
      return text;
   }
   std::string WhoAmI() override { return std::string(); }
   std::string CheckAccess(Ovrel::MoRef*, Ovrel::MoRef*) override { return std::string(); }
   std::string SetLabel(const std::string& label) override { return label; }
};

// One small object per served namespace other than the product's, each with an anonymous method.
class ZunServiceInstance : public Zun::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   ZunServiceInstance() : Ovrel::ManagedObjectImpl("zun-si") {}
   void RetrieveServiceContent(Ref<Zun::ServiceContent>& result) override {
      result = new Zun::ServiceContent();
      // The SOAP answer for this call must contain ">group-d1</rootFolder>", which the namespace
      // test looks for.
      result->rootFolder = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Folder>(), "group-d1");
   }
};

class PelunServiceInstance : public Pelun::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   PelunServiceInstance() : Ovrel::ManagedObjectImpl("pelun-si") {}
   void QueryPolicyManager(Ref<Ovrel::MoRef>&) override {}
   // The only query that fills its result; the namespace test expects "pelun-sessions" in the
   // returned value, while the other queries leave theirs unset.
   void QuerySessionManager(Ref<Ovrel::MoRef>& r) override { r = new Ovrel::MoRef("pelun.SessionManager", "pelun-sessions"); }
   void QueryNotificationManager(Ref<Ovrel::MoRef>&) override {}
   void QueryReplicationManager(Ref<Ovrel::MoRef>&) override {}
   void QueryMessageCatalogManager(Ref<Ovrel::MoRef>&) override {}
   void QueryPersistenceManager(Ref<Ovrel::MoRef>&) override {}
   void QueryProviderManager(Ref<Ovrel::MoRef>&) override {}
};

class DravServiceInstance : public Drav::ServiceInstance, public Ovrel::ManagedObjectImpl {
public:
   DravServiceInstance() : Ovrel::ManagedObjectImpl("drav-si") {}
   // Delegates so both method names return the same content.
   void GetContent(Ref<Drav::ServiceInstanceContent>& r) override { RetrieveContent(r); }
   void RetrieveContent(Ref<Drav::ServiceInstanceContent>& r) override {
      r = new Drav::ServiceInstanceContent();
      r->aboutInfo = new Drav::AboutInfo("lifecycle", "Storage lifecycle", "vendor", "7.0.2.0", "uuid-1");
      r->sessionManager = new Ovrel::MoRef("drav.auth.SessionManager", "drav-sessions");
      r->vStorageObjectManager = new Ovrel::MoRef("drav.vso.VStorageObjectManager", "vsom");
      r->storageLifecycleManager = new Ovrel::MoRef("drav.StorageLifecycleManager", "lifecycle");
   }
};

class PluginEnvironment : public ::testing::Environment {
public:
   // Order matters: the certificates and server.crt/server.key must exist before the app
   // configuration points at them, and the server must be started before objects are registered on
   // it.
   void SetUp() override {
      gDir = KelvoHttpTest::MakeTempDir();
      MakeCertificate("a");
      MakeCertificate("b");
      Install("a");
      // The fake must exist before Init, which is given its port.
      gFake = new ZeltaTest::FakeManager();
      gLogFile = ZeltaTest::CreateTestApp("soapsvc-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         root.SetString("ZeltaMgmtServer/ssl/certificate", gDir + "/server.crt");
         root.SetString("ZeltaMgmtServer/ssl/privateKey", gDir + "/server.key");
         // The tests make their own plug-ins; the framework makes none.
         root.SetBool("plugins/ZeltaSoapSvc/enabled", false);
      });
      Kelvo::Ssl::SetVerifySSLCertificates(1);  // the tunnel's certificate is self-signed
      Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
      server->Init("zelta", gFake->GetPort());
      server->Start();
      server->RegisterObject(Ref<Ovrel::ManagedObject>(new EchoService("svc-1")));
      server->RegisterObject(Ref<Ovrel::ManagedObject>(new ZunServiceInstance()));
      server->RegisterObject(Ref<Ovrel::ManagedObject>(new PelunServiceInstance()));
      server->RegisterObject(Ref<Ovrel::ManagedObject>(new DravServiceInstance()));
   }
   // Stops the server before deleting the fake it talks to, then removes every file the tests left
   // in gDir.
   void TearDown() override {
      ZeltaMgmtServer::GetInstance()->Stop();
      delete gFake;
      KelvoHttpTest::RemoveDir(gDir);
   }
};
// Adding the environment at static initialisation makes gtest run SetUp before the first test and
// TearDown after the last; gtest owns the object.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// The log keeps growing across tests, so callers either expect a count that no earlier test can
// produce or compare against a count taken first.
size_t Lines(const std::string& text) { return LogLinesWith(gLogFile, text).size(); }

// Replaces the plug-in's configuration with the given child elements.
void Configure(const std::string& children) {
   // The whole plugins/ZeltaSoapSvc section is replaced, so nothing from an earlier Configure call
   // survives; enabled stays false so the framework itself never starts a plug-in.
   Ref<Kelvo::Service::ConfigSection> section =
      Kelvo::Service::ParseXmlConfig("<ZeltaSoapSvc>" + children + "<enabled>false</enabled></ZeltaSoapSvc>");
   Kelvo::Service::GetApp()->GetConfigRoot()->SetSection("plugins/ZeltaSoapSvc", *section);
}

// Each call returns a new plug-in instance that still needs Init and Start.
Ref<Kelvo::Service::Plugin> NewPlugin() {
   Ref<Kelvo::Service::Plugin> plugin;
   ZeltaSoapSvcPluginEntry(nullptr, nullptr, plugin);
   return plugin;
}

// The text of the framework failure that ends a start.
std::string StartFailure(Kelvo::Service::Plugin& plugin) {
   // Only Kelvo::SystemException is turned into text; any other exception propagates to the test,
   // and a start that succeeds yields "started".
   try {
      plugin.Start();
   } catch (const Kelvo::SystemException& e) {
      return e.what();
   }
   return "started";
}

// True only when something is listening on the loopback port; a refused connect gives false.
bool Accepts(int port) {
   int fd = ::socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(static_cast<uint16_t>(port));
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   ::close(fd);
   return connected;
}

bool Exists(const std::string& path) {
   struct stat st {};
   // lstat reports a socket file or symlink itself rather than what it points to, so a leftover
   // socket counts as existing.
   return ::lstat(path.c_str(), &st) == 0;
}

// Polls every 20 ms until the predicate holds; with the default 10000 ms it gives up after roughly
// 500 polls and returns false.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 10000) {
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}

// A stub of the product's service object over the endpoint at a Unix socket.
Ref<Zelta::Service> ServiceStub(const std::string& pipe, const Ref<Kelvo::Ssl::SSLContext>& ssl,
                                const std::string& path = "/zelta/sdk") {
   // A null ssl gives a plain connection over the Unix socket; a context makes the agent speak TLS
   // on it.
   Ref<Kelvo::Http::UserAgent> agent =
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateUnixConnectionSpec(pipe, ssl), nullptr);
   // All stub calls go out in this one version of the product's namespace.
   Ovrel::Version* version = Ovrel::VersionMap::Get().Find("zelta.version.version1");
   Ref<Ovrel::Soap::SoapStubAdapter> adapter = Ovrel::Soap::CreateSoapStubAdapter(agent, path, version);
   auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock("zelta.Service"));
   Ref<Ovrel::Stub> stub;
   // The reference names "svc-1", the id EchoService was registered under, so calls reach that
   // object.
   type->CreateStub(Ovrel::MakeMoRef(type, "svc-1").get(), adapter.get(), nullptr, stub);
   return Kelvo::DynamicCast<Zelta::Service>(stub);
}

// Created with no key store, so it can only act as a TLS client.
Ref<Kelvo::Ssl::SSLContext> ClientContext() {
   Ref<Kelvo::Ssl::SSLContext> context;
   Kelvo::Ssl::CreateSSLContext(nullptr, false, context);
   return context;
}

// The common name of the certificate a new TLS connection to pipe presents.
std::string PeerName(const std::string& pipe) {
   // Each call opens a new connection, so it shows the certificate the listener uses now, not one
   // fixed by an earlier connection.
   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   std::snprintf(address.sun_path, sizeof address.sun_path, "%s", pipe.c_str());
   if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "(no connection)";
   }
   // The context sets no verification, so the self-signed test certificates complete the
   // handshake.
   SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
   SSL* ssl = SSL_new(ctx);
   SSL_set_fd(ssl, fd);
   // Distinct sentinel strings let a failed connect and a failed handshake show up differently in
   // test output.
   std::string name = "(no handshake)";
   if (SSL_connect(ssl) == 1) {
      // get1 hands back an owned reference, released by X509_free below.
      X509* peer = SSL_get1_peer_certificate(ssl);
      char text[256] = "";
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, text, sizeof text);
      name = text;
      X509_free(peer);
      SSL_shutdown(ssl);
   }
   SSL_free(ssl);
   SSL_CTX_free(ctx);
   ::close(fd);
   return name;
}

// Expected shape of one registered endpoint: port is checked only when pipeName is empty.
struct ExpectedSpec {
   std::string type, path, mode, pipeName;
   int port;
};

TEST(ZeltaSoapSvc, ConfigurationDecidesListenersAndRegisteredSpecs) {
   const std::string sdkPipe = gDir + "/sdk.sock", tunnelPipe = gDir + "/tunnel.sock";
   // Reserved ports are free, so a case can check that the plug-in does or does not listen on
   // them.
   ZeltaTest::ReservedPort reservedA, reservedB;
   int portA = reservedA.Port(), portB = reservedB.Port();
   struct Case {
      const char* name;
      std::string config;
      std::vector<ExpectedSpec> specs;  // tunnel first
      std::vector<std::string> pipes;   // listening while started
      int refusedPort;                  // never listened on (0: none)
   };
   std::string a = std::to_string(portA), b = std::to_string(portB);
   Case cases[] = {
      {"pipe wins over port", "<sdkPipeName>" + sdkPipe + "</sdkPipeName><sdkPort>" + a + "</sdkPort>",
       {{"ProxyServiceNamedPipeServiceSpec", "/zelta/sdk", "httpsWithRedirect", sdkPipe, 0}}, {sdkPipe}, portA},
      {"tunnel alone on a port", "<sdkTunnelPort>" + b + "</sdkTunnelPort>",
       {{"ProxyServiceLocalTunnelSpec", "/zelta/sdkTunnel", "httpOnly", "", portB}}, {}, 0},
      {"both, tunnel pipe wins", "<sdkTunnelPipeName>" + tunnelPipe + "</sdkTunnelPipeName><sdkTunnelPort>" + a +
       "</sdkTunnelPort><sdkPort>" + b + "</sdkPort><sdkPath>/api/sdk</sdkPath><sdkTunnelPath>/api/tunnel</sdkTunnelPath>",
       {{"ProxyServiceNamedPipeTunnelSpec", "/api/tunnel", "httpOnly", tunnelPipe, 0},
        {"ProxyServiceLocalServiceSpec", "/api/sdk", "httpsWithRedirect", "", portB}},
       {tunnelPipe}, portA},
      {"empty SDK path", "<sdkPipeName>" + sdkPipe + "</sdkPipeName><sdkPath></sdkPath>",
       {{"ProxyServiceNamedPipeServiceSpec", "", "httpsWithRedirect", sdkPipe, 0}}, {sdkPipe}, 0},
      {"ports of 0 and below are unset", "<sdkPort>0</sdkPort><sdkTunnelPort>-1</sdkTunnelPort><sdkPipeName></sdkPipeName>",
       {}, {}, 0},
   };
   // Each case starts from an empty endpoint list and call log at the fake, so counts refer to
   // this case only.
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      gFake->SetEndpoints("[]");
      gFake->ClearCalls();
      Configure(c.config);
      Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
      plugin->Init();
      plugin->Start();
      rapidjson::Document endpoints = gFake->Endpoints();
      // An assert here ends the test, since indexing the specs below would run past the registered
      // endpoints.
      ASSERT_EQ(endpoints.Size(), c.specs.size());
      for (size_t i = 0; i < c.specs.size(); ++i) {
         const ExpectedSpec& e = c.specs[i];
         const auto& got = endpoints[static_cast<rapidjson::SizeType>(i)];
         EXPECT_EQ(got["_type"].GetString(), e.type);
         EXPECT_EQ(got["serverNamespace"].GetString(), e.path);
         EXPECT_EQ(got["accessMode"].GetString(), e.mode);
         if (e.pipeName.empty()) {
            EXPECT_EQ(got["port"].GetInt(), e.port);
            // A port endpoint must also really accept connections while the plug-in runs.
            EXPECT_TRUE(Accepts(e.port));
         } else {
            EXPECT_EQ(got["pipeName"].GetString(), e.pipeName);
         }
      }
      if (c.specs.empty()) {
         // With nothing configured, the plug-in makes no call to the manager at all.
         EXPECT_TRUE(gFake->CallNames().empty());
      }
      for (const std::string& pipe : c.pipes) EXPECT_TRUE(Exists(pipe)) << pipe;
      if (c.refusedPort) {
         // E.g. in "pipe wins over port", portA was configured as sdkPort but must not be listened
         // on.
         EXPECT_FALSE(Accepts(c.refusedPort));
      }
      EXPECT_TRUE(plugin->Stop(5'000'000));
      // Stopping removes the socket files of the pipe listeners.
      for (const std::string& pipe : c.pipes) EXPECT_FALSE(Exists(pipe)) << pipe;
      for (const ExpectedSpec& e : c.specs) {
         if (e.pipeName.empty()) {
            // The framework closes the listening descriptor on its I/O thread.
            EXPECT_TRUE(WaitFor([&] { return !Accepts(e.port); })) << e.port;
         }
      }
      // Registrations stay at the proxy when the plug-in stops.
      EXPECT_EQ(gFake->Endpoints().Size(), c.specs.size());
   }
}

// Uses both pipes at once: the SDK pipe in plain HTTP and the tunnel pipe in TLS.
TEST(ZeltaSoapSvc, SoapCallsOverTheSdkEndpointAndTheTlsTunnel) {
   const std::string sdkPipe = gDir + "/sdk-call.sock", tunnelPipe = gDir + "/tunnel-call.sock";
   Configure("<sdkPipeName>" + sdkPipe + "</sdkPipeName><sdkTunnelPipeName>" + tunnelPipe + "</sdkTunnelPipeName>");
   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   plugin->Init();
   plugin->Start();

   Ref<Zelta::Service> sdk = ServiceStub(sdkPipe, nullptr);
   EXPECT_EQ(sdk->Echo("over the SDK endpoint"), "over the SDK endpoint");
   // The empty-text fault from EchoService crosses the wire as the typed exception.
   EXPECT_THROW(sdk->Echo(""), Ovrel::Fault::InvalidArgument::Exception);
   Ref<Zelta::Service> tunnel = ServiceStub(tunnelPipe, ClientContext());
   EXPECT_EQ(tunnel->Echo("through the tunnel"), "through the tunnel");
   EXPECT_THROW(tunnel->Echo(""), Ovrel::Fault::InvalidArgument::Exception);

   // The tunnel answers with every default header, the SDK endpoint without HSTS.
   Kelvo::Http::ClientRequest request;
   request.method = "POST";
   request.target = "/zelta/sdk";
   request.headers = {{"Content-Type", "text/xml"}};
   request.body = "<not-soap/>";
   // Only a sink for header values; the checks test whether each header is present.
   std::string hsts;
   // A body that is not SOAP still gets a response carrying the default headers checked below.
   Kelvo::Http::ClientResponse plain =
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateUnixConnectionSpec(sdkPipe, nullptr), nullptr)->Send(request);
   EXPECT_TRUE(plain.GetHeader("X-Content-Type-Options", hsts));
   EXPECT_FALSE(plain.GetHeader("Strict-Transport-Security", hsts));
   Kelvo::Http::ClientResponse secure =
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateUnixConnectionSpec(tunnelPipe, ClientContext()), nullptr)
         ->Send(request);
   EXPECT_TRUE(secure.GetHeader("Strict-Transport-Security", hsts));

   // The tunnel speaks TLS only.
   EXPECT_THROW(ServiceStub(tunnelPipe, nullptr)->Echo("plain"), Kelvo::Exception);
   EXPECT_TRUE(plugin->Stop(5'000'000));
   // After Stop the SDK socket is gone, so the stub's next call fails.
   EXPECT_THROW(sdk->Echo("after stop"), Kelvo::Exception);
}

// The SOAP answer to the call method(_this, args) in the namespace ns, version id, on the SDK endpoint at pipe.
Kelvo::Http::ClientResponse CallInNamespace(const std::string& pipe, const std::string& ns, const std::string& id,
                                            const std::string& method = "RetrieveServiceContent",
                                            const std::string& thisType = "ServiceInstance",
                                            const std::string& thisId = "no-such-object", const std::string& args = "") {
   // Builds the SOAP envelope by string concatenation, so args must already be valid XML; the
   // SOAPAction "urn:ns/id" picks the version, e.g. ns "zun" and id "1.0" give "urn:zun/1.0".
   Kelvo::Http::ClientRequest request;
   request.method = "POST";
   request.target = "/zelta/sdk";
   request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:" + ns + "/" + id + "\""}};
   request.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                  "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                  "<" + method + " xmlns=\"urn:" + ns + "\"><_this type=\"" + thisType + "\">" + thisId + "</_this>" +
                  args + "</" + method + "></soapenv:Body></soapenv:Envelope>";
   return Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateUnixConnectionSpec(pipe, nullptr), nullptr)->Send(request);
}

// A version of ns served only to internal clients, or "" when it has none.
std::string InternalOnlyVersion(const std::string& ns) {
   // The difference between all enabled versions and the released ones; the first such version
   // found is returned by its wire id.
   std::vector<Ovrel::Version*> all = Ovrel::VersionMap::Get().GetAllEnabledVersions(ns, true);
   std::vector<Ovrel::Version*> released = Ovrel::VersionMap::Get().GetAllEnabledVersions(ns, false);
   for (Ovrel::Version* v : all)
      if (std::find(released.begin(), released.end(), v) == released.end()) return v->GetWireId();
   return "";
}

TEST(ZeltaSoapSvc, TheSdkEndpointServesItsNamespacesOnly) {
   const std::string sdkPipe = gDir + "/sdk-namespaces.sock";
   Configure("<sdkPipeName>" + sdkPipe + "</sdkPipeName>");
   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   plugin->Init();
   plugin->Start();
   // Substrings of the two refusal messages: one for a namespace, one for a version.
   const std::string refusedNamespace = "is not enabled", refusedVersion = "is not served";
   // The manager's API (release versions), the product's, storage awareness and storage lifecycle (internal too):
   // a real method of an object registered in each, called in the namespace's newest release version.
   struct Served {
      const char* ns;
      bool internal;
      const char *method, *thisType, *thisId, *args;
      const char* answer;  // part of the answer's value
   } served[] = {
      {"zun", false, "RetrieveServiceContent", "ServiceInstance", "zun-si", "", ">group-d1</rootFolder>"},
      {"zelta", true, "Echo", "ZeltaService", "svc-1", "<text>said in zelta</text>", ">said in zelta</returnval>"},
      {"pelun", true, "QueryPelunSessionManager", "PelunServiceInstance", "pelun-si", "", ">pelun-sessions</returnval>"},
      {"drav", true, "RetrieveContent", "DravServiceInstance", "drav-si", "", ">7.0.2.0</apiVersion>"},
   };
   for (const Served& c : served) {
      SCOPED_TRACE(c.ns);
      std::vector<Ovrel::Version*> released = Ovrel::VersionMap::Get().GetAllEnabledVersions(c.ns, false);
      // Each served namespace needs at least one released version, or the newest below cannot be
      // chosen.
      ASSERT_FALSE(released.empty());
      Kelvo::Http::ClientResponse answer =
         CallInNamespace(sdkPipe, c.ns, Ovrel::VersionMap::Get().GetNewest(released)->GetWireId(), c.method,
                         c.thisType, c.thisId, c.args);
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_NE(answer.body.find(c.answer), std::string::npos) << answer.body;
      std::string internalOnly = InternalOnlyVersion(c.ns);
      // Namespaces without an internal-only version have nothing more to check.
      if (internalOnly.empty()) continue;
      // Default arguments target "no-such-object": only whether the version is refused is checked.
      answer = CallInNamespace(sdkPipe, c.ns, internalOnly);
      // Namespaces marked internal accept their internal-only version on this endpoint; the
      // manager's API, "zun", must refuse it.
      if (c.internal) EXPECT_EQ(answer.body.find(refusedVersion), std::string::npos) << answer.body;
      else EXPECT_NE(answer.body.find(refusedVersion), std::string::npos) << answer.body;
   }
   // Storage policy, storage monitoring and data protection are not served here.
   for (const char* ns : {"qor", "fendro", "kesh"}) {
      SCOPED_TRACE(ns);
      // Any version will do, since the namespace itself is refused, with status 500 and a message
      // naming it.
      Kelvo::Http::ClientResponse answer = CallInNamespace(sdkPipe, ns, "1.0");
      EXPECT_EQ(answer.status, 500);
      EXPECT_NE(answer.body.find("Namespace '" + std::string(ns) + "' " + refusedNamespace), std::string::npos)
         << answer.body;
   }
   EXPECT_TRUE(plugin->Stop(5'000'000));
}

// Exposes the protected reset handler so the test can call it with a reader of its choosing.
class ProbeSoapSvc : public ZeltaSoapSvc {
public:
   using ZeltaSoapSvc::OnSslReset;
};

TEST(ZeltaSoapSvc, AnSslResetReachesNewTlsConnectionsOnly) {
   const std::string tunnelPipe = gDir + "/tunnel-reset.sock";
   Configure("<sdkTunnelPipeName>" + tunnelPipe + "</sdkTunnelPipeName>");
   Ref<ProbeSoapSvc> plugin(new ProbeSoapSvc());
   plugin->Init();
   plugin->Start();
   // The environment installed "a", so the tunnel starts with that certificate.
   EXPECT_EQ(PeerName(tunnelPipe), "a");

   // Messages that are not an SSL context, or that reach another reader, change nothing.
   Kelvo::Service::GetApp()->GetPublisher("/server/sslReset")->Publish(Ref<Kelvo::Object>(new Kelvo::ObjectImpl()), 0);
   // Only the files change here; the server has not rebuilt, so connections still see "a".
   Install("b");
   Ref<Kelvo::Ssl::SSLContext> contextB;
   {
      Ref<Kelvo::Crypto::PrivateKey> key;
      Ref<Kelvo::Crypto::Certificate> certificate;
      Ref<Kelvo::Crypto::KeyStore> keyStore;
      Kelvo::Crypto::CreatePrivateKey(gDir + "/b.key", "", key);
      Kelvo::Crypto::CreateCertificate(gDir + "/b.crt", "", certificate);
      Kelvo::Crypto::CreateKeyStore(key, certificate, {}, keyStore);
      Kelvo::Ssl::CreateSSLContext(keyStore, true, contextB);
   }
   // A second subscriber on the same channel; a context delivered through this reader must not be
   // applied by the plug-in.
   Ref<Kelvo::Service::ChannelReader> other =
      Kelvo::Service::GetApp()->Subscribe("/server/sslReset", [](Kelvo::Service::ChannelReader*, Kelvo::Object*) {},
                                          nullptr);
   plugin->OnSslReset(other.get(), contextB.get());
   // Gives any wrongly applied reset time to show before the checks.
   std::this_thread::sleep_for(std::chrono::milliseconds(200));
   EXPECT_EQ(PeerName(tunnelPipe), "a");
   EXPECT_EQ(Lines("Updated SSL context for secure soap adapter."), 0u);

   // The server's rebuild from the new files is published and followed.
   Ref<Zelta::Service> kept = ServiceStub(tunnelPipe, ClientContext());
   EXPECT_EQ(kept->Echo("before"), "before");
   ZeltaMgmtServer::GetInstance()->ResetSslContext();
   // Waits for the log line the plug-in writes after applying the published context; counting
   // exactly one also shows the earlier messages logged nothing.
   ASSERT_TRUE(WaitFor([] { return Lines("[ZeltaSoapSvc] Updated SSL context for secure soap adapter.") == 1; }));
   // New connections now present "b", the files installed before the reset.
   EXPECT_EQ(PeerName(tunnelPipe), "b");
   EXPECT_EQ(kept->Echo("after"), "after");
   other->Close();

   EXPECT_TRUE(plugin->Stop(5'000'000));
   // Puts "a" back for later tests; the reset after Stop must not reach the stopped plug-in, so
   // the count stays at one.
   Install("a");
   ZeltaMgmtServer::GetInstance()->ResetSslContext();
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   EXPECT_EQ(Lines("Updated SSL context for secure soap adapter."), 1u);
}

TEST(ZeltaSoapSvc, InitReadsItsSectionAndTheSerializerSwitch) {
   // the log holds the lines of the tests before this one: count what it adds
   const char* const disabledLine = "[ZeltaSoapSvc] Customized soap serializer: DISABLED";
   const char* const enabledLine = "[ZeltaSoapSvc] Customized soap serializer: ENABLED";
   const char* const initializedLine = "ZeltaSoapSvc (Version 8.0.1: ";
   const char* const noConfigLine = "[ZeltaSoapSvc] Failed to get config view!";
   const size_t disabled = Lines(disabledLine), enabled = Lines(enabledLine), initialized = Lines(initializedLine),
                noConfig = Lines(noConfigLine);
   // an earlier plug-in may have installed the customized serializer
   const Ovrel::Soap::SerializeSoapResponseFn installed = Ovrel::Soap::gSerializeSoapResponseFn;
   Ovrel::Soap::gSerializeSoapResponseFn = &Ovrel::Soap::SerializeSoapResponse;
   Configure("<enableCustomizedSoapSerializer>false</enableCustomizedSoapSerializer>");
   // With the switch off, Init logs DISABLED and leaves the default serializer installed.
   NewPlugin()->Init();
   EXPECT_EQ(Lines(disabledLine), disabled + 1);
   EXPECT_EQ(Ovrel::Soap::gSerializeSoapResponseFn, &Ovrel::Soap::SerializeSoapResponse);
   // With the switch absent, the customized serializer is the default: Init logs ENABLED and
   // installs it.
   Configure("");
   NewPlugin()->Init();
   EXPECT_EQ(Lines(enabledLine), enabled + 1);
   EXPECT_EQ(Ovrel::Soap::gSerializeSoapResponseFn, &ZeltaSoapSerializeResponse);
   // Two successful Inits, two initialized lines.
   EXPECT_EQ(Lines(initializedLine), initialized + 2);

   // Without the section: the line, the exception, and no "initialized" line.
   Ref<Kelvo::Service::ConfigSection> root = Kelvo::Service::GetApp()->GetConfigRoot();
   // An empty plugins element removes the plug-in's section entirely, which Init reports by
   // logging and throwing.
   root->SetSection("plugins", *Kelvo::Service::ParseXmlConfig("<plugins/>"));
   EXPECT_THROW(NewPlugin()->Init(), Kelvo::NotInitializedException);
   EXPECT_EQ(Lines(noConfigLine), noConfig + 1);
   EXPECT_EQ(Lines(initializedLine), initialized + 2);
   Ovrel::Soap::gSerializeSoapResponseFn = installed;
}

TEST(ZeltaSoapSvc, ATunnelWithoutTheSslContextFailsTheStartBeforeTheSdkEndpoint) {
   const std::string sdkPipe = gDir + "/sdk-nossl.sock", tunnelPipe = gDir + "/tunnel-nossl.sock";
   Ref<Kelvo::Object> context;
   // The context object is kept so it can be registered again at the end for the tests that
   // follow.
   ASSERT_TRUE(Kelvo::Service::GetApp()->LookupObject("internal-ssl-ctx", context));
   Kelvo::Service::GetApp()->UnregisterObject("internal-ssl-ctx");
   gFake->SetEndpoints("[]");
   gFake->ClearCalls();
   Configure("<sdkPipeName>" + sdkPipe + "</sdkPipeName><sdkTunnelPipeName>" + tunnelPipe + "</sdkTunnelPipeName>");
   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   plugin->Init();
   // Start fails because the tunnel needs that context.
   EXPECT_THROW(plugin->Start(), Kelvo::NotInitializedException);
   EXPECT_EQ(Lines("[ZeltaSoapSvc] SSL context is uninitialized, secure soap adapter cannot be started!"), 1u);
   // The SDK pipe was never created and the fake got no call, so the tunnel is checked before the
   // SDK endpoint starts or any endpoint is registered.
   EXPECT_FALSE(Exists(sdkPipe));
   EXPECT_TRUE(gFake->CallNames().empty());
   // Stop after the failed start still succeeds, and no tunnel socket is left.
   EXPECT_TRUE(plugin->Stop(5'000'000));
   EXPECT_FALSE(Exists(tunnelPipe));
   Kelvo::Service::GetApp()->RegisterObject("internal-ssl-ctx", context);
}

TEST(ZeltaSoapSvc, APipePathTakesOnlyAStaleSocket) {
   const std::string pipe = gDir + "/stale.sock";
   {
      // A socket file nothing accepts on: what a crashed daemon leaves.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", pipe.c_str());
      // Bound but never listening, then closed: the socket file remains with nothing accepting on
      // it.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
   }
   ASSERT_TRUE(Exists(pipe));
   Configure("<sdkPipeName>" + pipe + "</sdkPipeName>");
   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   plugin->Init();
   plugin->Start();
   // Start replaced the stale file with a live socket that answers calls.
   EXPECT_EQ(ServiceStub(pipe, nullptr)->Echo("stale socket replaced"), "stale socket replaced");

   // A live socket (this plug-in's own) and a regular file are left alone.
   Ref<Kelvo::Service::Plugin> second = NewPlugin();
   second->Init();
   // The second plug-in finds the first one's socket live and fails, naming the setting, without
   // taking the path over.
   EXPECT_NE(StartFailure(*second).find(" set by plugins/ZeltaSoapSvc/sdkPipeName: "), std::string::npos);
   // The first plug-in keeps serving on the path.
   EXPECT_EQ(ServiceStub(pipe, nullptr)->Echo("still served"), "still served");
   second->Stop(5'000'000);
   EXPECT_TRUE(plugin->Stop(5'000'000));

   const std::string file = gDir + "/regular-file";
   // A regular file at the pipe path must make the start fail and stay unchanged.
   std::ofstream(file) << "keep me";
   Configure("<sdkPipeName>" + file + "</sdkPipeName>");
   Ref<Kelvo::Service::Plugin> third = NewPlugin();
   third->Init();
   EXPECT_NE(StartFailure(*third).find(" set by plugins/ZeltaSoapSvc/sdkPipeName: "), std::string::npos);
   std::ifstream in(file);
   std::string content;
   std::getline(in, content);
   EXPECT_EQ(content, "keep me");
   third->Stop(5'000'000);
}

TEST(ZeltaSoapSvc, ABusyPortFailsTheStartNamingTheAddressTheErrorAndTheSetting) {
   int holder = ::socket(AF_INET, SOCK_STREAM, 0);
   ASSERT_GE(holder, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   // Port 0 lets the kernel choose a free port, read back with getsockname; listen makes the port
   // busy for the plug-in.
   ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
   ASSERT_EQ(::listen(holder, 1), 0);
   socklen_t length = sizeof address;
   ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
   const std::string port = std::to_string(ntohs(address.sin_port));
   Configure("<sdkPort>" + port + "</sdkPort>");
   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   plugin->Init();
   // The message names the address, the host name, the setting and the system error text.
   EXPECT_EQ(StartFailure(*plugin), "Cannot listen on 127.0.0.1:" + port +
                                       " (localhost) set by plugins/ZeltaSoapSvc/sdkPort: Address already in use");
   plugin->Stop(5'000'000);
   ::close(holder);
}

}  // namespace
