// The runtime's response writer, byte for byte: element names, type
// attributes, namespace switches, references, enumerations, arrays, faults
// and the version's view of types and properties.
#include <gtest/gtest.h>

#include <cmath>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovt/Types.h"
#include "Zun/Types.h"

namespace {

using namespace Ovrel;
using namespace Ovrel::Soap;

// The schema namespace declarations that the writer puts on the top-level element.
const std::string kRoot =
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

class SoapWriter : public ::testing::Test {
protected:
   // Registers the static types once for the suite, so that the version lookups and type lookups
   // below succeed.
   static void SetUpTestSuite() { InitializeStaticTypes(); }

   static Version* V(const char* name) {
      // A missing version is recorded as a failure, but null is still returned and the test goes
      // on.
      Version* v = VersionMap::Get().Find(name);
      EXPECT_NE(v, nullptr) << name;
      return v;
   }

   // Output of the runtime's writer for a body.
   static std::string Write(Version* version, const std::function<void(SerializationVisitor&, Version*)>& visits,
                            const char* root = "returnval", bool faultWrapper = false, const char* guid = nullptr) {
      // Runs visits between BeginResponse and EndResponse on the version that BeginResponse
      // returns, then returns everything written.
      Kelvo::Ref<StringWriter> writer(new StringWriter());
      SerializeSoapResponse(writer.get(), version, guid, root, faultWrapper, [&](SerializationVisitor& v) {
         Version* ver = v.BeginResponse();
         visits(v, ver);
         v.EndResponse();
      });
      return writer->GetText();
   }
   static std::string WriteValue(Version* version, Any* value, const char* root = "returnval",
                                 bool faultWrapper = false, const char* guid = nullptr) {
      // held takes ownership of the freshly allocated value that callers pass in, so the value
      // lives until the write ends and is released afterwards.
      Kelvo::Ref<Any> held(value);
      return Write(version, [&](SerializationVisitor& v, Version* ver) { SerializeValue(v, ver, value, nullptr); },
                   root, faultWrapper, guid);
   }
   static std::string InProperty(Version* version, const char* name, Type* declared, Any* value,
                                 const char* guid = nullptr) {
      Kelvo::Ref<Any> held(value);
      return Write(
         version,
         [&](SerializationVisitor& v, Version* ver) {
            // A property context supplies the element name and the declared type. The writer
            // compares the declared type with the value's type to decide whether an xsi:type is
            // written.
            SerializationProperty p{name, declared, nullptr};
            SerializationContext c{&p, -1};
            SerializeValue(v, ver, value, &c);
         },
         "returnval", false, guid);
   }
};

// A top-level value carries kRoot, the default namespace urn:ovt, versionId and its xsi:type. A
// null root name becomes "obj".
TEST_F(SoapWriter, TopLevelPrimitivesCarryTheRootDeclarationsAndTheirType) {
   Version* v1 = V("ovt.version.version1");
   EXPECT_EQ("<returnval" + kRoot + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"xsd:int\">5</returnval>",
             WriteValue(v1, new Primitive<int32_t>(5)));
   EXPECT_EQ("<obj" + kRoot + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"xsd:boolean\">false</obj>",
             WriteValue(v1, Primitive<bool>::Get(false), nullptr));
   struct Row {
      std::function<void(SerializationVisitor&)> visit;
      std::string text;
   } rows[] = {
      {[](SerializationVisitor& v) { v.VisitShort(nullptr, -3); }, "xsd:short\">-3<"},
      {[](SerializationVisitor& v) { v.VisitByte(nullptr, -5); }, "xsd:byte\">-5<"},
      {[](SerializationVisitor& v) { v.VisitLong(nullptr, int64_t(1) << 40); }, "xsd:long\">1099511627776<"},
      {[](SerializationVisitor& v) { v.VisitDouble(nullptr, 1.5); }, "xsd:double\">1.5<"},
      {[](SerializationVisitor& v) { v.VisitDouble(nullptr, std::nan("")); }, "xsd:double\">NaN<"},
      {[](SerializationVisitor& v) { v.VisitFloat(nullptr, -HUGE_VALF); }, "xsd:float\">-INF<"},
      {[](SerializationVisitor& v) { v.VisitBinary(nullptr, {0, 1, 2}); }, "xsd:base64Binary\">AAEC<"},
      {[](SerializationVisitor& v) { v.VisitUri(nullptr, "a&b"); }, "xsd:anyURI\">a&amp;b<"},
      {[](SerializationVisitor& v) { v.VisitDateTime(nullptr, {2026, 1, 2, 3, 4, 5, 6}); },
       "xsd:dateTime\">2026-01-02T03:04:05.000006Z<"},
      {[](SerializationVisitor& v) { v.VisitTypeName(nullptr, "ovt.Leaf"); }, "xsd:string\">OvtLeaf<"},
      {[](SerializationVisitor& v) { v.VisitTypeName(nullptr, "no.Such"); }, "xsd:string\">no.Such<"},
      {[](SerializationVisitor& v) { v.VisitMethodName(nullptr, "ovt.Service.echo"); }, "xsd:string\">OvtEcho<"},
      {[](SerializationVisitor& v) { v.VisitMethodName(nullptr, "ovt.Service.nope"); },
       "xsd:string\">ovt.Service.nope<"},
   };
   for (const Row& r : rows) {
      std::string out = Write(v1, [&](SerializationVisitor& v, Version*) { r.visit(v); });
      // Only the tail is checked: the type attribute, the text and the closing tag.
      EXPECT_NE(std::string::npos, out.find(" xsi:type=\"" + r.text + "/returnval>")) << out;
   }
}

// A value inside a property gets no root declarations or versionId. Its xsi:type is written only
// when the declared type is Any.
TEST_F(SoapWriter, PropertiesNameTheirElementAndTypeOnlyWhatTheDeclarationDoesNotSay) {
   Version* v1 = V("ovt.version.version1");
   EXPECT_EQ("<name>a&lt;b&amp;\"c</name>", InProperty(v1, "name", GetNoType<std::string>(),
                                                     new Primitive<std::string>("a<b&\"c")));
   EXPECT_EQ("<any xsi:type=\"xsd:string\">x</any>",
             InProperty(v1, "any", GetNoType<Any>(), new Primitive<std::string>("x")));
   auto* tags = new Array<std::string>();
   tags->Append("p");
   tags->Append("q");
   // An array declared as such repeats the property element once per item, but inside an Any it
   // becomes one typed element with a locally declared ostra prefix.
   EXPECT_EQ("<tags>p</tags><tags>q</tags>", InProperty(v1, "tags", GetNoType<std::string>()->GetArrayType(), tags));
   auto* inAny = new Array<std::string>();
   inAny->Append("p");
   EXPECT_EQ("<v xsi:type=\"ostra:ArrayOfString\" xmlns:ostra=\"urn:ostra\"><string xsi:type=\"xsd:string\">p</string></v>",
             InProperty(v1, "v", GetNoType<Any>(), inAny));
   EXPECT_EQ("<state>blue</state>", InProperty(v1, "state", GetEnumType<Ovt::Color>(), new Primitive<Ovt::Color>(Ovt::Color::blue)));
   EXPECT_EQ("<v xsi:type=\"xsd:string\">blue</v>",
             InProperty(v1, "v", GetNoType<Any>(), new Primitive<Ovt::Color>(Ovt::Color::blue)));
   EXPECT_EQ("<returnval xsi:type=\"xsd:string\">red</returnval>",
             WriteValue(v1, new Primitive<Ovt::Color>(Ovt::Color::red)));
   // Version v2 sees the Zun type, so the type and its members are written in urn:zun. Version v1
   // does not see it, so only the nearest visible type is written, with no members.
   EXPECT_EQ("<p xsi:type=\"zun:KeyValue\" xmlns:zun=\"urn:zun\"><key xmlns=\"urn:zun\">k</key>"
             "<value xmlns=\"urn:zun\">v</value></p>",
             InProperty(V("ovt.version.v2"), "p", GetNoType<Any>(), new Zun::KeyValue("k", "v")));
   // a version that does not see the manager API writes the nearest type it sees
   EXPECT_EQ("<p xsi:type=\"ostra:DynamicData\" xmlns:ostra=\"urn:ostra\"></p>",
             InProperty(v1, "p", GetNoType<Any>(), new Zun::KeyValue("k", "v")));
}

// The release version writes the reference's type in wire form and no serverGuid, even when the
// reference holds one.
TEST_F(SoapWriter, ReferencesCarryTheirTypeAndServerIdOnlyForInternalVersions) {
   Version* release = V("ovt.version.version1");
   Version* internal = V("ovt.version.unstable");
   Type* moDeclared = GetNoType<MoRef>();
   EXPECT_EQ("<ref type=\"OvtService\">svc-1</ref>",
             InProperty(release, "ref", moDeclared, new MoRef("ovt.Service", "svc-1", "g1")));
   EXPECT_EQ("<r type=\"OvtService\" xmlns:ostra=\"urn:ostra\" xsi:type=\"ostra:ManagedObjectReference\">svc-1</r>",
             InProperty(release, "r", GetNoType<Any>(), new MoRef("ovt.Service", "svc-1")));
   EXPECT_EQ("<returnval type=\"OvtService\" versionId=\"1.0\" xmlns:ostra=\"urn:ostra\" "
             "xsi:type=\"ostra:ManagedObjectReference\">a&lt;b</returnval>",
             WriteValue(release, new MoRef("ovt.Service", "a<b")));
   struct Row {
      std::string own, fallback, expected;
   } rows[] = {
      {"g1", "D", " serverGuid=\"g1\""},
      {"_abcdefghijklmn", "D", " serverGuid=\"D\""},
      {"_abcdefghijklmn", "", ""},
      {"", "a\"b", " serverGuid=\"a&quot;b\""},
   };
   for (const Row& r : rows) {
      EXPECT_EQ("<ref type=\"OvtService\"" + r.expected + ">x</ref>",
                InProperty(internal, "ref", moDeclared, new MoRef("ovt.Service", "x", r.own), r.fallback.c_str()))
         << r.own;
   }
}

// Version v1 writes the Derived object as OvtMiddle with only label; v2 writes it as OvtDerived
// and adds extra.
TEST_F(SoapWriter, VersionsSeeOnlyTheirTypesAndProperties) {
   Version* v1 = V("ovt.version.version1");
   Version* v2 = V("ovt.version.v2");
   Kelvo::Ref<Ovt::Derived> derived(new Ovt::Derived());
   derived->label = "l";
   derived->extra.SetValue("e");
   EXPECT_EQ("<returnval" + kRoot + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"OvtMiddle\"><label>l</label></returnval>",
             WriteValue(v1, derived.get()));
   EXPECT_EQ("<returnval" + kRoot +
                " xmlns=\"urn:ovt\" versionId=\"2.0\" xsi:type=\"OvtDerived\"><label>l</label><extra>e</extra></returnval>",
             WriteValue(v2, derived.get()));
   Kelvo::Ref<Ovt::Holder> holder(new Ovt::Holder());
   holder->operator_.SetValue("op");
   // The operator_ member becomes the element <operator>, and only v2 writes it.
   EXPECT_EQ(std::string::npos, WriteValue(v1, holder.get()).find("<operator>"));
   EXPECT_NE(std::string::npos, WriteValue(v2, holder.get()).find("<operator>op</operator>"));
}

// A fault written at the top takes the given root name and an ostra type, with namespace-qualified
// members.
TEST_F(SoapWriter, FaultsArePlainAtTheTopAndWrappedInsideValues) {
   Version* v1 = V("ovt.version.version1");
   Kelvo::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument("p"));
   fault->msg = "bad <p>";
   EXPECT_EQ("<InvalidArgumentFault xsi:type=\"ostra:InvalidArgument\" xmlns:ostra=\"urn:ostra\"><msg xmlns=\"urn:ostra\">"
             "bad &lt;p&gt;</msg><invalidProperty xmlns=\"urn:ostra\">p</invalidProperty></InvalidArgumentFault>",
             WriteValue(v1, fault.get(), "InvalidArgumentFault"));
   // With the fault wrapper, the root is typed LocalizedMethodFault; it holds the fault as
   // <fault>, followed by a localizedMessage copied from msg.
   std::string wrapped = WriteValue(v1, fault.get(), "returnval", true);
   EXPECT_EQ("<returnval" + kRoot + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:LocalizedMethodFault\" "
             "xmlns:ostra=\"urn:ostra\"><fault xsi:type=\"ostra:InvalidArgument\" xmlns:ostra=\"urn:ostra\">"
             "<msg xmlns=\"urn:ostra\">bad &lt;p&gt;</msg><invalidProperty xmlns=\"urn:ostra\">p</invalidProperty>"
             "</fault><localizedMessage>bad &lt;p&gt;</localizedMessage></returnval>",
             wrapped);
   // An empty SerializationBody is expected to throw std::bad_function_call, even when the writer
   // is null.
   EXPECT_THROW(SerializeSoapResponse(nullptr, v1, nullptr, nullptr, false, SerializationBody()),
                std::bad_function_call);
}

