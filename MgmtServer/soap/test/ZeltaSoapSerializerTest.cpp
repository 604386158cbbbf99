// The daemon's SOAP response writer, byte for byte: one table of visits and
// the exact text each writes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovt/Types.h"
#include "Zun/Types.h"
#include "ZeltaSoapSerializer.h"

namespace {

using namespace Ovrel;
using namespace Ovrel::Soap;

// The xsd and xsi declarations the writer puts on the root element of a top-level value, reused in
// the expected texts.
const std::string kSchemas =
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Registers the types before the lookup. A missing version is recorded as a test failure, but null
// is still returned.
Version* V(const char* name) {
   InitializeStaticTypes();
   Version* v = VersionMap::Get().Find(name);
   EXPECT_NE(v, nullptr) << name;
   return v;
}

using Visits = std::function<void(SerializationVisitor&, Version*)>;

// What the writer makes of visits between BeginResponse and EndResponse.
std::string Write(Version* version, const Visits& visits, const char* root, bool faultWrapper, const char* guid) {
   // guid, root and faultWrapper go straight to ZeltaSoapSerializeResponse. The body brackets the
   // visits between BeginResponse and EndResponse, and the visits get the version that
   // BeginResponse returns.
   Kelvo::Ref<StringWriter> writer(new StringWriter());
   ZeltaSoapSerializeResponse(writer.get(), version, guid, root, faultWrapper, [&](SerializationVisitor& v) {
      Version* ver = v.BeginResponse();
      visits(v, ver);
      v.EndResponse();
   });
   return writer->GetText();
}

// A value as the top-level one.
Visits Top(Any* value) {
   // The lambda holds a reference, so the value lives as long as the Visits. A null context makes
   // it a top-level value, which the rows show writes the root declarations.
   Kelvo::Ref<Any> held(value);
   return [held](SerializationVisitor& v, Version* ver) { SerializeValue(v, ver, held.get(), nullptr); };
}

// A value in a property of the given declared type (introduced by version,
// null: always seen).
Visits In(const char* name, Type* declared, Any* value, const char* version = nullptr) {
   // The property names the element. Its declared type decides whether an xsi:type attribute is
   // written, and version is the version that introduced it. The context's second field is -1, as
   // in Visit.
   Kelvo::Ref<Any> held(value);
   return [=](SerializationVisitor& v, Version* ver) {
      SerializationProperty p{name, declared, version};
      SerializationContext c{&p, -1};
      SerializeValue(v, ver, held.get(), &c);
   };
}

// One visit with a property of the given declared type.
Visits Visit(const char* name, Type* declared, std::function<void(SerializationVisitor&, SerializationContext*)> f) {
   // Calls visitor methods directly, for kinds built here without a Primitive, such as short,
   // double, binary and names.
   return [=](SerializationVisitor& v, Version*) {
      SerializationProperty p{name, declared, nullptr};
      SerializationContext c{&p, -1};
      f(v, &c);
   };
}

// A property declared with GetNoType<Any> is any-typed. The rows show that values written into it
// carry xsi:type.
Type* AnyType() { return GetNoType<Any>(); }
Type* StringType() { return GetNoType<std::string>(); }

// Builds an Array<T> holding the given values in order.
template <class T>
Kelvo::Ref<Array<T>> ArrayOf(std::initializer_list<T> values) {
   Kelvo::Ref<Array<T>> a(new Array<T>());
   for (const T& v : values) a->Append(v);
   return a;
}

// msg holds a '<', so the expected texts show it escaped as m&lt;.
Kelvo::Ref<Ovt::Fault::Bad> BadFault() {
   Kelvo::Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
   bad->msg = "m<";
   bad->reason = "r";
   return bad;
}

// Defaults: root "returnval", no fault wrapper, no server id. A row that needs other values gives
// them in field order after expected.
struct Row {
   const char* what;
   const char* version;
   Visits visits;
   std::string expected;
   const char* root = "returnval";
   bool faultWrapper = false;
   const char* guid = nullptr;
};

TEST(ZeltaSoapSerializer, WritesEveryShapeByteForByte) {
   InitializeStaticTypes();
   const char* v1 = "ovt.version.version1";
   const char* v2 = "ovt.version.v2";
   const char* unstable = "ovt.version.unstable";
   const char* ostraV0 = "ostra.version.version0";
   // Ovt::Derived with both label and extra set. Under v1 it is written as its base OvtMiddle
   // without extra, and under v2 as OvtDerived.
   Kelvo::Ref<Ovt::Derived> derived(new Ovt::Derived());
   derived->label = "l";
   derived->extra.SetValue("e");
   // Held as an Any reference and shared by the array rows.
   Kelvo::Ref<Any> strings(ArrayOf<std::string>({"p", "q"}).get());
   Type* moRefType = GetNoType<MoRef>();
   // The expected opening of a reference in an any-typed property under v1. The ostra prefix is
   // declared on that element and used in xsi:type.
   const std::string anyRefV1 = "<r type=\"OvtService\" xmlns:ostra=\"urn:ostra\" xsi:type=\"ostra:ManagedObjectReference\">";
   // The content of BadFault as written under v1: msg in urn:ostra, reason in the default
   // namespace.
   const std::string badContent = "<msg xmlns=\"urn:ostra\">m&lt;</msg><reason>r</reason>";

   // Each row gives a label, a version name, the visits and the exact expected text. In the server
   // id rows the last field is the default id: a release version never writes one, an own id is
   // written, and a 15-character id starting with an underscore is replaced by the default, or
   // left out when the default is empty or is itself such an id.
   std::vector<Row> rows = {
      // top-level primitives: root declarations, then the primitive's type
      {"int, empty version id", "ovt.version.disabled", Top(new Primitive<int32_t>(5)),
       "<returnval" + kSchemas + " xmlns=\"urn:ovt\" xsi:type=\"xsd:int\">5</returnval>"},
      {"int, version id, no root name", v1, Top(new Primitive<int32_t>(-7)),
       "<obj" + kSchemas + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"xsd:int\">-7</obj>", nullptr},
      // declared types decide the type attribute
      {"string declared string", v1, In("name", StringType(), new Primitive<std::string>("a<b&\"c>")),
       "<name>a&lt;b&amp;\"c&gt;</name>"},
      {"string declared any", v1, In("any", AnyType(), new Primitive<std::string>("x")),
       "<any xsi:type=\"xsd:string\">x</any>"},
      {"text XML cannot hold", v1, In("s", StringType(), new Primitive<std::string>("a\x01" "b\xff\r\xc3\xa9")),
       "<s>a\xEF\xBF\xBD" "b\xEF\xBF\xBD&#13;\xc3\xa9</s>"},
      {"bool declared bool", v1, In("b", GetNoType<bool>(), Primitive<bool>::Get(true)), "<b>true</b>"},
      {"bool declared any", v1, In("b", AnyType(), Primitive<bool>::Get(false)),
       "<b xsi:type=\"xsd:boolean\">false</b>"},
      {"long declared long", v1, In("l", GetNoType<int64_t>(), new Primitive<int64_t>(int64_t(1) << 40)),
       "<l>1099511627776</l>"},
      {"short", v1, Visit("s", AnyType(), [](auto& v, auto* c) { v.VisitShort(c, INT16_MIN); }),
       "<s xsi:type=\"xsd:short\">-32768</s>"},
      {"byte", v1, Visit("y", AnyType(), [](auto& v, auto* c) { v.VisitByte(c, -5); }),
       "<y xsi:type=\"xsd:byte\">-5</y>"},
      {"double, shortest exact text", v1, Visit("d", AnyType(), [](auto& v, auto* c) { v.VisitDouble(c, 0.1); }),
       "<d xsi:type=\"xsd:double\">0.1</d>"},
      {"tiny and huge doubles", v1,
       Visit("d", AnyType(), [](auto& v, auto* c) {
          // Small and large doubles use exponent form with at least two exponent digits: 1e-07 and
          // 1e+300.
          v.VisitDouble(c, 1e-7);
          v.VisitDouble(c, 1e300);
       }),
       "<d xsi:type=\"xsd:double\">1e-07</d><d xsi:type=\"xsd:double\">1e+300</d>"},
      {"double specials", v1,
       Visit("d", AnyType(), [](auto& v, auto* c) {
          // NaN and the two infinities are written as NaN, INF and -INF.
          v.VisitDouble(c, std::nan(""));
          v.VisitDouble(c, HUGE_VAL);
          v.VisitDouble(c, -HUGE_VAL);
       }),
       "<d xsi:type=\"xsd:double\">NaN</d><d xsi:type=\"xsd:double\">INF</d><d xsi:type=\"xsd:double\">-INF</d>"},
      {"float", v1, Visit("f", AnyType(), [](auto& v, auto* c) { v.VisitFloat(c, 0.1f); }),
       "<f xsi:type=\"xsd:float\">0.1</f>"},
      {"date-time declared date-time", v1,
       Visit("t", GetNoType<Kelvo::System::DateTime>(),
             [](auto& v, auto* c) { v.VisitDateTime(c, {2026, 1, 2, 3, 4, 5, 6}); }),
       "<t>2026-01-02T03:04:05.000006Z</t>"},
      {"binary", v1, Visit("bin", AnyType(), [](auto& v, auto* c) { v.VisitBinary(c, {0, 1, 2, 0xff}); }),
       "<bin xsi:type=\"xsd:base64Binary\">AAEC/w==</bin>"},
      {"uri and property path", v1,
       Visit("u", StringType(), [](auto& v, auto* c) {
          // A URI is typed xsd:anyURI and a property path xsd:string, even in a property declared
          // string. Both are escaped.
          v.VisitUri(c, "a&b");
          v.VisitPropertyPath(c, "x.y<");
       }),
       "<u xsi:type=\"xsd:anyURI\">a&amp;b</u><u xsi:type=\"xsd:string\">x.y&lt;</u>"},
      {"type names", v1,
       Visit("k", AnyType(), [](auto& v, auto* c) {
          // A known type name becomes its wire name, here OvtLeaf. An unknown one is written as
          // given, escaped.
          v.VisitTypeName(c, "ovt.Leaf");
          v.VisitTypeName(c, "no.Such<");
       }),
       "<k xsi:type=\"xsd:string\">OvtLeaf</k><k xsi:type=\"xsd:string\">no.Such&lt;</k>"},
      {"method names", v1,
       Visit("m", AnyType(), [](auto& v, auto* c) {
          // A known method becomes its wire name, here OvtEcho. An unknown method of a known type,
          // and a name with no dot, are written as given.
          v.VisitMethodName(c, "ovt.Service.echo");
          v.VisitMethodName(c, "ovt.Service.nope");
          v.VisitMethodName(c, "nodot");
       }),
       "<m xsi:type=\"xsd:string\">OvtEcho</m><m xsi:type=\"xsd:string\">ovt.Service.nope</m>"
       "<m xsi:type=\"xsd:string\">nodot</m>"},
      // arrays
      {"typed string array: no wrapper", v1, In("tags", StringType()->GetArrayType(), strings.get()),
       "<tags>p</tags><tags>q</tags>"},
      {"array in an any-typed property: wrapper and element-type names", v1,
       Top(new KeyAnyValue("k", strings.get())),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:KeyAnyValue\" xmlns:ostra=\"urn:ostra\">"
          "<key xmlns=\"urn:ostra\">k</key><value xmlns=\"urn:ostra\" xsi:type=\"ArrayOfString\">"
          "<string xsi:type=\"xsd:string\">p</string><string xsi:type=\"xsd:string\">q</string></value></returnval>"},
      {"top-level array", v1, Top(ArrayOf<int>({1, 2}).get()),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:ArrayOfInt\" xmlns:ostra=\"urn:ostra\">"
          "<int xsi:type=\"xsd:int\">1</int><int xsi:type=\"xsd:int\">2</int></returnval>"},
      // data objects and versions
      {"type newer than the version: its base", v1, Top(derived.get()),
       "<returnval" + kSchemas + " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"OvtMiddle\"><label>l</label></returnval>"},
      {"type the version sees", v2, Top(derived.get()),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"2.0\" xsi:type=\"OvtDerived\"><label>l</label><extra>e</extra></returnval>"},
      {"declared type written as is: no type attribute", v1,
       In("leaf", GetDoType<Ovt::Leaf>(), new Ovt::Leaf("x", Kelvo::Optional<int32_t>())), "<leaf><label>x</label></leaf>"},
      {"namespace switch between API namespaces", v2, Top(new Zun::KeyValue("k", "v")),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"2.0\" xsi:type=\"zun:KeyValue\" xmlns:zun=\"urn:zun\">"
          "<key xmlns=\"urn:zun\">k</key><value xmlns=\"urn:zun\">v</value></returnval>"},
      {"no element open: the top namespace, whatever the property's version", v1,
       In("p", AnyType(), new Ovt::Leaf("x", 3), ostraV0),
       "<p xsi:type=\"OvtLeaf\"><label>x</label><weight>3</weight></p>"},
      {"serialized data object: content verbatim", v1,
       Visit("p", AnyType(), [](auto& v, auto* c) { v.VisitSerializedDataObject(c, GetDoType<Ovt::Leaf>(), "<label>&amp;</label>"); }),
       "<p xsi:type=\"OvtLeaf\"><label>&amp;</label></p>"},
      // enumerations
      {"top-level enum: xsd:string, no declarations", v1, Top(new Primitive<Ovt::Color>(Ovt::Color::red)),
       "<returnval xsi:type=\"xsd:string\">red</returnval>"},
      {"enum declared as its type", v1, In("state", GetEnumType<Ovt::Color>(), new Primitive<Ovt::Color>(Ovt::Color::blue)),
       "<state>blue</state>"},
      {"enum declared any", v1, In("v", AnyType(), new Primitive<Ovt::Color>(Ovt::Color::green)),
       "<v xsi:type=\"xsd:string\">green</v>"},
      // references
      {"reference declared as reference", v1, In("ref", moRefType, new MoRef("ovt.Service", "svc-1", "g1")),
       "<ref type=\"OvtService\">svc-1</ref>"},
      {"reference in an any-typed property: prefixed form", v1, In("r", AnyType(), new MoRef("ovt.Service", "svc-1")),
       anyRefV1 + "svc-1</r>"},
      {"reference in the reference namespace: plain xsi:type", v1,
       Top(new KeyAnyValue("k", new MoRef("ovt.Provider", "p&1"))),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:KeyAnyValue\" xmlns:ostra=\"urn:ostra\">"
          "<key xmlns=\"urn:ostra\">k</key><value xmlns=\"urn:ostra\" type=\"OvtProvider\" "
          "xsi:type=\"ManagedObjectReference\">p&amp;1</value></returnval>"},
      {"top-level reference", v1, Top(new MoRef("ovt.Service", "a<b")),
       "<returnval type=\"OvtService\" versionId=\"1.0\" xmlns:ostra=\"urn:ostra\" "
       "xsi:type=\"ostra:ManagedObjectReference\">a&lt;b</returnval>"},
      {"unknown managed type written as given", v1, In("ref", moRefType, new MoRef("no\"such", "x")),
       "<ref type=\"no&quot;such\">x</ref>"},
      {"server id of a release version: never", v1, In("ref", moRefType, new MoRef("ovt.Service", "x", "g1")),
       "<ref type=\"OvtService\">x</ref>", "returnval", false, "D"},
      {"own server id", unstable, In("ref", moRefType, new MoRef("ovt.Service", "x", "g1")),
       "<ref type=\"OvtService\" serverGuid=\"g1\">x</ref>", "returnval", false, "D"},
      {"15-character placeholder: the default", unstable,
       In("ref", moRefType, new MoRef("ovt.Service", "x", "_abcdefghijklmn")),
       "<ref type=\"OvtService\" serverGuid=\"D\">x</ref>", "returnval", false, "D"},
      {"15-character placeholder, no default", unstable,
       In("ref", moRefType, new MoRef("ovt.Service", "x", "_abcdefghijklmn")), "<ref type=\"OvtService\">x</ref>",
       "returnval", false, ""},
      {"placeholder default too", unstable, In("ref", moRefType, new MoRef("ovt.Service", "x")),
       "<ref type=\"OvtService\">x</ref>", "returnval", false, "_abcdefghijklmn"},
      {"14 characters with underscore: valid", unstable,
       In("ref", moRefType, new MoRef("ovt.Service", "x", "_abcdefghijklm")),
       "<ref type=\"OvtService\" serverGuid=\"_abcdefghijklm\">x</ref>", "returnval", false, "D"},
      {"server id escaped as an attribute", unstable, In("ref", moRefType, new MoRef("ovt.Service", "x")),
       "<ref type=\"OvtService\" serverGuid=\"a&quot;&lt;b\">x</ref>", "returnval", false, "a\"<b"},
      {"top-level reference of an internal version", unstable, Top(new MoRef("ovt.Service", "x")),
       "<returnval type=\"OvtService\" serverGuid=\"D\" versionId=\"u0000ABCD\" xmlns:ostra=\"urn:ostra\" "
       "xsi:type=\"ostra:ManagedObjectReference\">x</returnval>",
       "returnval", false, "D"},
      // faults
      {"top-level fault, no wrapper", v1, Top(BadFault().get()),
       "<returnval xsi:type=\"OvtBad\">" + badContent + "</returnval>"},
      {"top-level fault, wrapper", v1, Top(BadFault().get()),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:LocalizedMethodFault\" xmlns:ostra=\"urn:ostra\">"
          "<fault xsi:type=\"OvtBad\">" + badContent +
          "</fault><localizedMessage>m&lt;</localizedMessage></returnval>",
       "returnval", true},
      {"top-level fault, no wrapper, holding a cause: only the cause is wrapped", v1,
       [](SerializationVisitor& v, Version* ver) {
          // The cause is set on a top-level fault written without the wrapper. The expected text
          // shows that only the cause gets the fault and localizedMessage wrapper, inside
          // faultCause.
          Kelvo::Ref<Ovt::Fault::Bad> bad = BadFault();
          bad->faultCause = new Ovrel::Fault::InvalidArgument();
          bad->faultCause->msg = "i";
          SerializeValue(v, ver, bad.get(), nullptr);
       },
       "<returnval xsi:type=\"OvtBad\"><msg xmlns=\"urn:ostra\">m&lt;</msg><faultCause xmlns=\"urn:ostra\">"
       "<fault xsi:type=\"InvalidArgument\"><msg>i</msg></fault><localizedMessage>i</localizedMessage></faultCause>"
       "<reason>r</reason></returnval>"},
      {"fault in a property declared as a fault", v1, In("cause", GetDoType<MethodFault>(), BadFault().get()),
       "<cause><fault xsi:type=\"OvtBad\">" + badContent + "</fault><localizedMessage>m&lt;</localizedMessage></cause>",
       "returnval", true},
      {"fault inside a value: the message marker and the namespaces", v1,
       Top(new KeyAnyValue("k", BadFault().get())),
       "<returnval" + kSchemas +
          " xmlns=\"urn:ovt\" versionId=\"1.0\" xsi:type=\"ostra:KeyAnyValue\" xmlns:ostra=\"urn:ostra\">"
          "<key xmlns=\"urn:ostra\">k</key><value xmlns=\"urn:ostra\" xsi:type=\"LocalizedMethodFault\">"
          "<fault xsi:type=\"ovt:OvtBad\" xmlns:ovt=\"urn:ovt\"><msg>m&lt;</msg><reason xmlns=\"urn:ovt\">r</reason>"
          "</fault><localizedMessage>m&lt;</localizedMessage></value></returnval>"},
   };
   // Each row is written through its own version and compared byte for byte, and its label names a
   // failing row.
   for (const Row& row : rows) {
      EXPECT_EQ(row.expected, Write(V(row.version), row.visits, row.root, row.faultWrapper, row.guid)) << row.what;
   }
}

// A namespace whose version carries a second namespace word: everything is
// written in one namespace, without prefixes or switches.
const OstraVersionInfo kSingleRows[] = {{"sgl.version.v1", "sgl", "1", "", "alt", kVersionRelease}};
// sgl.version.v1 has ovt.version.v2 as its parent. That is why the test below can write ovt and
// Zun types and references through it.
const OstraVersionParent kSingleParents[] = {{"sgl.version.v1", "ovt.version.v2"}};
// Storage that kSingle hands over by pointer, alongside the tables of version rows and parents.
Version* gSinglePublic[1];
Version* gSingleInternal[1];
int32_t gSingleId;
const OstraVersions kSingle = {"sgl", &gSingleId, nullptr, kSingleRows, kSingleParents, gSinglePublic,
                               gSingleInternal, 0, 1, 1, 0, 0, 0, -1};

TEST(ZeltaSoapSerializer, ASingleNamespaceVersionWritesNoPrefixesOrSwitches) {
   InitializeStaticTypes();
   // The namespace must be registered before V looks up its version.
   VersionMap::Get().AddNamespace(&kSingle);
   Version* single = V("sgl.version.v1");
   // The KeyAnyValue and the Zun::KeyValue inside it are written unprefixed in urn:sgl: no ostra
   // or zun prefix and no xmlns switch on key or value.
   EXPECT_EQ("<returnval" + kSchemas + " xmlns=\"urn:sgl\" versionId=\"1\" xsi:type=\"KeyAnyValue\"><key>k</key>"
             "<value xsi:type=\"KeyValue\"><key>a</key><value>b</value></value></returnval>",
             Write(single, Top(new KeyAnyValue("k", new Zun::KeyValue("a", "b"))), "returnval", false, nullptr));
   // A reference in an any-typed property gets a plain ManagedObjectReference type, with no ostra
   // prefix declared.
   EXPECT_EQ("<r type=\"OvtService\" xsi:type=\"ManagedObjectReference\">x</r>",
             Write(single, In("r", AnyType(), new MoRef("ovt.Service", "x")), "returnval", false, nullptr));
}

TEST(ZeltaSoapSerializer, EmptyBodyRaisesBeforeWriting) {
   Kelvo::Ref<StringWriter> writer(new StringWriter());
   // Calling an empty std::function throws std::bad_function_call. The empty text checked next
   // shows the writer sent nothing before it called the body.
   EXPECT_THROW(ZeltaSoapSerializeResponse(writer.get(), V("ovt.version.version1"), nullptr, nullptr, false,
                                           SerializationBody()),
                std::bad_function_call);
   EXPECT_EQ("", writer->GetText());
}

// Large values leave the writer in pieces, each no larger than a staging
// buffer plus one element.
class PieceWriter : public Writer, public Kelvo::ObjectImpl {
public:
   // Records the size of each piece it receives and joins the pieces, so the test can check both
   // the chunking and the whole text.
   void Write(const char* data, size_t size) override {
      sizes.push_back(size);
      text.append(data, size);
   }
   std::vector<size_t> sizes;
   std::string text;
};

TEST(ZeltaSoapSerializer, WritesInPiecesWithoutHoldingTheDocument) {
   Kelvo::Ref<Array<std::string>> many(new Array<std::string>());
   // 20000 elements make a document far larger than one piece.
   for (int i = 0; i < 20000; ++i) many->Append("item-" + std::to_string(i));
   Kelvo::Ref<PieceWriter> writer(new PieceWriter());
   ZeltaSoapSerializeResponse(writer.get(), V("ovt.version.version1"), nullptr, "returnval", false,
                              MakeValueBody(many.get()));
   // More than ten pieces show the output was not sent in one write.
   EXPECT_GT(writer->sizes.size(), 10u);
   // Every piece stays under 16 KiB.
   for (size_t size : writer->sizes) EXPECT_LT(size, 16u * 1024);
   // The joined pieces start with the root element, so none was lost or reordered at the front.
   EXPECT_EQ(0u, writer->text.find("<returnval"));
   // The last item is followed directly by the closing root, so the end arrived whole.
   EXPECT_NE(std::string::npos, writer->text.find("<string xsi:type=\"xsd:string\">item-19999</string></returnval>"));
}

}  // namespace
