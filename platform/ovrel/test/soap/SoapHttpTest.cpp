// The SOAP transport end to end: a generated stub calls through the SOAP
// stub adapter and the HTTP user agent into the HTTP service, the SOAP
// handler hands the call to an adapter server that runs it on a thread of its
// own, and the answer travels back. Over TCP, a Unix socket and TLS; faults
// both ways, sessions, time-outs, keep-alive and bad requests at the HTTP
// level.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "TlsRawClient.h"
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Ssl.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/Soap/ClientCodec.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/OstraService.h"
#include "Ovrel/PooledInvoke.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovt/Types.h"
#include "SoapTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace Ovrel;
using Kelvo::Ref;

// Runs every call on a thread of its own, after an optional delay, and
// answers from there (the HTTP I/O thread has returned long before).
class ThreadedServer : public AdapterServer, public Kelvo::ObjectImpl {
public:
   // Joining in the destructor means no Run thread is left running once the server's mutexes, maps
   // and hold state are destroyed.
   ~ThreadedServer() override { JoinAll(); }

   // Left empty: this server does its work in Invoke_Task, which starts one thread per call.
   void Invoke(Activation*) override {}
   // Wrapping the raw pointer in a Ref keeps the activation alive for the new thread after
   // Invoke_Task returns. The thread is added under _mutex so a JoinAll running at the same time
   // either sees it or leaves it to a later JoinAll.
   void Invoke_Task(Activation* a) override {
      Ref<Activation> activation(a);
      std::lock_guard<std::mutex> g(_mutex);
      _threads.emplace_back([this, activation] { Run(activation.get()); });
   }
   // Swaps the thread list out under the lock and joins outside it. Joining while holding _mutex
   // would deadlock, because Run takes _mutex for the object lookup. Threads started after the
   // swap are not joined by this call.
   void JoinAll() {
      std::vector<std::thread> threads;
      {
         std::lock_guard<std::mutex> g(_mutex);
         threads.swap(_threads);
      }
      for (auto& t : threads) t.join();
   }
   bool Validate(Activation*) override { return true; }
   // Passes every answer through unchanged.
   void FilterResponse(Activation*, Any* value, Ref<Any>& r) override { r = value; }
   void AddValidator(ActivationValidator*) override {}
   void AddResponseFilter(ActivationResponseFilter*) override {}
   void LookupObject(MoRef*, Ref<ManagedObject>&) override {}
   // Objects are keyed by their MoRef id, so registering a second object with the same id replaces
   // the first.
   void RegisterObject(ManagedObject* o) override {
      std::lock_guard<std::mutex> g(_mutex);
      _objects[o->_GetRef()->GetId()] = o;
   }
   void UnregisterObject(ManagedObject* o) override {
      std::lock_guard<std::mutex> g(_mutex);
      _objects.erase(o->_GetRef()->GetId());
   }

   // Atomic because tests change it while server threads read it in Run. It only delays calls
   // whose method name equals slowMethod. For example, 1500 makes each such call sleep 1.5 s
   // before it is answered.
   std::atomic<int> delayMs{0};  // for calls of slowMethod
   // A plain string read by server threads without a lock, so tests change it only after JoinAll.
   // With the default, calls of the method named "nothing" are the ones delayed or held.
   std::string slowMethod = "nothing";

   // From HoldSlowCalls to ReleaseSlowCalls, calls of slowMethod wait in the
   // server (kHoldLimit at most).
   void HoldSlowCalls() {
      std::lock_guard<std::mutex> g(_holdMutex);
      _holding = true;
   }
   // The flag is cleared under the lock, but the notify happens after the lock is dropped. Every
   // call parked in WaitWhileHeld then wakes, sees _holding false and goes on.
   void ReleaseSlowCalls() {
      {
         std::lock_guard<std::mutex> g(_holdMutex);
         _holding = false;
      }
      _holdChanged.notify_all();
   }
   // True once a call waits in the hold; false when none does within kHoldLimit.
   bool WaitForHeldCall() {
      std::unique_lock<std::mutex> lock(_holdMutex);
      return _holdChanged.wait_for(lock, kHoldLimit, [this] { return _held > 0; });
   }
   int HeldCalls() {
      std::lock_guard<std::mutex> g(_holdMutex);
      return _held;
   }
   // Guards sessionIds and lastContext; a test must hold it while reading either of them.
   std::mutex seenMutex;
   // One entry per call that reaches Run, in arrival order, with an empty string for a call
   // without a session.
   std::vector<std::string> sessionIds;
   Ref<RequestContext> lastContext;

private:
   // Caps every hold wait, so a test that never calls ReleaseSlowCalls stalls each held call for
   // 30 s instead of forever.
   static constexpr std::chrono::seconds kHoldLimit{30};

   // Returns at once unless holding is on and the method is slowMethod. Otherwise it counts itself
   // in _held, wakes WaitForHeldCall, and waits until released or until kHoldLimit runs out. It
   // then uncounts itself, so HeldCalls reports only calls still parked.
   void WaitWhileHeld(Activation* a) {
      std::unique_lock<std::mutex> lock(_holdMutex);
      if (!_holding || a->GetMethod()->GetName() != slowMethod) return;
      ++_held;
      _holdChanged.notify_all();
      _holdChanged.wait_for(lock, kHoldLimit, [this] { return !_holding; });
      --_held;
   }

