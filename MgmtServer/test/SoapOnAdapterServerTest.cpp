// SOAP over HTTP into the daemon's adapter server, whose workers decode the
// calls, against the same stack with the call decoded on the HTTP I/O thread
// (a server that only forwards Invoke_Task): the same requests must get the
// same answers, byte for byte, whether the queue has room or not.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Socket.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Soap/ClientCodec.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/VersionMap.h"
#include "TestSupport.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Threads.h"

using Kelvo::Ref;
using ZeltaOvrel::AdapterServerImpl;

namespace {

// Log file of the one application, searched for request lines.
std::string gLogFile;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("soap-adapterserver-test", "info");
      // Run once, before any test encodes a call.
      Ovrel::InitializeStaticTypes();
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Hands every call to the daemon's adapter server through Invoke_Task only,
// so that the SOAP handler decodes it first.
class ForwardingServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   explicit ForwardingServer(Ref<AdapterServerImpl> inner) : _inner(std::move(inner)) {}
   void Invoke(Ovrel::Activation* a) override { _inner->Invoke(a); }
   // Calls arriving here have already been decoded by the SOAP handler; this is the path that
   // decodes on the HTTP I/O thread.
   void Invoke_Task(Ovrel::Activation* a) override { _inner->Invoke_Task(a); }
   bool Validate(Ovrel::Activation* a) override { return _inner->Validate(a); }
   void FilterResponse(Ovrel::Activation* a, Ovrel::Any* value, Ref<Ovrel::Any>& r) override {
      _inner->FilterResponse(a, value, r);
   }
   void AddValidator(Ovrel::ActivationValidator* v) override { _inner->AddValidator(v); }
   void AddResponseFilter(Ovrel::ActivationResponseFilter* f) override { _inner->AddResponseFilter(f); }
   void LookupObject(Ovrel::MoRef* ref, Ref<Ovrel::ManagedObject>& out) override { _inner->LookupObject(ref, out); }
   void RegisterObject(Ovrel::ManagedObject* o) override { _inner->RegisterObject(o); }
   void UnregisterObject(Ovrel::ManagedObject* o) override { _inner->UnregisterObject(o); }

private:
   Ref<AdapterServerImpl> _inner;
};

// Echo that holds a call of the text "hold" until the latch opens.
class HoldingService : public ServiceImpl {
public:
   using ServiceImpl::ServiceImpl;
   // A "hold" call opens held and then blocks the worker until release opens; other texts pass
   // straight through.
   std::string Echo(const std::string& text) override {
      if (text == "hold") {
         held.Open();
         release.Wait();
      }
      return ServiceImpl::Echo(text);
   }
   ZeltaTest::Latch held;
   ZeltaTest::Latch release;
};

// Both paths share one HTTP service: /sdk reaches the adapter server directly, /plain goes through
// ForwardingServer.
const char kDecoding[] = "/sdk";
const char kForwarding[] = "/plain";
// Body cap for both adapters: 16 × 1024 = 16384 bytes.
constexpr size_t kCap = 16 * 1024;

