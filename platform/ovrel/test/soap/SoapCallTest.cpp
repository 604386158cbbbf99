// Calls through the SOAP codec without HTTP: the client codec encodes a call,
// the request handler decodes it and hands it to an adapter server that runs
// the test service, and the client codec reads the answer. Every value kind
// of the test library, faults both ways, request-context entries, bodies fed
// in pieces, and a table of bad requests.
#include <gtest/gtest.h>

#include <map>

#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/Soap/ClientCodec.h"
#include "Ovrel/Soap/RequestHandler.h"
#include "Ovt/Types.h"
#include "SoapTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace Ovrel;

// Runs every call at once on the calling thread.
class DirectServer : public AdapterServer, public Kelvo::ObjectImpl {
public:
   // Served objects keyed by the id of their MoRef; Invoke_Task finds the target here, and any id
   // not in the map is answered with ManagedObjectNotFound instead of running a method.
   std::map<std::string, Kelvo::Ref<ManagedObject>> objects;
   // Recorded on each call that gets past the refusal switch, before the object lookup, so a call
   // to an unknown object still leaves its context and version here for the test to read.
   Kelvo::Ref<RequestContext> lastContext;
   Version* lastVersion = nullptr;
   // Counts every entry into Invoke_Task, including the ones that then throw, so a test can prove
   // that a refused request never reached the server (0) and that a good one reached it once.
   int calls = 0;
   // When set, Invoke_Task throws a plain std::runtime_error before touching the activation, and
   // the caller is expected to get a SystemError whose reason is that exception's text.
   bool refuseWithPlainException = false;

   // A no-op; method calls run only through Invoke_Task.
   void Invoke(Activation*) override {}
   // Steps: count the call, optionally throw, record context and version, look up the target, run
   // the method by index on its owner type, then answer with the result or with the thrown
   // MethodFault.
   void Invoke_Task(Activation* a) override {
      ++calls;
      if (refuseWithPlainException) throw std::runtime_error("queue gone");
      lastContext = a->GetRequestContext();
      lastVersion = a->GetVersion();
      Kelvo::Ref<ActivationResponse> response = a->GetResponse();
      auto it = objects.find(a->GetMoRef()->GetId());
      if (it == objects.end()) {
         Kelvo::Ref<Fault::ManagedObjectNotFound> f(new Fault::ManagedObjectNotFound());
         f->obj = a->GetMoRef();
         // The fault carries the MoRef exactly as requested, so the client can read back the
         // unknown id and type name from the answer.
         return response->SendFault(f.get());
      }
      try {
         Kelvo::Ref<Any> result;
         // Dispatches by the method's index on its owning type rather than by name; the result is
         // written into result by reference and may stay null for methods without one.
         a->GetMethod()->GetOwner()->Invoke(it->second.get(), a->GetMethod()->GetIndex(), a->GetArguments(), result);
         response->SendResult(result.get());
      } catch (MethodFault::Exception& e) {
         response->SendFault(e.GetFault());
      }
   }
   // Accepts every activation, so no request in these tests is refused by validation.
   bool Validate(Activation*) override { return true; }
   // Passes the value through unchanged, so the answer holds exactly what the service returned.
   void FilterResponse(Activation*, Any* value, Kelvo::Ref<Any>& r) override { r = value; }
   void AddValidator(ActivationValidator*) override {}
   void AddResponseFilter(ActivationResponseFilter*) override {}
   // These hooks do nothing; the objects map above is the only way a call finds its target.
   void LookupObject(MoRef*, Kelvo::Ref<ManagedObject>&) override {}
   void RegisterObject(ManagedObject*) override {}
   void UnregisterObject(ManagedObject*) override {}
};

// Fixture joining client codec and request handler in memory: Call encodes, Post hands the bytes
// to the handler, and the answer is decoded with the same method description.
class SoapCall : public Registered {
protected:
   // Each test starts with one service registered under "svc-1", the "ovt" namespace enabled, and
   // self pointing at that service.
   void SetUp() override {
      service = new ServiceImpl("svc-1");
      server = new DirectServer();
      server->objects["svc-1"] = service.get();
      // Only "ovt" is enabled, which is why a SOAPAction in the urn:zun namespace is refused as
      // not enabled.
      config.namespaces = {{"ovt", true}};
      type = GetMoType<Ovt::Service>();
      self = new MoRef("ovt.Service", "svc-1");
   }

   // Looks a version up by its name in the global version map.
   Version* V(const char* name) { return VersionMap::Get().Find(name); }

   // The handler answers through a callback captured by reference; the test expects exactly one
   // completion, so every path, faults included, must call back once and synchronously.
   Soap::HttpAnswer Post(const std::string& action, const std::string& body) {
      Soap::HttpAnswer answer;
      int completions = 0;
      Soap::HandleSoapPost(*server, config, action, body, nullptr, [&](Soap::HttpAnswer&& a) {
         answer = std::move(a);
         ++completions;
      });
      EXPECT_EQ(1, completions);
      return answer;
   }