   // Order matters: hold, then delay, then record the session and context, then look up and
   // invoke. Recording before the lookup means calls to unregistered objects still appear in
   // sessionIds. The StartInvoke test relies on this recording to know the server has seen a call.
   void Run(Activation* a) {
      WaitWhileHeld(a);
      if (delayMs && a->GetMethod()->GetName() == slowMethod)
         std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
      {
         std::lock_guard<std::mutex> g(seenMutex);
         // An empty string stands for a call without a session.
         sessionIds.push_back(a->GetSession() ? a->GetSession()->GetId() : "");
         lastContext = a->GetRequestContext();
      }
      Ref<ActivationResponse> response = a->GetResponse();
      Ref<ManagedObject> object;
      {
         std::lock_guard<std::mutex> g(_mutex);
         // Copies the Ref while the lock is held, so the object stays alive for the invoke even if
         // it is unregistered in the meantime.
         auto it = _objects.find(a->GetMoRef()->GetId());
         if (it != _objects.end()) object = it->second;
      }
      // An unknown id is answered with ManagedObjectNotFound whose obj is the requested MoRef. For
      // example, a call on "svc-9" faults with obj id "svc-9".
      if (!object) {
         Ref<Fault::ManagedObjectNotFound> f(new Fault::ManagedObjectNotFound());
         f->obj = a->GetMoRef();
         return response->SendFault(f.get());
      }
      try {
         Ref<Any> result;
         // Dispatches through the method's owning type by the method's index; the result comes
         // back through the out Ref.
         a->GetMethod()->GetOwner()->Invoke(object.get(), a->GetMethod()->GetIndex(), a->GetArguments(), result);
         response->SendResult(result.get());
      } catch (MethodFault::Exception& e) {
         // A MethodFault thrown by the service goes back as a SOAP fault answer rather than a
         // result.
         response->SendFault(e.GetFault());
      }
   }

   std::mutex _mutex;
   std::map<std::string, Ref<ManagedObject>> _objects;
   std::mutex _holdMutex;
   std::condition_variable _holdChanged;
   bool _holding = false;
   int _held = 0;
   std::vector<std::thread> _threads;
};

enum class Transport { Tcp, Unix, Tls };

// Gives the suffix of each instantiated test name, for example
// SoapHttp.FaultsArriveAsTheirOwnClass/Tls.
std::string Name(Transport t) { return t == Transport::Tcp ? "Tcp" : t == Transport::Unix ? "Unix" : "Tls"; }

class SoapHttp : public Registered, public ::testing::WithParamInterface<Transport> {
protected:
   // Runs once for the suite. It writes server.key and server.crt into a fresh temp dir (read back
   // by ServerContext), then changes two process-wide SSL settings: the verify flag to 0 and the
   // verify location to that certificate.
   static void SetUpTestSuite() {
      Registered::SetUpTestSuite();
      sDir = KelvoHttpTest::MakeTempDir();
      KelvoHttpTest::MakeCertificate(sDir, "server");
      Kelvo::Ssl::SetVerifySSLCertificates(0);
      Kelvo::Ssl::SetVerifyLocations(sDir + "/server.crt", "");
   }
   static void TearDownTestSuite() { KelvoHttpTest::RemoveDir(sDir); }