struct HookCall {
   Version* version;
   std::string guid, root;
   bool faultWrapper;
};
// Global record of hook calls; each test that uses it clears it first.
std::vector<HookCall> gHookCalls;

// Records the call, with a null guid or root stored as an empty string, then forwards to the real
// serializer so that the envelopes stay complete.
void RecordingHook(Writer* writer, Version* version, const char* guid, const char* root, bool faultWrapper,
                   const SerializationBody& body) {
   gHookCalls.push_back({version, guid ? guid : "", root ? root : "", faultWrapper});
   SerializeSoapResponse(writer, version, guid, root, faultWrapper, body);
}

TEST_F(SoapWriter, ResultsAndFaultsGoThroughTheReplaceableHook) {
   Version* v1 = V("ovt.version.version1");
   ManagedMethod* echo = GetMoType<Ovt::Service>()->GetMethod("echo");
   gHookCalls.clear();
   // The saved hook is put back before any assertion, so that a failing ASSERT cannot leave the
   // recording hook in place for later tests.
   SerializeSoapResponseFn saved = gSerializeSoapResponseFn;
   gSerializeSoapResponseFn = &RecordingHook;
   std::string result, fault, none;
   Kelvo::Ref<Any> text(new Primitive<std::string>("hi"));
   WriteResultEnvelope(result, v1, echo, text.get(), "guid-1");
   WriteResultEnvelope(none, v1, echo, nullptr, "guid-1");
   Kelvo::Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
   bad->reason = "r";
   WriteFaultEnvelope(fault, v1, bad.get(), "soapenv:Server", nullptr);
   gSerializeSoapResponseFn = saved;
   // Three envelopes were written, but a null result writes its empty answer element without
   // calling the hook.
   ASSERT_EQ(2u, gHookCalls.size());
   EXPECT_EQ(v1, gHookCalls[0].version);
   EXPECT_EQ("guid-1", gHookCalls[0].guid);
   EXPECT_EQ("returnval", gHookCalls[0].root);
   EXPECT_FALSE(gHookCalls[0].faultWrapper);
   // A fault's root name is its wire type name followed by "Fault".
   EXPECT_EQ("OvtBadFault", gHookCalls[1].root);
   EXPECT_FALSE(gHookCalls[1].faultWrapper);
   EXPECT_NE(std::string::npos,
             result.find("<soapenv:Body><OvtEchoResponse xmlns=\"urn:ovt\"><returnval" + kRoot +
                         " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"xsd:string\">hi</returnval>"
                         "</OvtEchoResponse></soapenv:Body></soapenv:Envelope>"))
      << result;
   EXPECT_NE(std::string::npos, none.find("<OvtEchoResponse xmlns=\"urn:ovt\"></OvtEchoResponse>")) << none;
   // faultstring holds the fault's wire type name, and the fault element itself declares urn:ovt.
   EXPECT_NE(std::string::npos,
             fault.find("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>OvtBad</faultstring>"
                        "<detail><OvtBadFault xmlns=\"urn:ovt\" xsi:type=\"OvtBad\">"))
      << fault;
}