   // Without a version the unstable one is used, since it serves every method of the test service;
   // a fault in the answer leaves as an exception thrown by DecodeAnswer.
   Kelvo::Ref<Any> Call(const char* method, std::vector<Kelvo::Ref<Any>> args,
                        Version* version = nullptr, RequestContext* context = nullptr) {
      if (!version) version = V("ovt.version.unstable");
      ManagedMethod* m = type->GetMethod(method);
      // Streams the method name so a typo in a table row says which name was not found.
      EXPECT_NE(m, nullptr) << method;
      Soap::EncodedCall call = Soap::EncodeCall(version, self.get(), m, args, context);
      Soap::HttpAnswer answer = Post(call.soapAction, call.body);
      // Kept before decoding, so failure messages can show the raw answer even when DecodeAnswer
      // throws.
      lastAnswer = answer.body;
      return Soap::DecodeAnswer(answer.status, answer.body, m);
   }

   Kelvo::Ref<ServiceImpl> service;
   Kelvo::Ref<DirectServer> server;
   Soap::EndpointConfig config;
   ManagedObjectType* type = nullptr;
   Kelvo::Ref<MoRef> self;
   std::string lastAnswer;
};

using Gen::Box;

// Each row is encoded, run on the test service and decoded; an empty expected means the call
// answers no value.
TEST_F(SoapCall, EveryValueKindOfTheTestLibraryTravelsBothWays) {
   SoapTest::ValueFiller filler(V("ovt.version.unstable"));
   Kelvo::Ref<Any> holder = filler.MakeObject(GetDoType<Ovt::Holder>(), 0);
   // The names array holds a string that needs escaping and an empty string, both of which must
   // come back unchanged.
   auto* names = new Array<std::string>();
   names->Append("a<b");
   names->Append("");
   auto* leaves = new DataArray<Ovt::Leaf>();
   leaves->Append(MakeLeaf("x", 3).get());
   leaves->Append(MakeLeaf("y").get());
   auto* numbers = new Array<int>({1, -2, 3});
   // A fault object sent as a plain value in an any-typed argument, not thrown.
   Kelvo::Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->reason = "as a value";
   worse->level.SetValue(2);
   // Expected values follow the service: echo appends "!", count turns 41 into 42 with its second
   // argument unset, big answers 1 << 33 = 8589934592, beyond int32, and when moves the year from
   // 2026 to 2027.
   struct Row {
      const char* method;
      std::vector<Kelvo::Ref<Any>> args;
      Kelvo::Ref<Any> expected;
   } rows[] = {
      {"echo", {Box(std::string("a<b&c\r\n"))}, Box(std::string("a<b&c\r\n!"))},
      {"echoOpt", {Kelvo::Ref<Any>()}, Kelvo::Ref<Any>()},
      {"toggle", {Box(true), Box(false)}, Box(false)},
      {"count", {Box(int32_t(41)), Kelvo::Ref<Any>()}, Box(int32_t(42))},
      {"big", {Box(int32_t(1)), Box(int64_t(-5))}, Box(int64_t(1) << 33)},
      {"paint", {Box(Ovt::Color::red)}, Box(Ovt::Color::blue)},
      {"store", {holder}, holder},
      {"list", {Kelvo::Ref<Any>(names)}, Kelvo::Ref<Any>(names)},
      {"leaves", {Kelvo::Ref<Any>(leaves)}, Kelvo::Ref<Any>(leaves)},
      {"refer", {Kelvo::Ref<Any>(new MoRef("ovt.Service", "svc-2"))}, Kelvo::Ref<Any>(new MoRef("ovt.Service", "svc-2"))},
      {"when", {Box(Kelvo::System::DateTime{2026, 2, 3, 4, 5, 6, 7})}, Box(Kelvo::System::DateTime{2027, 2, 3, 4, 5, 6, 7})},
      {"anyOf", {Kelvo::Ref<Any>(MakeLeaf("in any", 1).get())}, Kelvo::Ref<Any>(MakeLeaf("in any", 1).get())},
      {"anyOf", {Kelvo::Ref<Any>(numbers)}, Kelvo::Ref<Any>(numbers)},
      {"anyOf", {Kelvo::Ref<Any>(worse.get())}, Kelvo::Ref<Any>(worse.get())},
      {"anyOf", {Box(int64_t(7))}, Box(int64_t(7))},
      {"nothing", {}, Kelvo::Ref<Any>()},
      {"start", {Box(int32_t(3))}, Kelvo::Ref<Any>(new MoRef("ovt.Task", "task-3"))},
   };
   // A fault ends only its own row, so one broken value kind does not hide the rest.
   for (const Row& r : rows) {
      Kelvo::Ref<Any> result;
      try {
         result = Call(r.method, r.args);
      } catch (MethodFault::Exception& e) {
         ADD_FAILURE() << r.method << ": " << e.GetFault()->msg << "\n" << lastAnswer;
         continue;
      }
      EXPECT_TRUE(AreEqualAnys(r.expected.get(), result.get()))
         << r.method << ": " << (result ? result->ToString() : "null") << "\n" << lastAnswer;
   }
   // The service records its calls in order; index 6 is the seventh row, "store", so its record
   // must name the holder sent in that row.
   EXPECT_EQ("Store:" + static_cast<Ovt::Holder*>(holder.get())->name, service->calls[6]);
   // a property read
   service->content = static_cast<Ovt::Holder*>(holder.get());
   // A property is read through the same call path as a method with no arguments.
   Kelvo::Ref<Any> content = Call("content", {});
   EXPECT_TRUE(AreEqualAnys(holder.get(), content.get())) << lastAnswer;
}