   // Each test gets a fresh server and service. The service is registered under "svc-1", the id
   // every stub in this file addresses.
   void SetUp() override {
      server = new ThreadedServer();
      service = new ServiceImpl("svc-1");
      server->RegisterObject(service.get());
      Ref<Kelvo::System::ServerSocket> socket;
      if (GetParam() == Transport::Unix) {
         // The static counter gives each Unix test its own path, for example soap-1.sock then
         // soap-2.sock, so no path is reused within a run.
         socketPath = sDir + "/soap-" + std::to_string(++sSockets) + ".sock";
         socket = Kelvo::System::CreateUnixServerSocket(socketPath, 0);
      } else {
         Ref<Kelvo::System::TCPServerSocket> tcp = Kelvo::System::CreateTCPServerSocket();
         // Port 0 lets the system choose a free port. The port is read back after binding, so
         // clients know where to connect.
         tcp->Bind("127.0.0.1", 0);
         port = tcp->GetPort();
         socket = tcp;
         // TLS wraps the bound TCP socket, so port still names the TLS endpoint.
         if (GetParam() == Transport::Tls) socket = ServerContext()->WrapServerSocket(tcp);
      }
      http = Kelvo::Http::CreateHttpSvc(socket, nullptr, Kelvo::Http::GetDefaultResponseHeadersDefinitions());
      // SOAP requests are served on the path /sdk; raw requests and curl all post there.
      soap = Soap::CreateSoapServiceOnHttp(nullptr, http, "/sdk", nullptr);
      adapter = Soap::CreateHttpAdapter(nullptr, "", server.get(), soap.get());
      // Only the "ovt" namespace is enabled. FaultsArriveAsTheirOwnClass and the raw "namespace
      // not enabled" row show that calls in another namespace are refused.
      adapter->EnableServiceAPI("ovt", true);
      http->Start();
      adapter->Start();
      agent = NewAgent();
      // Every stub made by the fixture speaks ovt.version.unstable on /sdk through the fixture's
      // agent, so they share one cookie store and one session.
      stubAdapter = Soap::CreateSoapStubAdapter(agent, "/sdk", VersionMap::Get().Find("ovt.version.unstable"));
      stub = new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), stubAdapter.get(), nullptr);
   }
   // Each member is checked for null because SetUp may have stopped part way. The server threads
   // are joined after both services stop, so no Run thread is still using the service when the
   // fixture goes away.
   void TearDown() override {
      if (adapter) adapter->Stop();
      if (http) http->Stop();
      if (server) server->JoinAll();
   }

   // Builds the server side TLS context from the key and certificate written in SetUpTestSuite.
   static Ref<Kelvo::Ssl::SSLContext> ServerContext() {
      Ref<Kelvo::Crypto::PrivateKey> key;
      Ref<Kelvo::Crypto::Certificate> cert;
      Ref<Kelvo::Crypto::KeyStore> ks;
      Kelvo::Crypto::CreatePrivateKey(sDir + "/server.key", "", key);
      Kelvo::Crypto::CreateCertificate(sDir + "/server.crt", "", cert);
      Kelvo::Crypto::CreateKeyStore(key, cert, {}, ks);
      Ref<Kelvo::Ssl::SSLContext> ctx;
      Kelvo::Ssl::CreateSSLContext(ks, true, ctx);
      return ctx;
   }

   Ref<Kelvo::Http::UserAgent> NewAgent() {
      Ref<Kelvo::Http::ConnectionSpec> spec;
      if (GetParam() == Transport::Unix) {
         spec = Kelvo::Http::CreateUnixConnectionSpec(socketPath, nullptr);
      } else {
         Ref<Kelvo::Ssl::SSLContext> ctx;
         if (GetParam() == Transport::Tls) Kelvo::Ssl::CreateSSLContext(nullptr, false, ctx);
         spec = Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", port, ctx, nullptr);
      }
      return Kelvo::Http::CreateHttpUserAgent(spec, Kelvo::Http::CreateCookieStore());
   }

   // Shared by every test of the suite, and removed in TearDownTestSuite.
   static std::string sDir;
   static int sSockets;
   // Stays 0 for the Unix transport, which uses socketPath instead.
   int port = 0;
   std::string socketPath;
   Ref<ThreadedServer> server;
   Ref<ServiceImpl> service;
   Ref<Kelvo::Http::HttpSvc> http;
   Ref<Soap::SoapService> soap;
   Ref<Soap::Adapter> adapter;
   Ref<Kelvo::Http::UserAgent> agent;
   Ref<Soap::SoapStubAdapter> stubAdapter;
   Ref<Ovt::ServiceStub> stub;
};

std::string SoapHttp::sDir;
int SoapHttp::sSockets = 0;

using Gen::Box;

// The expected values are what ServiceImpl answers, for example Echo appends "!" and Count(41, 7)
// gives 42. The holder is filled by ValueFiller with every property set, so Store round-trips all
// of them.
TEST_P(SoapHttp, EveryValueKindOfTheTestLibraryTravelsThroughAStub) {
   SoapTest::ValueFiller filler(VersionMap::Get().Find("ovt.version.unstable"));
   Ref<Any> filled = filler.MakeObject(GetDoType<Ovt::Holder>(), 0);
   Ref<Ovt::Holder> holder(static_cast<Ovt::Holder*>(filled.get()));
   Ref<Array<std::string>> names(new Array<std::string>());
   // A character that must be escaped in XML, and an empty element, which must come back as an
   // empty string and not vanish.
   names->Append("a<b");
   names->Append("");
   Ref<DataArray<Ovt::Leaf>> leaves(new DataArray<Ovt::Leaf>());
   leaves->Append(MakeLeaf("x", 3).get());
   leaves->Append(MakeLeaf("y").get());
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->reason = "as a value";
   worse->level.SetValue(2);

   // "<", "&" and "\r\n" check escaping and that line endings survive the XML unchanged.
   EXPECT_EQ("a<b&c\r\n!", stub->Echo("a<b&c\r\n"));
   EXPECT_FALSE(stub->EchoOpt(Kelvo::Optional<std::string>()).IsSet());
   // An unset optional argument must arrive unset at the server, not as an empty string.
   EXPECT_FALSE(service->lastOptString.IsSet());
   EXPECT_FALSE(stub->Toggle(true, false));
   EXPECT_EQ(42, stub->Count(41, 7));
   EXPECT_EQ(7, service->lastOptInt.GetValue());
   // 1 << 33 needs more than 32 bits, so a truncated 64-bit value would show here.
   EXPECT_EQ(int64_t(1) << 33, stub->Big(1, -5));
   EXPECT_EQ(Ovt::Color::blue, stub->Paint(Ovt::Color::red));
   Ref<Ovt::Holder> stored;
   stub->Store(holder.get(), stored);
   EXPECT_TRUE(AreEqualAnys(holder.get(), stored.get()));
   Ref<Array<std::string>> listed;
   stub->List(names.get(), listed);
   EXPECT_TRUE(AreEqualAnys(names.get(), listed.get()));
   Ref<DataArray<Ovt::Leaf>> leavesBack;
   stub->Leaves(leaves.get(), leavesBack);
   EXPECT_TRUE(AreEqualAnys(leaves.get(), leavesBack.get()));
   Ref<MoRef> referred;
   stub->Refer(new MoRef("ovt.Service", "svc-2"), referred);
   ASSERT_TRUE(referred);
   EXPECT_EQ("svc-2", referred->GetId());
   // When answers the same moment a year later: 2026-02-03 04:05:06.7 becomes 2027-02-03
   // 04:05:06.7. Both sides are boxed so AreEqualAnys compares them as values.
   EXPECT_TRUE(AreEqualAnys(Box(Kelvo::System::DateTime{2027, 2, 3, 4, 5, 6, 7}).get(),
                            Box(stub->When({2026, 2, 3, 4, 5, 6, 7})).get()));
   // Sent as xsd:anyType: a data object, an int array, a fault used as a plain value and a boxed
   // int64. Each must come back as the same kind with the same content.
   for (Ref<Any> value : {Ref<Any>(MakeLeaf("in any", 1).get()), Ref<Any>(new Array<int>({1, -2, 3})),
                          Ref<Any>(worse.get()), Ref<Any>(Box(int64_t(7)))}) {
      Ref<Any> back;
      stub->AnyOf(value.get(), back);
      EXPECT_TRUE(AreEqualAnys(value.get(), back.get())) << (back ? back->ToString() : "null");
   }
   stub->Nothing();
   Ref<MoRef> task;
   stub->Start(3, task);
   ASSERT_TRUE(task);
   EXPECT_EQ("task-3", task->GetId());
   stub->StartWith(5, task);  // declares a string; the call still answers the task
   ASSERT_TRUE(task);
   EXPECT_EQ("task-5", task->GetId());
   service->content = holder;
   Ref<Ovt::Holder> content;
   stub->GetContent(content);
   EXPECT_TRUE(AreEqualAnys(holder.get(), content.get()));
   // The service records one entry per call. Echo, EchoOpt, Toggle, Count, Big and Paint fill
   // indexes 0 to 5, so Store is at index 6.
   EXPECT_EQ("Store:" + holder->name, service->calls[6]);
}

