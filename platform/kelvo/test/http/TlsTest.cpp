/*
 * Tests TLS under the HTTP service and user agent: loading keys and certificates, optional client
 * certificates, the client's check of the server, swapping a live socket's context, close_notify
 * on every close, and TLS over a Unix socket. The certificates are made once per suite in a
 * temporary directory. The helpers chain: Store pairs name.key with name.crt, Context turns that
 * store into an SSL context, StartService wraps a loopback port with a context, and Agent points a
 * user agent at that port. Verification settings and trusted locations are process-wide, so SetUp
 * resets the flag to 0 before each test.
 */
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "TlsRawClient.h"
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Ssl.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/Socket.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;

namespace {

class TlsTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      // Every certificate lives here until TearDownTestSuite removes the directory; tests that
      // write extra files put them here too.
      sDir = KelvoHttpTest::MakeTempDir();
      KelvoHttpTest::MakeCertificate(sDir, "server");
      KelvoHttpTest::MakeCertificate(sDir, "server2");
      KelvoHttpTest::MakeCertificate(sDir, "client", "client");
   }
   static void TearDownTestSuite() { KelvoHttpTest::RemoveDir(sDir); }
   // Under 0 the client rejects a server certificate that is not in the trusted file, and under 1
   // it accepts one. ClientVerifiesTheServer shows both.
   void SetUp() override { Ssl::SetVerifySSLCertificates(0); }

   static Ref<Crypto::KeyStore> Store(const std::string& name) {
      Ref<Crypto::PrivateKey> key;
      Ref<Crypto::Certificate> cert;
      Ref<Crypto::KeyStore> ks;
      // An empty second argument makes the call read the file at the path.
      Crypto::CreatePrivateKey(sDir + "/" + name + ".key", "", key);
      Crypto::CreateCertificate(sDir + "/" + name + ".crt", "", cert);
      Crypto::CreateKeyStore(key, cert, {}, ks);
      return ks;
   }
   static Ref<Ssl::SSLContext> Context(const std::string& name, bool server) {
      Ref<Ssl::SSLContext> ctx;
      // An empty name gives a context with no key store, which is how a client without a
      // certificate is made.
      Ssl::CreateSSLContext(name.empty() ? nullptr : Store(name), server, ctx);
      return ctx;
   }
   // A TLS service whose handler answers the peer's thumbprint ("none" without one).
   Ref<HttpSvc> StartService(const Ref<Ssl::SSLContext>& ctx, Ref<Ssl::TLSServerSocket>& tls) {
      Ref<System::TCPServerSocket> socket = System::CreateTCPServerSocket();
      socket->Bind("127.0.0.1", 0);
      // The wrapped socket goes back through tls so that tests can read its port and swap its
      // context later.
      tls = ctx->WrapServerSocket(socket);
      Ref<HttpSvc> svc = CreateHttp1OnlySvc(tls, nullptr, EnableAllDefaultResponseHeadersDefinitions());
      svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
         Ref<System::SSLBindingInfo> local, remote;
         q->GetBinding()->GetInfo(local, remote);
         // A peer that sent no certificate has no remote SSL info or an empty thumbprint, and the
         // handler answers "none" for both.
         std::string peer = remote ? remote->GetThumbprint() : "";
         r->Write(peer.empty() ? "none" : peer);
         r->Complete();
      }));
      svc->Start();
      return svc;
   }
   static Ref<UserAgent> Agent(int port, const std::string& clientCert) {
      // The trusted file is reset to server.crt on every call, undoing any earlier
      // SetVerifyLocations.
      Ssl::SetVerifyLocations(sDir + "/server.crt", "");
      return CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", port, Context(clientCert, false), nullptr),
                                 nullptr);
   }

   static std::string sDir;
};

// The static member is defined here, outside the class.
std::string TlsTest::sDir;