// A thrown fault must decode into its own class, with every field, and an unknown target into
// ManagedObjectNotFound.
TEST_F(SoapCall, FaultsArriveAsTheirOwnClass) {
   Kelvo::Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->msg = "worse <news>";
   worse->reason = "r";
   worse->level.SetValue(7);
   // The service throws whatever toThrow holds from the faulting methods.
   service->toThrow = worse.get();
   try {
      Call("fail", {Box(int32_t(1))});
      ADD_FAILURE() << "no fault";
   } catch (Ovt::Fault::Worse::Exception& e) {
      // The message contains "<" and ">", so equality also shows that the fault text was escaped
      // and read back.
      EXPECT_TRUE(worse->_IsEqual(e.GetFault(), false)) << lastAnswer;
   }
   Kelvo::Ref<Ovt::Fault::Denied> denied(new Ovt::Fault::Denied());
   denied->who.SetValue("me");
   service->toThrow = denied.get();
   // The decoded Denied fault must be catchable as a NoPermission exception.
   EXPECT_THROW(Call("deny", {}), Zun::Fault::NoPermission::Exception);
   // an object the server does not know
   self = new MoRef("ovt.Service", "svc-9");
   // self now names "svc-9", which is not in server->objects, so DirectServer answers
   // ManagedObjectNotFound.
   try {
      Call("nothing", {});
      ADD_FAILURE() << "no fault";
   } catch (Fault::ManagedObjectNotFound::Exception& e) {
      auto* f = static_cast<Fault::ManagedObjectNotFound*>(e.GetFault());
      ASSERT_TRUE(f->obj);
      EXPECT_EQ("svc-9", f->obj->GetId());
      EXPECT_EQ("ovt.Service", f->obj->GetTypeName());
   }
}

// A non-fault exception from the adapter server must still produce exactly one answer, checked by
// Post, carrying a SystemError.
TEST_F(SoapCall, AnAdapterServerThatThrowsStillAnswersTheCaller) {
   server->refuseWithPlainException = true;
   try {
      Call("nothing", {});
      ADD_FAILURE() << "no fault";
   } catch (Fault::SystemError::Exception& e) {
      EXPECT_EQ("queue gone", static_cast<Fault::SystemError*>(e.GetFault())->reason);
   }
}

// DecodeAnswer reads a SOAP fault whatever the HTTP status, and turns a non-SOAP answer into a
// fault naming the status.
TEST_F(SoapCall, TheClientReadsFaultsWhateverTheStatusAndRefusesOtherAnswers) {
   ManagedMethod* nothing = type->GetMethod("nothing");
   // One byte over maxBodyBytes is enough for the handler to answer 413, which the client reads as
   // InvalidArgument.
   Soap::HttpAnswer tooLarge = Post("urn:ovt/1.0", std::string(config.limits.maxBodyBytes + 1, ' '));
   ASSERT_EQ(413, tooLarge.status);
   EXPECT_THROW(Soap::DecodeAnswer(tooLarge.status, tooLarge.body, nothing), Fault::InvalidArgument::Exception);
   struct Row {
      int status;
      std::string body;
      const char* reason;
   } rows[] = {
      {502, "<html>bad gateway</html>", "HTTP status 502"},
      {404, "", "HTTP status 404"},
   };
   // A body that holds no SOAP fault gives a SystemError whose reason is only "HTTP status" and
   // the number, whether the body is empty or HTML.
   for (const Row& r : rows) {
      try {
         Soap::DecodeAnswer(r.status, r.body, nothing);
         ADD_FAILURE() << r.status;
      } catch (Fault::SystemError::Exception& e) {
         EXPECT_EQ(r.reason, static_cast<Fault::SystemError*>(e.GetFault())->reason);
      }
   }
   // the namespace declared on the fault element (as written) or on <detail>
   const std::string forms[] = {
      "<detail><OvtBadFault xmlns=\"urn:ovt\" xsi:type=\"OvtBad\"><reason>r</reason></OvtBadFault></detail>",
      "<detail xmlns=\"urn:ovt\"><OvtBadFault xsi:type=\"OvtBad\"><reason>r</reason></OvtBadFault></detail>",
   };
   // Both placements of the namespace must resolve OvtBad to the same fault class and keep its
   // reason field.
   for (const std::string& detail : forms) {
      // The envelope declares xsi itself, since each detail form uses xsi:type without declaring
      // it.
      std::string body = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><soapenv:Fault>"
                         "<faultcode>soapenv:Server</faultcode><faultstring>bad</faultstring>" +
                         detail + "</soapenv:Fault></soapenv:Body></soapenv:Envelope>";
      try {
         Soap::DecodeAnswer(500, body, nothing);
         ADD_FAILURE() << "no fault";
      } catch (Ovt::Fault::Bad::Exception& e) {
         EXPECT_EQ("r", static_cast<Ovt::Fault::Bad*>(e.GetFault())->reason) << detail;
      }
   }
   // a fault without detail keeps its text
   const std::string bare =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><soapenv:Fault>"
      "<faultcode>soapenv:Server</faultcode><faultstring>gone &amp; lost</faultstring></soapenv:Fault>"
      "</soapenv:Body></soapenv:Envelope>";
   // With no detail the fault decodes as a plain RuntimeFault, and its faultstring is unescaped,
   // so "&amp;" reads back as "&".
   try {
      Soap::DecodeAnswer(500, bare, nothing);
      ADD_FAILURE() << "no fault";
   } catch (MethodFault::Exception& e) {
      EXPECT_EQ(typeid(RuntimeFault), typeid(*e.GetFault()));
      EXPECT_EQ("gone & lost", e.GetFault()->msg);
   }
}