// A replacement writer that does not start with the fault element: the
// namespace goes on <detail>, so the answer still reads.
void OtherShapeHook(Writer* writer, Version*, const char*, const char*, bool, const SerializationBody&) {
   // Writes the 8 bytes of "<Other/>" and ignores every argument.
   writer->Write("<Other/>", 8);
}

TEST_F(SoapWriter, FaultDetailDeclaresItsNamespaceOnTheFaultElement) {
   Version* v1 = V("ovt.version.version1");
   Kelvo::Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
   bad->reason = "r";
   std::string fault, other;
   WriteFaultEnvelope(fault, v1, bad.get(), "soapenv:Server", nullptr);
   EXPECT_NE(std::string::npos, fault.find("<detail><OvtBadFault xmlns=\"urn:ovt\" xsi:type=\"OvtBad\"><msg xmlns=\"urn:ostra\">"
                                           "</msg><reason>r</reason></OvtBadFault></detail></soapenv:Fault>"))
      << fault;
   SerializeSoapResponseFn saved = gSerializeSoapResponseFn;
   gSerializeSoapResponseFn = &OtherShapeHook;
   WriteFaultEnvelope(other, v1, bad.get(), "soapenv:Server", nullptr);
   gSerializeSoapResponseFn = saved;
   // With the replacement hook, the namespace declaration moves onto <detail>.
   EXPECT_NE(std::string::npos, other.find("<detail xmlns=\"urn:ovt\"><Other/></detail>")) << other;
}

}  // namespace