TEST_P(SoapHttp, FaultsArriveAsTheirOwnClass) {
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->msg = "worse <news>";
   worse->reason = "r";
   worse->level.SetValue(7);
   // The service throws this fault on Fail. The client must rebuild it as Ovt::Fault::Worse, not
   // as a base fault, with every field equal.
   service->toThrow = worse.get();
   try {
      stub->Fail(1);
      ADD_FAILURE() << "no fault";
   } catch (Ovt::Fault::Worse::Exception& e) {
      EXPECT_TRUE(worse->_IsEqual(e.GetFault(), false));
   }
   // svc-9 was never registered, so Run answers ManagedObjectNotFound naming svc-9.
   Ref<Ovt::ServiceStub> missing(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-9"), stubAdapter.get(), nullptr));
   try {
      missing->Nothing();
      ADD_FAILURE() << "no fault";
   } catch (Fault::ManagedObjectNotFound::Exception& e) {
      auto* f = static_cast<Fault::ManagedObjectNotFound*>(e.GetFault());
      ASSERT_TRUE(f->obj);
      EXPECT_EQ("svc-9", f->obj->GetId());
   }
   // a namespace the adapter does not enable is refused by the server
   Ref<Soap::SoapStubAdapter> ovtClient =
      Soap::CreateSoapStubAdapter(agent, "/sdk", VersionMap::Get().Find("ovt.version.version1"));
   // Replaces the fixture's adapter with one that enables only "zun". The version1 client's "ovt"
   // call is then expected to fail with InvalidArgument.
   adapter = Soap::CreateHttpAdapter(nullptr, "/sdk", server.get(), soap.get());
   adapter->EnableServiceAPI("zun");
   adapter->Start();
   Ref<Ovt::ServiceStub> refused(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), ovtClient.get(), nullptr));
   EXPECT_THROW(refused->Nothing(), Fault::InvalidArgument::Exception);
}

// The first call sets the session cookie in the agent's store, and the second sends it back. Both
// must see one session id, and the request context must carry operationID to the server.
TEST_P(SoapHttp, CallsShareTheSessionOfTheCookieAndCarryTheOperationId) {
   Ref<RequestContext> context(new RequestContext());
   context->Set("operationID", new Primitive<std::string>("op-42"));
   stub->_SetRequestContext(context.get());
   stub->Nothing();
   Ref<Kelvo::Http::Cookie> cookie;
   ASSERT_TRUE(agent->GetCookieStore()->Get(Soap::kSessionCookie, cookie));
   stub->Nothing();
   {
      std::lock_guard<std::mutex> g(server->seenMutex);
      ASSERT_TRUE(server->lastContext);
      auto op = server->lastContext->Get("operationID");
      ASSERT_TRUE(op);
      EXPECT_EQ("op-42", NarrowTo<Primitive<std::string>>(op.get())->GetValue());
   }
   // a second client has a session of its own
   Ref<Soap::SoapStubAdapter> other =
      Soap::CreateSoapStubAdapter(NewAgent(), "/sdk", VersionMap::Get().Find("ovt.version.unstable"));
   Ref<Ovt::ServiceStub> otherStub(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), other.get(), nullptr));
   otherStub->Nothing();
   std::lock_guard<std::mutex> g(server->seenMutex);
   // Three calls in all: two from the fixture's stub sharing a session, and one from the new agent
   // with a session of its own.
   ASSERT_EQ(3u, server->sessionIds.size());
   EXPECT_FALSE(server->sessionIds[0].empty());
   EXPECT_EQ(server->sessionIds[0], server->sessionIds[1]);
   EXPECT_NE(server->sessionIds[0], server->sessionIds[2]);
}