// Builds one raw HTTP/1.1 POST. An empty contentType or action leaves its header out, and
// Content-Length is the body's size.
std::string Post(const char* path, const std::string& action, const std::string& body,
                 const std::string& contentType = "text/xml; charset=utf-8") {
   std::string head = std::string("POST ") + path + " HTTP/1.1\r\nHost: localhost\r\n";
   if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
   if (!action.empty()) head += "SOAPAction: \"" + action + "\"\r\n";
   return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An answer without what differs from one answer to the next: its date and
// the new session's cookie.
std::string Comparable(const std::string& answer) {
   // Drops each Date and Set-Cookie header line with its CRLF.
   static const std::regex varying("(Date|Set-Cookie): [^\r]*\r\n");
   return std::regex_replace(answer, varying, "");
}

// The number after "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413. Any answer not starting that way,
// empty included, gives 0.
int StatusOf(const std::string& answer) {
   return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

class SoapOnAdapterServer : public ::testing::Test {
protected:
   void SetUp() override {
      // With one worker, one held call plus one queued call fill the server, which the full-queue
      // test relies on.
      pool = ZeltaTest::OneWorkerPool();
      server = new AdapterServerImpl(1, pool.get());
      service = new HoldingService("svc-1");
      server->RegisterObject(service.get());
      // Fills port with the loopback port the HTTP service listens on.
      http = KelvoHttpTest::CreateLoopbackHttpSvc(port);
      Ovrel::Soap::Limits limits;
      limits.maxBodyBytes = kCap;
      // Both paths get the same limits and namespace, so only the route to the adapter server
      // differs.
      for (const auto& [path, adapterServer] :
           {std::make_pair(kDecoding, Ref<Ovrel::AdapterServer>(server.get())),
            std::make_pair(kForwarding, Ref<Ovrel::AdapterServer>(new ForwardingServer(server)))}) {
         Ref<Ovrel::Soap::SoapService> soap =
            Ovrel::Soap::CreateSoapServiceOnHttp(nullptr, http, path, adapterServer.get());
         Ref<Ovrel::Soap::Adapter> adapter = Ovrel::Soap::CreateHttpAdapter(nullptr, "", nullptr, soap.get());
         adapter->EnableServiceAPI("ovt", true);
         adapter->SetLimits(limits);
         adapter->Start();
         adapters.push_back(adapter);
         soaps.push_back(soap);
      }
      http->Start();
   }
   // release opens first so a held call cannot block shutdown; adapters and HTTP stop before the
   // pool is shut down.
   void TearDown() override {
      service->release.Open();
      for (auto& adapter : adapters) adapter->Stop();
      http->Stop();
      pool->Shutdown(5'000'000);
      server->UnregisterObject(service.get());
   }

   // Encodes an echo call on the given object id at the unstable ovt version and keeps only the
   // body.
   static std::string EchoBody(const std::string& text, const char* id = "svc-1") {
      Ref<Ovrel::Any> arg(new Ovrel::Primitive<std::string>(text));
      Ref<Ovrel::MoRef> self(new Ovrel::MoRef("ovt.Service", id));
      return Ovrel::Soap::EncodeCall(Ovrel::VersionMap::Get().Find("ovt.version.unstable"), self.get(),
                                     Ovrel::GetMoType<Ovt::Service>()->GetMethod("echo"), {arg}, nullptr)
         .body;
   }
   static std::string Envelope(const std::string& body) {
      return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
             "</soapenv:Body></soapenv:Envelope>";
   }

   struct Row {
      const char* name;
      std::string action;
      std::string body;
      std::string contentType = "text/xml; charset=utf-8";
   };
   // Row order matters: the first test picks rows 1 and 2 by index as the exact-cap and one-over
   // cases.
   std::vector<Row> Requests() const {
      const std::string v = "urn:ovt/1.0";
      const std::string good = EchoBody("hi");
      return {
         {"call", v, good},
         {"body of exactly the cap", v, good + std::string(kCap - good.size(), ' ')},
         {"body one byte over the cap", v, good + std::string(kCap + 1 - good.size(), ' ')},
         {"malformed XML", v, Envelope("<OvtEcho <>")},
         {"DOCTYPE", v, "<!DOCTYPE x [<!ENTITY e \"e\">]>" + good},
         {"unknown method", v,
          Envelope("<OvtNope xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtNope>")},
         {"unknown object", v, EchoBody("hi", "svc-none")},
         {"namespace not enabled", "urn:zun/7.0.3.0", good},
         {"no SOAPAction", "", good},
         {"truncated XML", v, good.substr(0, good.size() / 2)},
         {"not text/xml", v, good, "application/soap+xml"},
      };
   }

   // One request on a connection of its own.
   std::string Ask(const char* path, const Row& row) {
      // A fresh connection per request, so each answer is read alone with no pipelining.
      KelvoHttpTest::RawClient client(port);
      client.Send(Post(path, row.action, row.body, row.contentType));
      return client.ReadAnswers(1);
   }

   std::unique_ptr<Kelvo::System::ThreadPool> pool;
   Ref<AdapterServerImpl> server;
   Ref<HoldingService> service;
   Ref<Kelvo::Http::HttpSvc> http;
   std::vector<Ref<Ovrel::Soap::SoapService>> soaps;
   std::vector<Ref<Ovrel::Soap::Adapter>> adapters;
   int port = 0;
};

TEST_F(SoapOnAdapterServer, EveryRequestGetsTheAnswerOfTheDecodeOnTheIoThread) {
   for (const Row& row : Requests()) {
      std::string decoded = Ask(kDecoding, row);
      std::string forwarded = Ask(kForwarding, row);
      // Every decoded request must get an HTTP status line, faults included.
      EXPECT_NE(0, StatusOf(decoded)) << row.name << "\n" << decoded;
      EXPECT_EQ(Comparable(forwarded), Comparable(decoded)) << row.name;
   }
   EXPECT_EQ(200, StatusOf(Ask(kDecoding, Requests()[1])));
   EXPECT_EQ(413, StatusOf(Ask(kDecoding, Requests()[2])));
   // In the loop only "call" and the exact-cap row reach echo, once per path, which gives 4. The
   // extra exact-cap request above adds one, for 5.
   EXPECT_EQ(std::vector<std::string>(5, "Echo:hi"), service->calls);
}

TEST_F(SoapOnAdapterServer, AFullQueueRefusesAsBeforeAndBadInputStillGetsItsOwnFault) {
   // running takes the only worker; pending then waits in the queue, polled for up to 500 × 2 ms =
   // 1 s.
   KelvoHttpTest::RawClient running(port);
   running.Send(Post(kDecoding, "urn:ovt/1.0", EchoBody("hold")));
   service->held.Wait();
   KelvoHttpTest::RawClient pending(port);
   pending.Send(Post(kDecoding, "urn:ovt/1.0", EchoBody("pending")));
   for (int i = 0; i < 500 && server->GetPendingCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   ASSERT_EQ(1u, server->GetPendingCount());

   for (const Row& row : Requests()) {
      std::string decoded = Ask(kDecoding, row);
      EXPECT_EQ(Comparable(Ask(kForwarding, row)), Comparable(decoded)) << row.name;
      // With the queue full, a valid call is refused with 500 and the pending message. Malformed
      // XML still gets its own parse fault, because decoding happens before the queue check.
      if (std::string(row.name) == "call") {
         EXPECT_EQ(500, StatusOf(decoded)) << decoded;
         EXPECT_NE(std::string::npos, decoded.find("The request is rejected due to too many pending requests"))
            << decoded;
      }
      if (std::string(row.name) == "malformed XML") {
         EXPECT_EQ(std::string::npos, decoded.find("too many pending")) << decoded;
      }
   }
   EXPECT_GE(ZeltaTest::LogLinesWith(gLogFile, "Request 'echo' on 'svc-1' from '").size(), 2u);
   // The refusals left the queued call as the only pending one.
   EXPECT_EQ(1u, server->GetPendingCount());

   // Releasing the held call lets it and then the queued call finish with their own answers.
   service->release.Open();
   EXPECT_NE(std::string::npos, running.ReadAnswers(1).find("hold!"));
   EXPECT_NE(std::string::npos, pending.ReadAnswers(1).find("pending!"));
}

TEST_F(SoapOnAdapterServer, PipelinedCallsOnOneConnectionAreAnsweredInOrder) {
   KelvoHttpTest::RawClient client(port);
   std::string requests;
   // Four requests in one write on one connection, with the malformed one third.
   for (const char* text : {"first", "second"}) requests += Post(kDecoding, "urn:ovt/1.0", EchoBody(text));
   requests += Post(kDecoding, "urn:ovt/1.0", Envelope("<OvtEcho <>"));
   requests += Post(kDecoding, "urn:ovt/1.0", EchoBody("third"));
   client.Send(requests);
   std::string answers = client.ReadAnswers(4);
   // The fault answers in place without closing the connection, so "third" is still run; the
   // service sees only the three valid echoes.
   ASSERT_EQ(4, KelvoHttpTest::RawClient::CountComplete(answers, false)) << answers;
   size_t first = answers.find("first!");
   size_t second = answers.find("second!");
   size_t fault = answers.find("<soapenv:Fault>");
   size_t third = answers.find("third!");
   EXPECT_LT(first, second);
   EXPECT_LT(second, fault);
   EXPECT_LT(fault, third);
   EXPECT_NE(std::string::npos, third);
   EXPECT_EQ(std::vector<std::string>({"Echo:first", "Echo:second", "Echo:third"}), service->calls);
}

}  // namespace