// operationID and the span fields must reach the server's request context, while the realUser
// entry set by the caller must not.
TEST_F(SoapCall, RequestContextEntriesTravelButNotTheRealUser) {
   Kelvo::Ref<RequestContext> context(new RequestContext());
   context->Set("operationID", new Primitive<std::string>("op-0123456789abcdef"));
   Kelvo::SpanContext span;
   span.fields["trace-id"] = "abc";
   span.fields["span-id"] = "def";
   SetSpanContext(*context, span);
   context->Set("realUser", new Primitive<std::string>("root"));
   // Sent with version1, so the server must see that version rather than the default unstable one.
   Call("nothing", {}, V("ovt.version.version1"), context.get());
   ASSERT_TRUE(server->lastContext);
   EXPECT_EQ(V("ovt.version.version1"), server->lastVersion);
   auto op = server->lastContext->Get("operationID");
   ASSERT_TRUE(op);
   EXPECT_EQ("op-0123456789abcdef", NarrowTo<Primitive<std::string>>(op.get())->GetValue());
   // Span fields are set and read through SetSpanContext and GetSpanContext, not as a raw context
   // entry.
   EXPECT_EQ(span.fields, GetSpanContext(server->lastContext.get()).fields);
   EXPECT_FALSE(server->lastContext->Get("realUser"));
}

// Sizes 1, 7 and 4096 split the body inside names, attributes and entities; the last piece takes
// the remainder, so a 100-byte body fed by 7 ends with a 2-byte piece at offset 98.
TEST_F(SoapCall, BodiesFedInPiecesDecodeAsWhole) {
   SoapTest::ValueFiller filler(V("ovt.version.unstable"));
   Kelvo::Ref<Any> holder = filler.MakeObject(GetDoType<Ovt::Holder>(), 0);
   Version* version = V("ovt.version.unstable");
   ManagedMethod* store = type->GetMethod("store");
   Soap::EncodedCall call = Soap::EncodeCall(version, self.get(), store, {holder}, nullptr);
   for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
      // A new decoder for each piece size, so no state from the previous split carries over.
      Soap::RequestDecoder decoder(version);
      for (size_t at = 0; at < call.body.size(); at += piece)
         decoder.Feed(call.body.data() + at, std::min(piece, call.body.size() - at));
      Soap::DecodedCall decoded = decoder.Finish();
      EXPECT_EQ(store, decoded.method);
      ASSERT_EQ(1u, decoded.args.size());
      EXPECT_TRUE(AreEqualAnys(holder.get(), decoded.args[0].get())) << piece;
   }
}