// With a 200 ms time-out against a 1.5 s delay, the call must fail with HttpException well before
// the delay ends (under 1.4 s). The delayed server thread keeps running and is joined in TearDown.
// The next call must still work on the same stub adapter.
TEST_P(SoapHttp, ACallOverItsTimeOutFailsAndTheNextOneWorks) {
   server->delayMs = 1500;
   stubAdapter->SetTimeoutUs(200'000);
   auto start = std::chrono::steady_clock::now();
   EXPECT_THROW(stub->Nothing(), Kelvo::Http::HttpException);
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
   server->delayMs = 0;
   stubAdapter->SetTimeoutUs(5'000'000);
   EXPECT_EQ("x!", stub->Echo("x"));
}

// An empty contentType or action leaves that header out. Content-Length is always the body's byte
// count. For example, RawPost("", good) sends no SOAPAction, and the GET row sends Content-Length:
// 0.
std::string RawPost(const std::string& action, const std::string& body, const std::string& contentType = "text/xml; charset=utf-8",
                    const std::string& method = "POST") {
   std::string head = method + " /sdk HTTP/1.1\r\nHost: localhost\r\n";
   if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
   if (!action.empty()) head += "SOAPAction: \"" + action + "\"\r\n";
   return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the code after "HTTP/1.1 ", for example 413 from "HTTP/1.1 413 ...". Anything else,
// including an empty answer from a closed connection, gives 0.
int StatusOf(const std::string& answer) {
   return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Requests written by hand, on every transport.
class RawSoapHttp : public SoapHttp {
protected:
   // Picks the raw client that matches the fixture's transport.
   std::unique_ptr<KelvoHttpTest::RawClient> Connect() {
      if (GetParam() == Transport::Unix) return std::make_unique<KelvoHttpTest::RawClient>(socketPath);
      if (GetParam() == Transport::Tls) return std::make_unique<KelvoHttpTest::TlsRawClient>(port);
      return std::make_unique<KelvoHttpTest::RawClient>(port);
   }
   // Encodes a real echo call on svc-1 with the runtime's own encoder and keeps only the body, so
   // the rows below change just the part they test.
   std::string EchoBody(const std::string& text) {
      Ref<Any> arg(new Primitive<std::string>(text));
      Ref<MoRef> self(new MoRef("ovt.Service", "svc-1"));
      return Soap::EncodeCall(VersionMap::Get().Find("ovt.version.unstable"), self.get(),
                              GetMoType<Ovt::Service>()->GetMethod("echo"), {arg}, nullptr)
         .body;
   }
   // Wraps hand-written XML in a SOAP envelope without checking it, so broken bodies can be sent
   // as they are.
   std::string Envelope(const std::string& body) {
      return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
             "</soapenv:Body></soapenv:Envelope>";
   }
};

// The body cap is lowered to 64 KiB, so the 100 KiB padded row must get 413. Each row uses a new
// connection and expects its status, plus a SOAP fault in the body for every row but GET and PUT.
TEST_P(RawSoapHttp, BadRequestsAreAnsweredWithAFaultOrA4xx) {
   Soap::Limits limits;
   limits.maxBodyBytes = 64 * 1024;
   adapter->SetLimits(limits);
   const std::string good = EchoBody("hi");
   const std::string v = "urn:ovt/1.0";
   struct Row {
      const char* name;
      std::string request;
      int status;
      bool fault;
   } rows[] = {
      {"malformed XML", RawPost(v, Envelope("<OvtEcho <>")), 500, true},
      {"DOCTYPE", RawPost(v, "<!DOCTYPE x [<!ENTITY e \"e\">]>" + good), 500, true},
      {"body over the cap", RawPost(v, good + std::string(100 * 1024, ' ')), 413, true},
      {"unknown method",
       RawPost(v, Envelope("<OvtNope xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtNope>")), 500,
       true},
      {"namespace not enabled", RawPost("urn:zun/7.0.3.0", good), 500, true},
      {"no SOAPAction", RawPost("", good), 500, true},
      {"truncated XML", RawPost(v, good.substr(0, good.size() / 2)), 500, true},
      {"not text/xml", RawPost(v, good, "application/soap+xml"), 415, true},
      {"no content type", RawPost(v, good, ""), 415, true},
      {"GET", RawPost(v, "", "", "GET"), 405, false},
      {"PUT", RawPost(v, good, "text/xml", "PUT"), 405, false},
   };
   for (const Row& r : rows) {
      auto client = Connect();
      client->Send(r.request);
      std::string answer = client->ReadAnswers(1);
      EXPECT_EQ(r.status, StatusOf(answer)) << r.name << "\n" << answer;
      if (r.fault) {
         EXPECT_NE(std::string::npos, answer.find("<soapenv:Fault>")) << r.name << "\n" << answer;
      }
   }
   // None of the bad requests may reach the service.
   EXPECT_TRUE(service->calls.empty());
   // a body that never completes: the client gives up, the server closes
   auto client = Connect();
   std::string request = RawPost(v, good);
   client->Send(request.substr(0, request.size() - 10));
   client->CloseWrite();
   auto start = std::chrono::steady_clock::now();
   std::string answer = client->ReadAll();
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
   EXPECT_NE(200, StatusOf(answer));
}

// Three calls go over one connection, each sent in three pieces, and then two requests go in a
// single send.
TEST_P(RawSoapHttp, OneConnectionCarriesManyCallsWhetherSplitOrPipelined) {
   auto client = Connect();
   for (int i = 0; i < 3; ++i) {
      std::string request = RawPost("urn:ovt/1.0", EchoBody("call " + std::to_string(i)));
      // split at the head's end and inside the body
      size_t headEnd = request.find("\r\n\r\n") + 2;
      client->Send(request.substr(0, headEnd));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      client->Send(request.substr(headEnd, 40));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      client->Send(request.substr(headEnd + 40));
      std::string answer = client->ReadAnswers(1);
      EXPECT_EQ(200, StatusOf(answer)) << answer;
      EXPECT_NE(std::string::npos, answer.find("call " + std::to_string(i) + "!")) << answer;
   }
   // Both pipelined requests are written at once; the answers must be complete and in request
   // order.
   client->Send(RawPost("urn:ovt/1.0", EchoBody("first")) + RawPost("urn:ovt/1.0", EchoBody("second")));
   std::string answers = client->ReadAnswers(2);
   ASSERT_EQ(2, KelvoHttpTest::RawClient::CountComplete(answers, false)) << answers;
   EXPECT_LT(answers.find("first!"), answers.find("second!"));
   EXPECT_EQ(std::vector<std::string>({"Echo:call 0", "Echo:call 1", "Echo:call 2", "Echo:first", "Echo:second"}),
             service->calls);
}

// A stopped adapter answers 503 with a fault. After Start, the same connection carries a call
// answered 200.
TEST_P(RawSoapHttp, AStoppedAdapterRefusesCallsUntilStartedAgain) {
   adapter->Stop();
   auto client = Connect();
   client->Send(RawPost("urn:ovt/1.0", EchoBody("x")));
   std::string answer = client->ReadAnswers(1);
   EXPECT_EQ(503, StatusOf(answer)) << answer;
   EXPECT_NE(std::string::npos, answer.find("<soapenv:Fault>")) << answer;
   adapter->Start();
   client->Send(RawPost("urn:ovt/1.0", EchoBody("x")));
   EXPECT_EQ(200, StatusOf(client->ReadAnswers(1)));
}

// A SOAP service made with an empty path becomes the HTTP default handler. A request to /other, a
// path nobody registered, is served by it through the second adapter.
TEST_P(RawSoapHttp, AServiceWithoutPathServesAsTheDefaultHandler) {
   Ref<Soap::SoapService> fallback = Soap::CreateSoapServiceOnHttp(nullptr, http, "", server.get());
   EXPECT_TRUE(http->GetDefaultHandler());
   Ref<Soap::Adapter> second = Soap::CreateHttpAdapter(nullptr, "", nullptr, fallback.get());
   second->EnableServiceAPI("ovt");
   second->Start();
   auto client = Connect();
   std::string request = RawPost("urn:ovt/1.0", EchoBody("elsewhere"));
   request.replace(request.find("/sdk"), 4, "/other");
   client->Send(request);
   std::string answer = client->ReadAnswers(1);
   EXPECT_EQ(200, StatusOf(answer)) << answer;
   EXPECT_NE(std::string::npos, answer.find("elsewhere!"));
   // An adapter with a path cannot be put on the path-less service.
   EXPECT_THROW(Soap::CreateHttpAdapter(nullptr, "/elsewhere", nullptr, fallback.get()),
                Kelvo::InvalidArgumentException);
   second->Stop();
}

// curl's --next sends the same request twice. -w prints the status and the number of new
// connections: "200 1" for the first and "200 0" for the second shows reuse. curl must be on the
// PATH.
TEST_P(RawSoapHttp, CurlCallsTheServiceTwiceOnOneConnection) {
   std::string dir = KelvoHttpTest::MakeTempDir();
   KelvoHttpTest::WriteFile(dir + "/body", EchoBody("from curl"));
   std::string where = GetParam() == Transport::Unix  ? "--unix-socket '" + socketPath + "' http://localhost/sdk"
                       : GetParam() == Transport::Tls ? "--cacert '" + sDir + "/server.crt' https://localhost:" +
                                                           std::to_string(port) + "/sdk"
                                                      : "http://127.0.0.1:" + std::to_string(port) + "/sdk";
   std::string one = "-s -S --max-time 20 -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: \"urn:ovt/1.0\"' "
                     "-w '\n%{http_code} %{num_connects}\n' --data-binary @" + dir + "/body " + where;
   std::string cmd = "curl " + one + " --next " + one + " > " + dir + "/out 2>&1";
   ASSERT_EQ(0, std::system(cmd.c_str())) << KelvoHttpTest::ReadFile(dir + "/out");
   std::string out = KelvoHttpTest::ReadFile(dir + "/out");
   EXPECT_NE(std::string::npos, out.find("from curl!")) << out;
   EXPECT_NE(std::string::npos, out.find("\n200 1\n")) << out;
   EXPECT_NE(std::string::npos, out.find("\n200 0\n")) << out;  // the second reused the connection
   KelvoHttpTest::RemoveDir(dir);
}

INSTANTIATE_TEST_SUITE_P(Transports, RawSoapHttp, ::testing::Values(Transport::Tcp, Transport::Unix, Transport::Tls),
                         [](const ::testing::TestParamInfo<Transport>& p) { return Name(p.param); });

// The other connection's calls are answered while the slow call is held in
// the server, however long they take.
TEST_P(SoapHttp, ASlowCallHoldsUpNoOtherConnection) {
   // With the default slowMethod the Nothing call is held in the server. Five echoes on another
   // agent's connection must be answered meanwhile, and the held call must still be waiting
   // afterwards.
   server->HoldSlowCalls();
   std::thread slow([this] { EXPECT_NO_THROW(stub->Nothing()); });
   EXPECT_TRUE(server->WaitForHeldCall());
   Ref<Soap::SoapStubAdapter> other =
      Soap::CreateSoapStubAdapter(NewAgent(), "/sdk", VersionMap::Get().Find("ovt.version.unstable"));
   Ref<Ovt::ServiceStub> otherStub(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), other.get(), nullptr));
   for (int i = 0; i < 5; ++i) {
      std::string echoed;
      EXPECT_NO_THROW(echoed = otherStub->Echo("q"));
      EXPECT_EQ("q!", echoed);
   }
   EXPECT_EQ(1, server->HeldCalls()) << "the slow call must still be waiting";
   server->ReleaseSlowCalls();
   slow.join();
}

// The wrapper reports the agent's cookie store and connection spec and prints as "<agent, path>".
// Calls through it set the session cookie in the agent's store and keep working after Close. A
// null agent is rejected.
TEST_P(SoapHttp, AServiceUserAgentForwardsToItsAgent) {
   Ref<ServiceUserAgent> wrapped(new ServiceUserAgent(agent, "/sdk"));
   EXPECT_EQ("<" + agent->ToString() + ", /sdk>", wrapped->ToString());
   EXPECT_EQ(agent->GetCookieStore(), wrapped->GetCookieStore());
   EXPECT_EQ(agent->GetConnectionSpec(), wrapped->GetConnectionSpec());
   Ref<Soap::SoapStubAdapter> through =
      Soap::CreateSoapStubAdapter(wrapped, wrapped->GetPath(), VersionMap::Get().Find("ovt.version.unstable"));
   Ref<Ovt::ServiceStub> s(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), through.get(), nullptr));
   EXPECT_EQ("w!", s->Echo("w"));
   Ref<Kelvo::Http::Cookie> cookie;
   EXPECT_TRUE(agent->GetCookieStore()->Get(Soap::kSessionCookie, cookie));
   wrapped->Close();
   EXPECT_EQ("again!", s->Echo("again"));
   EXPECT_THROW(ServiceUserAgent(nullptr, "/sdk"), Kelvo::InvalidArgumentException);
}