TEST_F(TlsTest, CertificatesLoadWithTheirThumbprintAndBadFilesFail) {
   Ref<Crypto::Certificate> cert;
   Crypto::CreateCertificate(sDir + "/server.crt", "", cert);
   EXPECT_EQ(cert->GetThumbprint(), KelvoHttpTest::OpensslThumbprint(sDir + "/server.crt"));
   EXPECT_EQ(cert->GetThumbprint().size(), 59u);
   EXPECT_EQ(cert->GetSubjectName(), "CN=localhost");
   Ref<Crypto::Certificate> fromText;
   // An empty path with the PEM text as the second argument loads the same certificate from
   // memory.
   Crypto::CreateCertificate("", KelvoHttpTest::ReadFile(sDir + "/server.crt"), fromText);
   EXPECT_EQ(fromText->GetThumbprint(), cert->GetThumbprint());

   Ref<Crypto::PrivateKey> otherKey;
   Crypto::CreatePrivateKey(sDir + "/client.key", "", otherKey);
   Ref<Crypto::KeyStore> ks;
   try {
      // client.key does not belong to server.crt, so the pair must be refused.
      Crypto::CreateKeyStore(otherKey, cert, {}, ks);
      FAIL() << "a mismatching key was accepted";
   } catch (const InvalidArgumentException& e) {
      // The message must not contain the key's PEM text.
      EXPECT_EQ(std::string(e.what()).find("PRIVATE KEY"), std::string::npos) << e.what();
   }
   KelvoHttpTest::WriteFile(sDir + "/broken.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n");
   EXPECT_THROW(Crypto::CreateCertificate(sDir + "/broken.crt", "", cert), InvalidArgumentException);
   EXPECT_THROW(Crypto::CreateCertificate(sDir + "/missing.crt", "", cert), IOException);
   try {
      Ref<Crypto::PrivateKey> key;
      Crypto::CreatePrivateKey(sDir + "/server.crt", "", key);  // a certificate is no key
      FAIL();
   } catch (const InvalidArgumentException& e) {
      // The message names the file but does not quote its contents.
      EXPECT_EQ(std::string(e.what()).find("BEGIN"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("server.crt"), std::string::npos) << e.what();
   }
   EXPECT_THROW(Ssl::SetVerifyLocations(sDir + "/missing.pem", ""), IOException);
}

TEST_F(TlsTest, ServerRequestsButDoesNotRequireAClientCertificate) {
   Ref<Ssl::TLSServerSocket> tls;
   Ref<HttpSvc> svc = StartService(Context("server", true), tls);
   ClientRequest request;
   // Without a client certificate the request still succeeds, so the certificate is requested but
   // not required.
   ClientResponse anonymous = Agent(tls->GetPort(), "")->Send(request);
   EXPECT_EQ(anonymous.status, 200);
   EXPECT_EQ(anonymous.body, "none");
   std::string hsts;
   // Only the header's presence is checked, not its value.
   EXPECT_TRUE(anonymous.GetHeader("Strict-Transport-Security", hsts));
   ClientResponse withCert = Agent(tls->GetPort(), "client")->Send(request);
   // The handler sees the client's certificate by its thumbprint, which matches openssl's for
   // client.crt.
   EXPECT_EQ(withCert.body, KelvoHttpTest::OpensslThumbprint(sDir + "/client.crt"));
   svc->Stop();
}

TEST_F(TlsTest, ClientVerifiesTheServer) {
   Ref<Ssl::TLSServerSocket> tls;
   Ref<HttpSvc> svc = StartService(Context("server2", true), tls);  // not in the trusted file
   ClientRequest request;
   // This time-out bounds the call that is expected to fail.
   request.timeoutUs = 5'000'000;
   EXPECT_THROW(Agent(tls->GetPort(), "")->Send(request), HttpException);
   // Under 1 the untrusted server2 certificate is accepted.
   Ssl::SetVerifySSLCertificates(1);
   EXPECT_EQ(Agent(tls->GetPort(), "")->Send(request).status, 200);
   svc->Stop();
}

TEST_F(TlsTest, NewContextServesNewConnectionsWhileOldOnesKeepWorking) {
   Ref<Ssl::TLSServerSocket> tls;
   Ref<HttpSvc> svc = StartService(Context("server", true), tls);
   // The established agent connects under 1, while server.crt is still served.
   Ssl::SetVerifySSLCertificates(1);
   Ref<UserAgent> established = Agent(tls->GetPort(), "client");
   ClientRequest request;
   EXPECT_EQ(established->Send(request).status, 200);

   Ref<Ssl::SSLContext> renewed = Context("server2", true);
   // Only connections accepted from now on use the renewed context. The kept connection of
   // established is still under the old one.
   tls->SetContext(renewed);
   EXPECT_EQ(tls->GetContext(), renewed);
   // The kept connection still answers under the old certificate ...
   EXPECT_EQ(established->Send(request).status, 200);
   // ... and a new connection sees the new one: trusting only the new
   // certificate, verification passes.
   Ssl::SetVerifySSLCertificates(0);
   // server.crt is no longer trusted, so a pass below shows that the new connection presented
   // server2.
   Ssl::SetVerifyLocations(sDir + "/server2.crt", "");
   // The agent is built directly here, because Agent would reset the trusted file to server.crt.
   Ref<UserAgent> fresh =
      CreateHttpUserAgent(CreateTCPConnectionSpec("127.0.0.1", tls->GetPort(), Context("", false), nullptr), nullptr);
   EXPECT_EQ(fresh->Send(request).status, 200);
   // A client-side context cannot serve a server socket.
   EXPECT_THROW(tls->SetContext(Context("", false)), InvalidArgumentException);
   svc->Stop();
}

// However the server ends a TLS connection, it sends close_notify first: the
// client reads a clean end of the stream, not a truncation.
TEST_F(TlsTest, EveryCloseOfTheServerSendsCloseNotify) {
   enum class Ending { AnswerThatCloses, BadRequest, IdleTimeout, ServiceStop };
   struct Case {
      const char* name;
      Ending ending;
   };
   const Case cases[] = {{"an answer that closes", Ending::AnswerThatCloses},
                         {"a request that cannot be served", Ending::BadRequest},
                         {"the idle time-out", Ending::IdleTimeout},
                         {"the service's stop", Ending::ServiceStop}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Ssl::TLSServerSocket> tls;
      Ref<HttpSvc> svc = StartService(Context("server", true), tls);
      HttpSvcLimits limits;
      // Only the idle case shortens the read time-out, so the other cases end for their own
      // reasons.
      if (c.ending == Ending::IdleTimeout) limits.readTimeoutUs = 200'000;
      svc->SetLimits(limits);
      KelvoHttpTest::TlsRawClient client(tls->GetPort());
      client.SetTimeout(20);
      const char* close = c.ending == Ending::AnswerThatCloses ? "Connection: close\r\n" : "";
      // The first request answers 200 in every case, and only AnswerThatCloses asks the server to
      // close after it.
      client.Send(std::string("GET / HTTP/1.1\r\nHost: x\r\n") + close + "\r\n");
      const std::string answer = client.ReadAnswers(1);
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
      if (c.ending == Ending::BadRequest) {
         // A non-numeric Content-Length is refused with 400, and the server then ends the
         // connection.
         client.Send("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nine\r\n\r\n");
         const std::string refused = client.ReadAnswers(1);
         EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 400 Bad Request");
      }
      if (c.ending == Ending::ServiceStop) svc->Stop();
      // ReadsEof passes only on a clean TLS end of stream.
      EXPECT_TRUE(client.ReadsEof()) << "no close_notify before the end of the stream";
      // This ends the service of every case. In the ServiceStop case it is the second Stop.
      svc->Stop();
   }
}

TEST_F(TlsTest, TlsOverAUnixSocket) {
   std::string path = sDir + "/tls.sock";
   Ref<Ssl::TLSServerSocket> tls = Context("server", true)->WrapServerSocket(System::CreateUnixServerSocket(path, 8));
   Ref<HttpSvc> svc = CreateHttp1OnlySvc(tls, nullptr, EnableAllDefaultResponseHeadersDefinitions());
   svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      // IsTls tells whether the request came over the TLS wrapper, even on a Unix socket.
      r->Write(q->IsTls() ? "tls" : "plain");
      r->Complete();
   }));
   svc->Start();
   // Under 1 the client context without a trusted file still accepts the server's certificate.
   Ssl::SetVerifySSLCertificates(1);
   Ref<UserAgent> agent = CreateHttpUserAgent(CreateUnixConnectionSpec(path, Context("", false)), nullptr);
   EXPECT_EQ(agent->Send(ClientRequest()).body, "tls");
   svc->Stop();
}

}  // namespace