// Declares the soapenv, xsi and xsd prefixes that the hand-written bodies use; header is inserted
// as given before the Body and must carry its own Header element.
std::string Envelope(const std::string& body, const std::string& header = std::string()) {
   return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
          header + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// n is raw XML, so rows can put bad text, attributes or extra elements in the parameter.
std::string CountCall(const std::string& n) {
   return Envelope("<OvtCount xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this>" + n + "</OvtCount>");
}

std::string StoreCall(const std::string& holder) {
   return Envelope("<OvtStore xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this>" + holder + "</OvtStore>");
}

// Wraps returnval in the method's Response element in the ovt namespace; method must be the WSDL
// name, as "OvtStore".
std::string Answer(const std::string& method, const std::string& returnval) {
   return Envelope("<" + method + "Response xmlns=\"urn:ovt\">" + returnval + "</" + method + "Response>");
}

// Decoders on one thread share a reset parser: whatever a refused or
// abandoned request left behind must not reach the next one.
TEST_F(SoapCall, ARequestAfterARefusedOrAbandonedOneDecodesWhole) {
   // Each refused or dropped body is followed by a good count call that must decode as count with
   // n = 7.
   Version* version = V("ovt.version.unstable");
   const std::string good = CountCall("<n>7</n>");
   // substr(21) drops the 21-character "<?xml version=\"1.0\"?>" from the count call, so the only
   // declaration stays ahead of the DOCTYPE.
   const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"7\">]>" + CountCall("<n>&e;</n>").substr(21);
   // Half a good request, a DOCTYPE with an entity, malformed XML, and a call padded with 70000
   // spaces each leave the parser in a different state.
   const std::string before[] = {good.substr(0, good.size() / 2), entity, Envelope("<OvtCount <>"),
                                 CountCall("<n>1</n>" + std::string(70000, ' '))};
   for (const std::string& body : before) {
      // Each body is tried once left unfinished and once finished, since either one can leave
      // state behind.
      for (bool finish : {false, true}) {
         {
            // The inner scope destroys this decoder before the good one is built, as a later
            // request on the same thread would see it.
            Soap::RequestDecoder decoder(version);
            try {
               decoder.Feed(body.data(), body.size());
               // Faults here are expected and ignored; only the next request matters.
               if (finish) decoder.Finish();
            } catch (MethodFault::Exception&) {
            }
         }
         Soap::RequestDecoder decoder(version);
         decoder.Feed(good.data(), good.size());
         Soap::DecodedCall decoded = decoder.Finish();
         EXPECT_EQ(type->GetMethod("count"), decoded.method) << body.substr(0, 60);
         ASSERT_FALSE(decoded.args.empty());
         // Null if the value was not decoded as an int32 primitive, which would mean the parameter
         // was read against the wrong state.
         auto* n = dynamic_cast<Primitive<int32_t>*>(decoded.args[0].get());
         ASSERT_NE(nullptr, n) << body.substr(0, 60);
         EXPECT_EQ(7, n->GetValue());
      }
   }
}

// The decoder's frames are kept for the thread's next request; the values
// they built must not stay alive with them.
TEST_F(SoapCall, ADecodedValueIsHeldOnlyByItsCaller) {
   Version* version = V("ovt.version.unstable");
   SoapTest::ValueFiller filler(version);
   Kelvo::Ref<Any> holder = filler.MakeObject(GetDoType<Ovt::Holder>(), 0);
   Soap::EncodedCall call = Soap::EncodeCall(version, self.get(), type->GetMethod("store"), {holder}, nullptr);
   Kelvo::Ref<Any> decodedHolder;
   {
      Soap::RequestDecoder decoder(version);
      decoder.Feed(call.body.data(), call.body.size());
      Soap::DecodedCall decoded = decoder.Finish();
      ASSERT_EQ(1u, decoded.args.size());
      decodedHolder = decoded.args[0];
   }
   ASSERT_NE(nullptr, dynamic_cast<Ovt::Holder*>(decodedHolder.get()));
   // A count of 1 means only decodedHolder still holds the value.
   EXPECT_EQ(1, decodedHolder->GetRefCount());
}

// A nil property leaves the member at its default, and a nil argument leaves the optional value
// unset; both "true" and "1" are read as nil.
TEST_F(SoapCall, NilValuesAreUnsetAndNilValuePropertiesKeepTheirDefault) {
   const std::string body = Envelope(
      "<OvtStore xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this><holder><name xsi:nil=\"true\"/>"
      "<count xsi:nil=\"1\"/><child xsi:nil=\"true\"/><req><label>r</label></req></holder></OvtStore>");
   Soap::HttpAnswer answer = Post("urn:ovt/1.0", body);
   ASSERT_EQ(200, answer.status) << answer.body;
   // The holder's name was nil, so the service records "Store:" with an empty name.
   EXPECT_EQ("Store:", service->calls.back());
   const std::string none = Envelope(
      "<OvtEchoOpt xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this><text xsi:nil=\"true\"/></OvtEchoOpt>");
   ASSERT_EQ(200, Post("urn:ovt/1.0", none).status);
   // The service saw the nil text as unset, not as an empty string.
   EXPECT_FALSE(service->lastOptString.IsSet());
}

// The body uses other prefixes, white space between elements, a header with mustUnderstand="0",
// and repeated elements for an array.
TEST_F(SoapCall, RequestsInTheFormsOfOtherClientsAreRead) {
   // prefixed and qualified elements, white space between elements, a
   // mustUnderstand header, xsi:type with other prefixes, a quoted SOAPAction
   const std::string body =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "  <soap-env:Header>\n"
      "    <operationID xmlns:x=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:t=\"http://www.w3.org/2001/XMLSchema\" soap-env:mustUnderstand=\"0\" x:type=\"t:string\">op-7</operationID>\n"
      "  </soap-env:Header>\n"
      "  <soap-env:Body>\n"
      "    <ns0:OvtStore xmlns:ns0=\"urn:ovt\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "      <ns0:_this type=\"OvtService\">svc-1</ns0:_this>\n"
      "      <ns0:holder>\n"
      "        <ns0:name>a &amp; b</ns0:name>\n"
      "        <ns0:count>\n 12 \n</ns0:count>\n"
      "        <ns0:color>green</ns0:color>\n"
      "        <ns0:req><ns0:label>r</ns0:label></ns0:req>\n"
      "        <ns0:anything i:type=\"ns0:OvtLeaf\"><ns0:label>in any</ns0:label></ns0:anything>\n"
      "        <ns0:numbers>1</ns0:numbers>\n"
      "        <ns0:numbers>2</ns0:numbers>\n"
      "      </ns0:holder>\n"
      "    </ns0:OvtStore>\n"
      "  </soap-env:Body>\n"
      "</soap-env:Envelope>\n";
   // The quotes around the SOAPAction must be stripped before it is matched.
   Soap::HttpAnswer answer = Post("\"urn:ovt/1.0\"", body);
   ASSERT_EQ(200, answer.status) << answer.body;
   // store answers the holder it was given, so the decoded answer shows what the server read.
   Kelvo::Ref<Any> result = Soap::DecodeAnswer(answer.status, answer.body, type->GetMethod("store"));
   auto* holder = NarrowTo<Ovt::Holder>(result.get());
   ASSERT_NE(holder, nullptr);
   EXPECT_EQ("a & b", holder->name);
   // The text "\n 12 \n" must be read as 12, with the white space around the number trimmed.
   EXPECT_EQ(12, holder->count);
   EXPECT_EQ(Ovt::Color::green, holder->color);
   ASSERT_TRUE(holder->anything);
   EXPECT_EQ("in any", NarrowTo<Ovt::Leaf>(holder->anything.get())->label);
   ASSERT_TRUE(holder->numbers);
   // The two repeated numbers elements form one array, in order.
   EXPECT_EQ(std::vector<int32_t>({1, 2}), holder->numbers->GetValues());
   // The header entry reached the server's request context as a string.
   auto op = server->lastContext->Get("operationID");
   ASSERT_TRUE(op);
   EXPECT_EQ("op-7", NarrowTo<Primitive<std::string>>(op.get())->GetValue());
}

// A prefix binding lasts only within the element that declares it and its children, and a binding
// on the element itself wins over one on its parent.
TEST_F(SoapCall, PrefixesHoldOnlyWithinTheElementThatDeclaresThem) {
   // i:type is xsi:type (refused: n is an int) only where i is bound to the
   // instance namespace; elsewhere it is an attribute that is ignored
   const std::string xsi = "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"";
   // Binds i to a namespace other than the instance one, so i:type becomes an ordinary attribute.
   const std::string other = "xmlns:i=\"urn:elsewhere\"";
   // methodAttrs go on OvtCount, thisAttrs on _this, which closes before n, and nAttrs on n
   // itself.
   auto call = [](const std::string& methodAttrs, const std::string& thisAttrs, const std::string& nAttrs) {
      return Envelope("<OvtCount xmlns=\"urn:ovt\" " + methodAttrs + "><_this type=\"OvtService\" " + thisAttrs +
                      ">svc-1</_this><n i:type=\"xsd:string\" " + nAttrs + ">5</n></OvtCount>");
   };
   struct Row {
      const char* name;
      std::string body;
      int status;
      const char* text;
   } rows[] = {
      {"bound on the method", call(xsi, "", ""), 500, "declared"},
      {"rebound by a closed sibling", call(xsi, other, ""), 500, "declared"},
      {"rebound on the element itself", call(other, "", xsi), 500, "declared"},
      {"rebound away on the element itself", call(xsi, "", other), 200, ">6<"},
      {"bound only by a closed sibling", call("", xsi, ""), 500, "Undeclared prefix"},
   };
   Version* version = V("ovt.version.unstable");
   for (const Row& r : rows) {
      {
         // a request abandoned with the prefix bound goes before each
         Soap::RequestDecoder abandoned(version);
         // The abandoned decoder is fed up to just before the n element, with i bound on the
         // method element, and is destroyed unfinished; the last row shows that this binding does
         // not reach the next request.
         const std::string open = call(xsi, "", "");
         abandoned.Feed(open.data(), open.find("<n "));
      }
      Soap::HttpAnswer answer = Post("urn:ovt/1.0", r.body);
      EXPECT_EQ(r.status, answer.status) << r.name << "\n" << answer.body;
      EXPECT_NE(std::string::npos, answer.body.find(r.text)) << r.name << "\n" << answer.body;
   }
}

// Each row must be refused before reaching the server, with a Client fault of the expected class
// whose message contains the expected text.
TEST_F(SoapCall, BadRequestsAreAnsweredWithFaults) {
   const std::string good = CountCall("<n>1</n>");
   // fault causes nest without end: 10,000 elements deep
   std::string deep = "<value xsi:type=\"LocalizedMethodFault\"><fault xsi:type=\"MethodFault\">";
   for (int i = 0; i < 5000; ++i) deep += "<faultCause><fault xsi:type=\"MethodFault\">";
   // lol2 expands to four lol entities; the DOCTYPE is refused before anything is expanded, and
   // substr(21) drops the second XML declaration as above.
   std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>" +
      CountCall("<n>&lol2;</n>").substr(21);
   struct Row {
      const char* name;
      std::string action, body;
      int status;
      const std::type_info& fault;
      const char* text;
   } rows[] = {
      {"malformed XML", "urn:ovt/1.0", Envelope("<OvtCount <>"), 500, typeid(Fault::InvalidArgument), "Malformed XML"},
      {"undeclared element prefix", "urn:ovt/1.0", "<soapenv:Envelope/>", 500, typeid(Fault::InvalidArgument),
       "Undeclared prefix"},
      {"DOCTYPE and entities", "urn:ovt/1.0", laughs, 500, typeid(Fault::InvalidArgument), "DOCTYPE"},
      {"external entity", "urn:ovt/1.0",
       "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + CountCall("<n>&e;</n>"), 500,
       typeid(Fault::InvalidArgument), "DOCTYPE"},
      {"nesting 10,000 deep", "urn:ovt/1.0",
       Envelope("<OvtAnyOf xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this>" + deep), 500, typeid(Fault::InvalidArgument), "deeper"},
      {"body over the cap", "urn:ovt/1.0", CountCall("<n>1</n>" + std::string(600000, ' ')), 413,
       typeid(Fault::InvalidArgument), "exceeds"},
      {"unknown method", "urn:ovt/1.0",
       Envelope("<OvtNope xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtNope>"), 500,
       typeid(Fault::InvalidArgument), "Unknown method"},
      {"method newer than the version", "urn:ovt/1.0",
       Envelope("<OvtWhen xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtWhen>"), 500,
       typeid(Fault::InvalidArgument), "Unknown method"},
      {"wrong type text", "urn:ovt/1.0", CountCall("<n>many</n>"), 500, typeid(Fault::InvalidType), "int"},
      {"wrong xsi:type", "urn:ovt/1.0", CountCall("<n xsi:type=\"xsd:string\">1</n>"), 500,
       typeid(Fault::InvalidType), "declared"},
      {"unknown xsi:type", "urn:ovt/1.0", CountCall("<n xsi:type=\"Nope\">1</n>"), 500, typeid(Fault::InvalidType),
       "Unknown type"},
      {"unknown parameter", "urn:ovt/1.0", CountCall("<x>1</x>"), 500, typeid(Fault::InvalidArgument),
       "Unknown parameter"},
      {"missing _this", "urn:ovt/1.0", Envelope("<OvtCount xmlns=\"urn:ovt\"><n>1</n></OvtCount>"), 500,
       typeid(Fault::InvalidArgument), "_this"},
      {"empty _this", "urn:ovt/1.0", Envelope("<OvtCount xmlns=\"urn:ovt\"><_this type=\"OvtService\"/></OvtCount>"),
       500, typeid(Fault::InvalidArgument), "_this"},
      {"namespace not enabled", "urn:zun/7.0.3.0", good, 500, typeid(Fault::InvalidArgument), "not enabled"},
      {"version not served", "urn:ovt/9.9", good, 500, typeid(Fault::InvalidArgument), "not served"},
      {"SOAPAction of another form", "ovt-1.0", good, 500, typeid(Fault::InvalidArgument), "SOAPAction"},
      {"truncated request", "urn:ovt/1.0", good.substr(0, good.size() - 30), 500, typeid(Fault::InvalidArgument),
       "Malformed XML"},
      {"empty body", "urn:ovt/1.0", "", 500, typeid(Fault::InvalidArgument), "Malformed XML"},
      {"not an envelope", "urn:ovt/1.0", "<Envelope/>", 500, typeid(Fault::InvalidArgument), "envelope"},
      {"two calls", "urn:ovt/1.0",
       Envelope("<OvtNothing xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtNothing>"
                "<OvtNothing xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this></OvtNothing>"),
       500, typeid(Fault::InvalidArgument), "more than one"},
      {"unknown enumeration value", "urn:ovt/1.0",
       Envelope("<OvtPaint xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this><color>pink</color></OvtPaint>"),
       500, typeid(Fault::InvalidType), "pink"},
      {"undeclared prefix", "urn:ovt/1.0", CountCall("<n xsi:type=\"q:int\">1</n>"), 500,
       typeid(Fault::InvalidArgument), "prefix"},
      // an object holds elements only, no text (white space aside)
      {"text in a data object", "urn:ovt/1.0", StoreCall("<holder>junk</holder>"), 500, typeid(Fault::InvalidType),
       "Text inside a value of ovt.Holder"},
      {"text before a data object's members", "urn:ovt/1.0", StoreCall("<holder>junk <name>x</name></holder>"), 500,
       typeid(Fault::InvalidType), "ovt.Holder"},
      {"text after a data object's members", "urn:ovt/1.0", StoreCall("<holder><name>x</name> junk</holder>"), 500,
       typeid(Fault::InvalidType), "ovt.Holder"},
      {"text in a nested data object", "urn:ovt/1.0", StoreCall("<holder><req>r</req></holder>"), 500,
       typeid(Fault::InvalidType), "ovt.Leaf"},
      {"text in an any-typed data object", "urn:ovt/1.0",
       StoreCall("<holder><anything xsi:type=\"OvtLeaf\">junk</anything></holder>"), 500, typeid(Fault::InvalidType),
       "ovt.Leaf"},
      {"text in an array wrapper", "urn:ovt/1.0",
       StoreCall("<holder><anything xsi:type=\"ArrayOfString\">junk</anything></holder>"), 500,
       typeid(Fault::InvalidType), "Text inside"},
      {"text in a fault", "urn:ovt/1.0", StoreCall("<holder><cause xsi:type=\"MethodFault\">junk</cause></holder>"),
       500, typeid(Fault::InvalidType), "Text inside"},
      {"null element of a typed array", "urn:ovt/1.0",
       Envelope("<OvtLeaves xmlns=\"urn:ovt\"><_this type=\"OvtService\">svc-1</_this><leaves xsi:nil=\"true\"/>"
                "<leaves><label>a</label></leaves></OvtLeaves>"),
       500, typeid(Fault::InvalidType), "A null element in an array"},
   };
   // Cap of 524288 bytes, set before the rows are posted: the 600000 spaces exceed it and get 413,
   // while the deep body, 5000 passes of 42 characters or about 210000 bytes, stays under it and
   // is refused for its depth.
   config.limits.maxBodyBytes = 512 * 1024;
   for (const Row& r : rows) {
      Soap::HttpAnswer answer = Post(r.action, r.body);
      EXPECT_EQ(r.status, answer.status) << r.name;
      // Every refusal, including the 413, is blamed on the client.
      EXPECT_NE(std::string::npos, answer.body.find("<faultcode>soapenv:Client</faultcode>")) << r.name;
      try {
         // With no method given, only the fault in the answer is read.
         Soap::DecodeResponse(answer.body, nullptr);
         ADD_FAILURE() << r.name << ": no fault";
      } catch (MethodFault::Exception& e) {
         // The exact class must match; a subclass would fail this comparison.
         EXPECT_EQ(r.fault, typeid(*e.GetFault())) << r.name << ": " << e.GetFault()->msg;
         EXPECT_NE(std::string::npos, e.GetFault()->msg.find(r.text)) << r.name << ": " << e.GetFault()->msg;
      }
   }
   // None of the bad requests reached the adapter server.
   EXPECT_EQ(0, server->calls);
   // the good request itself works
   Soap::HttpAnswer answer = Post("\"urn:ovt/1.0\"", good);
   EXPECT_EQ(200, answer.status) << answer.body;
   EXPECT_EQ(1, server->calls);
}

// A task method answers the reference to its task, whatever result it
// declares, also where the answer names no xsi:type (as other servers write
// it).
TEST_F(SoapCall, TaskAnswersAreReadAsTheTaskReference) {
   struct Row {
      const char* method;
      std::string returnval;
   } rows[] = {
      {"start", "<returnval type=\"OvtTask\">task-1</returnval>"},  // declares no result
      {"start", "<returnval type=\"OvtTask\" xsi:type=\"ManagedObjectReference\">task-1</returnval>"},
      {"startWith", "<returnval type=\"OvtTask\">task-1</returnval>"},  // declares a string
      {"startWith", "<returnval xmlns:o=\"urn:ostra\" type=\"OvtTask\" xsi:type=\"o:ManagedObjectReference\">"
                    "task-1</returnval>"},
   };
   for (const Row& r : rows) {
      ManagedMethod* m = type->GetMethod(r.method);
      ASSERT_NE(m, nullptr);
      // The answer is built with the method's WSDL name, so the element matches what the decoder
      // expects for m.
      Kelvo::Ref<Any> result = Soap::DecodeAnswer(200, Answer(m->GetWsdlName(), r.returnval), m);
      auto* task = dynamic_cast<MoRef*>(result.get());
      ASSERT_NE(task, nullptr) << r.method << " " << r.returnval;
      EXPECT_EQ("task-1", task->GetId()) << r.returnval;
      // The type name is kept as written, since no OvtTask type is defined here.
      EXPECT_EQ("OvtTask", task->GetTypeName()) << r.returnval;  // no such type here: kept as written
   }
   // the generated stub hands it back through the real server's answer
   Kelvo::Ref<Any> task = Call("startWith", {Box(int32_t(4))});
   ASSERT_NE(dynamic_cast<MoRef*>(task.get()), nullptr) << lastAnswer;
   EXPECT_EQ("task-4", static_cast<MoRef*>(task.get())->GetId());
   // something else than a reference is refused
   ManagedMethod* start = type->GetMethod("start");
   const std::string text = Answer("OvtStart_Task", "<returnval xsi:type=\"xsd:string\">t</returnval>");
   // A string where the task reference should be is refused with InvalidType.
   EXPECT_THROW(Soap::DecodeAnswer(200, text, start), Fault::InvalidType::Exception);
}

// Answers are read as strictly as calls: an object or array holds no text.
TEST_F(SoapCall, TextInsideAnAnsweredObjectIsRefused) {
   ManagedMethod* store = type->GetMethod("store");
   ManagedMethod* leaves = type->GetMethod("leaves");
   struct Row {
      ManagedMethod* method;
      std::string returnval;
   } rows[] = {
      {store, "<returnval>junk</returnval>"},
      {store, "<returnval><name>x</name><req>junk<label>l</label></req></returnval>"},
      {leaves, "<returnval xsi:type=\"ArrayOfOvtLeaf\">junk</returnval>"},
      {leaves, "<returnval xsi:type=\"ArrayOfOvtLeaf\"><OvtLeaf xsi:type=\"OvtLeaf\">junk</OvtLeaf></returnval>"},
   };
   for (const Row& r : rows)
      EXPECT_THROW(Soap::DecodeAnswer(200, Answer(r.method->GetWsdlName(), r.returnval), r.method),
                   Fault::InvalidType::Exception)
         << r.returnval;
   // white space between elements is no text
   Kelvo::Ref<Any> read = Soap::DecodeAnswer(
      200, Answer("OvtStore", "<returnval>\n  <name>x</name>\n  <req>\n    <label>l</label>\n  </req>\n</returnval>"),
      store);
   auto* holder = NarrowTo<Ovt::Holder>(read.get());
   ASSERT_NE(holder, nullptr);
   EXPECT_EQ("x", holder->name);
   EXPECT_EQ("l", holder->req->label);
}

}  // namespace