// What a callback saw; Wait on the item returns after the callback did.
struct Outcome {
   std::mutex mutex;
   int calls = 0;
   Kelvo::System::ScheduledItem* item = nullptr;
   std::unique_ptr<Kelvo::Throwable> error;
   Ref<Any> result;
   // Captures this, so the Outcome must outlive the call; each test here waits on the item before
   // its Outcome goes out of scope.
   InvokeCallback Callback() {
      return [this](Kelvo::System::ScheduledItem* it, Kelvo::Exception* e, Any* r) {
         std::lock_guard<std::mutex> g(mutex);
         ++calls;
         item = it;
         if (e) error.reset(e->Clone());
         result = r;
      };
   }
};

// For each case the target method is delayed 600 ms, and starting the call must return within 300
// ms. Once the server has recorded the call it can no longer be cancelled. After Wait, the extra
// 50 ms gives a second callback time to show up, and exactly one callback must have come, with the
// item the start returned.
TEST_P(SoapHttp, StartInvokeReturnsBeforeTheAnswerAndReportsItOnce) {
   auto SeenCalls = [this] {
      std::lock_guard<std::mutex> g(server->seenMutex);
      return server->sessionIds.size();
   };
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->reason = "slow fault";
   service->toThrow = worse.get();
   Ref<Soap::SoapStubAdapter> impatient =
      Soap::CreateSoapStubAdapter(NewAgent(), "/sdk", VersionMap::Get().Find("ovt.version.unstable"));
   // A 150 ms time-out against the 600 ms delay makes the third case end in an HttpException.
   impatient->SetTimeoutUs(150'000);
   Ref<Ovt::ServiceStub> impatientStub(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), impatient.get(), nullptr));
   struct Case {
      const char* name;
      const char* slowMethod;
      std::function<void(const InvokeCallback&, Ref<Kelvo::System::ScheduledItem>&)> start;
      std::function<void(Outcome&)> check;
   };
   const Case cases[] = {
      {"result", "echo", [&](auto& cb, auto& item) { stub->Echo("late", cb, item); },
       [](Outcome& o) {
          EXPECT_FALSE(o.error) << o.error->what();
          auto* text = dynamic_cast<Primitive<std::string>*>(o.result.get());
          ASSERT_NE(text, nullptr);
          EXPECT_EQ(text->GetValue(), "late!");
       }},
      {"fault", "fail", [&](auto& cb, auto& item) { stub->Fail(1, cb, item); },
       [&](Outcome& o) {
          auto* fault = dynamic_cast<Ovt::Fault::Worse::Exception*>(o.error.get());
          ASSERT_NE(fault, nullptr) << (o.error ? o.error->what() : "no error");
          EXPECT_TRUE(worse->_IsEqual(fault->GetFault(), false));
          EXPECT_FALSE(o.result);
       }},
      {"HTTP failure", "nothing", [&](auto& cb, auto& item) { impatientStub->Nothing(cb, item); },
       [](Outcome& o) {
          EXPECT_NE(dynamic_cast<Kelvo::Http::HttpException*>(o.error.get()), nullptr)
             << (o.error ? o.error->what() : "no error");
          EXPECT_FALSE(o.result);
       }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      server->JoinAll();  // no server thread reads slowMethod while it changes
      server->slowMethod = c.slowMethod;
      server->delayMs = 600;
      size_t seenBefore = SeenCalls();
      Outcome outcome;
      Ref<Kelvo::System::ScheduledItem> item;
      auto start = std::chrono::steady_clock::now();
      c.start(outcome.Callback(), item);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
      auto* pooled = dynamic_cast<PooledInvoke*>(item.get());
      ASSERT_NE(pooled, nullptr);
      // Polls, for up to 10 s, until Run has recorded the call, so Cancel below is tried only
      // after the server has it.
      while (SeenCalls() == seenBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(pooled->Cancel()) << "a call the server has seen cannot be cancelled";
      pooled->Wait();
      EXPECT_TRUE(pooled->IsDone());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> g(outcome.mutex);
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_EQ(outcome.item, item.get());
      c.check(outcome);
   }
   server->delayMs = 0;
}

// 24 pool tasks each start a call with a callback and block in Wait. All must finish within 60 s,
// and each answer must match its own caller's index.
TEST_P(SoapHttp, CallersBlockingOnManyCallbackCallsFromPoolThreadsAllFinish) {
   constexpr int kCallers = 24;
   std::mutex mutex;
   std::condition_variable allDone;
   int finished = 0;
   std::vector<std::string> answers(kCallers);
   for (int i = 0; i < kCallers; ++i) {
      Kelvo::System::GetThreadPool().Post([&, i] {
         Outcome outcome;
         Ref<Kelvo::System::ScheduledItem> item;
         stub->Echo(std::to_string(i), outcome.Callback(), item);
         dynamic_cast<PooledInvoke&>(*item).Wait();
         std::lock_guard<std::mutex> g(mutex);
         if (auto* text = dynamic_cast<Primitive<std::string>*>(outcome.result.get())) answers[i] = text->GetValue();
         ++finished;
         allDone.notify_all();
      });
   }
   std::unique_lock<std::mutex> hold(mutex);
   ASSERT_TRUE(allDone.wait_for(hold, std::chrono::seconds(60), [&] { return finished == kCallers; }))
      << finished << " of " << kCallers << " callers finished";
   for (int i = 0; i < kCallers; ++i) EXPECT_EQ(answers[i], std::to_string(i) + "!");
}

// Replaces every string answer.
class Shouting : public ResultFilter, public Kelvo::ObjectImpl {
public:
   void Filter(MoRef*, ManagedMethod* method, Any* value, Ref<Any>& replacement) override {
      if (auto* text = dynamic_cast<Primitive<std::string>*>(value))
         replacement = new Primitive<std::string>(method->GetName() + ":" + text->GetValue());
   }
};

TEST_P(SoapHttp, AnAdapterOnAClientServiceCallsItsPathAndFiltersTheAnswers) {
   // The client service is given every enabled "ovt" version. The stub adapter made from it is
   // expected to pick ovt.version.unstable, and the filter must apply both to blocking calls and
   // to answers delivered through a callback.
   Ref<OstraService> client = CreateOstraService("ovt", new ServiceUserAgent(agent, "/sdk"), nullptr);
   client->SetVersions(VersionMap::Get().GetAllEnabledVersions("ovt", true));
   Ref<Shouting> filter(new Shouting());
   Ref<Soap::SoapStubAdapter> through = CreateSoapStubAdapter(client.get(), filter.get(), -1, 5'000'000, std::nullopt);
   EXPECT_EQ(through->GetVersion(), VersionMap::Get().Find("ovt.version.unstable"));
   Ref<Ovt::ServiceStub> s(new Ovt::ServiceStub(new MoRef("ovt.Service", "svc-1"), through.get(), nullptr));
   EXPECT_EQ(s->Echo("w"), "echo:w!");
   EXPECT_EQ(s->Count(41, 7), 42) << "answers of other kinds pass unchanged";
   Outcome outcome;
   Ref<Kelvo::System::ScheduledItem> item;
   s->Echo("cb", outcome.Callback(), item);
   dynamic_cast<PooledInvoke&>(*item).Wait();
   auto* text = dynamic_cast<Primitive<std::string>*>(outcome.result.get());
   ASSERT_NE(text, nullptr);
   EXPECT_EQ(text->GetValue(), "echo:cb!");
}

// Runs every SoapHttp test once per transport, named with the Tcp, Unix or Tls suffix.
INSTANTIATE_TEST_SUITE_P(Transports, SoapHttp, ::testing::Values(Transport::Tcp, Transport::Unix, Transport::Tls),
                         [](const ::testing::TestParamInfo<Transport>& p) { return Name(p.param); });

}  // namespace
