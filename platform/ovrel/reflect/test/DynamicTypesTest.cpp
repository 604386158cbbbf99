// Dynamic types built from descriptions: registration, values, stubs,
// refusals, the wire, and withdrawal.
#include <gtest/gtest.h>

#include "Ovrel/DynamicTypeClasses.h"
#include "Ovrel/DynamicTypes.h"
#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Wire.h"

using namespace Ovrel;
using Kelvo::Ref;
using DTM = Reflect::DynamicTypeManager;

namespace {

// type is a type name, with [] for arrays. optional is set only when requested and is otherwise
// left unset.
Ref<DTM::PropertyTypeInfo> Prop(const std::string& name, const std::string& type, bool optional = false) {
   Ref<DTM::PropertyTypeInfo> p(new DTM::PropertyTypeInfo());
   p->name = name;
   p->type = type;
   if (optional) p->optional.SetValue(true);
   return p;
}

// An empty base leaves base unset. The new type is appended to the description's data types.
DTM::DataTypeInfo* AddData(DTM::AllTypeInfo* all, const std::string& name, const std::string& base,
                           std::vector<Ref<DTM::PropertyTypeInfo>> props) {
   auto* d = new DTM::DataTypeInfo();
   d->name = name;
   if (!base.empty()) d->base.SetValue(base);
   for (auto& p : props) d->GetPropertyTypeInfo()->Append(p.get());
   all->GetDataTypeInfo()->Append(d);
   return d;
}

void AddEnum(DTM::AllTypeInfo* all, const std::string& name, std::vector<std::string> values) {
   auto* e = new DTM::EnumTypeInfo();
   e->name = name;
   for (auto& v : values) e->GetValue()->Append(v);
   all->GetEnumTypeInfo()->Append(e);
}

// Every method gets the privilege System.Read, and an empty result leaves the method without a
// return type.
DTM::MethodTypeInfo* AddMethod(DTM::ManagedTypeInfo* m, const std::string& name,
                               std::vector<Ref<DTM::PropertyTypeInfo>> params, const std::string& result) {
   auto* method = new DTM::MethodTypeInfo();
   method->name = name;
   for (auto& p : params) method->GetParamTypeInfo()->Append(p.get());
   if (!result.empty()) method->returnType.SetValue(result);
   method->privId.SetValue("System.Read");
   m->GetMethodTypeInfo()->Append(method);
   return method;
}

// enum Color, data Point { x int, label string opt, color Color opt,
// tags string[] opt, next Point opt }, Point3 : Point { z long }, managed
// Painter { paint(point Point, times int opt) -> string }, all under prefix.
Ref<DTM::AllTypeInfo> Sample(const std::string& p) {
   Ref<DTM::AllTypeInfo> all(new DTM::AllTypeInfo());
   // The prefix keeps each test's type names apart.
   AddEnum(all.get(), p + "Color", {"red", "green"});
   // the derived type first: a base may follow in the same description
   AddData(all.get(), p + "Point3", p + "Point", {Prop("z", "long")});
   AddData(all.get(), p + "Point", "",
           {Prop("x", "int"), Prop("label", "string", true), Prop("color", p + "Color", true),
            Prop("tags", "string[]", true), Prop("next", p + "Point", true)});
   auto* m = new DTM::ManagedTypeInfo();
   m->name = p + "Painter";
   AddMethod(m, "paint", {Prop("point", p + "Point"), Prop("times", "int", true)}, "string");
   all->GetManagedTypeInfo()->Append(m);
   return all;
}

Any* Strings(std::vector<std::string> values) {
   auto* a = new Array<std::string>();
   a->GetValues() = std::move(values);
   return a;
}

// Finds the level that declares name and the property's own index there, then calls that level's
// setProperty with the address of value. T must be the property's storage type, for example
// int32_t for int and enumeration properties and Ref<Any> for references. A failed ASSERT only
// returns from this helper.
template <class T>
void SetProperty(Any* object, const std::string& name, T value) {
   auto* type = object->_GetType() ? dynamic_cast<DataObjectType*>(object->_GetType()) : nullptr;
   ASSERT_TRUE(type);
   const DataObjectType* level = nullptr;
   int index = -1;
   ASSERT_TRUE(type->FindProperty(name, &level, &index)) << name;
   level->GetInfo()->setProperty(object, index, &value);
}

class DynamicTypesTest : public ::testing::Test {
protected:
   // The static types are registered once, so names such as ostra.KeyAnyValue exist for the
   // refusal cases.
   static void SetUpTestSuite() { InitializeStaticTypes(); }
   // Ends every set a test created so that its names are free for later tests. End returns at once
   // on a set that has already ended.
   void TearDown() override {
      for (auto& t : _types) t->End();
   }
   Ref<DynamicTypes> Create(DTM::AllTypeInfo* all) {
      // No logger is given. The set is kept so TearDown can end it.
      Ref<DynamicTypes> types;
      CreateDynamicTypes(nullptr, all, types);
      _types.push_back(types);
      return types;
   }
   std::vector<Ref<DynamicTypes>> _types;
};

// Answers "paint" with the point's label repeated times times.
class FakePainter : public ManagedObjectImpl, public DynamicInvocation {
public:
   FakePainter(const std::string& id, Type* type) : ManagedObjectImpl(id), _type(type) {}
   Type* _GetType() const override { return _type; }
   // At(1) is label because a Point holds x in slot 0 and label in slot 1. A missing times
   // argument counts as 1.
   void _InvokeDynamic(ManagedMethod* method, std::vector<Ref<Any>>& args, Ref<Any>& result) override {
      calls.push_back(method->GetName());
      auto* point = dynamic_cast<DynamicObject*>(args.at(0).get());
      std::string label = point ? std::get<std::string>(point->At(1)) : "?";
      int times = args.at(1) ? NarrowTo<Primitive<int32_t>>(args[1].get())->GetValue() : 1;
      std::string out;
      for (int i = 0; i < times; ++i) out += label;
      result = new Primitive<std::string>(out);
   }
   std::vector<std::string> calls;

private:
   Type* _type;
};

// A managed object that does not implement DynamicInvocation.
class Inert : public ManagedObjectImpl {
public:
   Inert(const std::string& id, Type* type) : ManagedObjectImpl(id), _type(type) {}
   Type* _GetType() const override { return _type; }

private:
   Type* _type;
};

TEST_F(DynamicTypesTest, RegistersEveryTypeAndBuildsValuesOfThem) {
   Ref<DynamicTypes> types = Create(Sample("t1.").get());
   // Names come in registration order: the enumeration, then the data types as described (Point3
   // before its base), then the managed type.
   EXPECT_EQ(types->GetTypeNames(), (std::vector<std::string>{"t1.Color", "t1.Point3", "t1.Point", "t1.Painter"}));

   auto* color = dynamic_cast<EnumType*>(TypeMap::Get().GetTypeNoLock("t1.Color"));
   auto* point = dynamic_cast<DataObjectType*>(TypeMap::Get().GetTypeNoLock("t1.Point"));
   auto* point3 = dynamic_cast<DataObjectType*>(TypeMap::Get().GetTypeNoLock("t1.Point3"));
   auto* painter = dynamic_cast<DynamicManagedObjectType*>(TypeMap::Get().GetTypeNoLock("t1.Painter"));
   ASSERT_TRUE(color && point && point3 && painter);
   EXPECT_TRUE(point3->IsA(point));
   EXPECT_TRUE(point->IsA(GetDoType<DynamicData>()));
   // The WSDL name drops the prefix.
   EXPECT_EQ(point->GetWsdlName(), "Point");
   EXPECT_EQ(color->GetTag(1), "green");
   // An unlisted tag throws a method fault.
   EXPECT_THROW(color->GetValue("blue"), MethodFault::Exception);

   // value is a Point3, so it holds Point's properties and z.
   Ref<Any> value(point3->CreateInstance());
   SetProperty<int32_t>(value.get(), "x", 7);
   SetProperty<std::string>(value.get(), "label", "ab");
   SetProperty<int32_t>(value.get(), "color", 1);
   // 1 << 40 is 1099511627776, the z printed below.
   SetProperty<int64_t>(value.get(), "z", int64_t(1) << 40);
   Ref<Any> tags(Strings({"a", "b"}));
   SetProperty<Ref<Any>>(value.get(), "tags", tags);
   // Base properties print first, the enumeration prints by its tag, and an unset reference prints
   // as null.
   EXPECT_EQ(value->ToString(),
             "(t1.Point3) { x = 7, label = \"ab\", color = \"green\", tags = [\"a\", \"b\"], next = null, z = 1099511627776 }");

   // a copy is deep and equal; a change makes it differ at that property
   Ref<Any> copy(value->_Clone());
   EXPECT_TRUE(AreEqualAnys(value.get(), copy.get()));
   SetProperty<int32_t>(copy.get(), "x", 8);
   PropertyDiffSet diffs;
   value->_DiffProperties(copy.get(), "", diffs);
   // With an empty prefix, the changed property's path is .x.
   EXPECT_EQ(diffs.GetPaths(), std::vector<std::string>{".x"});

   // objects of different dynamic types never compare equal
   Ref<Any> plain(point->CreateInstance());
   EXPECT_FALSE(AreEqualAnys(plain.get(), value.get()));

   // a property refuses a value of an unrelated type and an unlisted enum value
   Ref<Any> wrong(new Primitive<std::string>("x"));
   // next takes only dynamic objects of Point or a type derived from it. A string primitive is
   // refused with TypeMismatchException.
   EXPECT_THROW(SetProperty<Ref<Any>>(value.get(), "next", wrong), Kelvo::TypeMismatchException);
   // Color has two values, so 5 lies outside it.
   EXPECT_THROW(SetProperty<int32_t>(value.get(), "color", 5), MethodFault::Exception);
   // a derived object fits a base-typed property
   SetProperty<Ref<Any>>(plain.get(), "next", copy);

   // enumeration values box and unbox through the type's functions
   Ref<Any> green(color->GetFuncs().box(1));
   EXPECT_EQ(green->_GetType(), color);
   EXPECT_EQ(color->GetFuncs().toInt(green.get()), 1);
   Ref<Any> colors(color->GetFuncs().createArray());
   EXPECT_EQ(colors->_GetType(), color->GetArrayType());
   Ref<Any> array(point->CreateArray());
   EXPECT_EQ(static_cast<DataArrayBase*>(array.get())->_GetItemType(), point);
}

TEST_F(DynamicTypesTest, ManagedTypeCallsReachADynamicObjectThroughAStub) {
   Create(Sample("t2.").get());
   auto* painter = dynamic_cast<DynamicManagedObjectType*>(TypeMap::Get().GetTypeNoLock("t2.Painter"));
   ASSERT_TRUE(painter);
   ManagedMethod* paint = painter->GetMethod("paint");
   ASSERT_TRUE(paint);
   // Every method made by AddMethod has this privilege, and its owner is the managed type that
   // declares it.
   EXPECT_STREQ(paint->GetPrivilege(), "System.Read");
   EXPECT_EQ(paint->GetOwner(), painter);

   Ref<FakePainter> object(new FakePainter("painter-1", painter));
   Ref<InProcessStubAdapter> adapter(new InProcessStubAdapter());
   adapter->Register("painter-1", object.get());
   Ref<Stub> stub;
   // The stub reaches painter-1 through the adapter, and its type must be the managed type itself.
   painter->CreateStub(MakeMoRef(painter, "painter-1").get(), adapter.get(), nullptr, stub);
   ASSERT_TRUE(stub);
   EXPECT_EQ(stub->_GetType(), painter);

   Ref<Any> point(dynamic_cast<DataObjectType*>(TypeMap::Get().GetTypeNoLock("t2.Point"))->CreateInstance());
   SetProperty<std::string>(point.get(), "label", "ab");
   // Arguments follow the parameter list: the point, then times.
   std::vector<Ref<Any>> args{point, Ref<Any>(new Primitive<int32_t>(3))};
   Ref<Any> result;
   // The label ab repeated 3 times gives ababab.
   stub->_Invoke(paint, args, result);
   EXPECT_EQ(NarrowTo<Primitive<std::string>>(result.get())->GetValue(), "ababab");
   EXPECT_EQ(object->calls, std::vector<std::string>{"paint"});

   // an object that does not answer dynamically gets the not-implemented fault
   Ref<Inert> inert(new Inert("painter-2", painter));
   adapter->Register("painter-2", inert.get());
   painter->CreateStub(MakeMoRef(painter, "painter-2").get(), adapter.get(), nullptr, stub);
   try {
      stub->_Invoke(paint, args, result);
      ADD_FAILURE() << "no fault";
   } catch (MethodFault::Exception& e) {
      EXPECT_NE(dynamic_cast<Fault::NotImplemented*>(e.GetFault()), nullptr);
   }
}

TEST_F(DynamicTypesTest, AValueCrossesTheWireAndReadsBackEqual) {
   Create(Sample("t3.").get());
   auto* point3 = dynamic_cast<DataObjectType*>(TypeMap::Get().GetTypeNoLock("t3.Point3"));
   ASSERT_TRUE(point3);
   Ref<Any> value(point3->CreateInstance());
   SetProperty<int32_t>(value.get(), "x", -4);
   // a<b gives the label a character that must be escaped on the wire.
   SetProperty<std::string>(value.get(), "label", "a<b");
   SetProperty<int32_t>(value.get(), "color", 0);
   SetProperty<int64_t>(value.get(), "z", 9);
   Ref<Any> tags(Strings({"p", "q"}));
   SetProperty<Ref<Any>>(value.get(), "tags", tags);

   // The first enabled version of the ostra namespace is used for serialization.
   Version* version = VersionMap::Get().GetAllEnabledVersions("ostra", true).front();
   Ref<Soap::StringWriter> writer(new Soap::StringWriter());
   // The envelope is written by hand around the serialized value so that DecodeResponse can read
   // it as a complete response.
   writer->GetText().append("<soapenv:Envelope xmlns:soapenv=\"").append(Soap::kEnvelopeNamespace);
   writer->GetText().append("\" xmlns:xsd=\"").append(Soap::kXsdNamespace).append("\" xmlns:xsi=\"");
   writer->GetText().append(Soap::kXsiNamespace).append("\"><soapenv:Body><TestResponse xmlns=\"urn:ostra\">");
   Soap::SerializeSoapResponse(writer.get(), version, nullptr, "returnval", false, Soap::MakeValueBody(value.get()));
   writer->GetText().append("</TestResponse></soapenv:Body></soapenv:Envelope>");

   Ref<Any> back = Soap::DecodeResponse(writer->GetText(), nullptr);
   ASSERT_TRUE(back) << writer->GetText();
   // The decoded value must come back as the registered dynamic type.
   EXPECT_EQ(back->_GetType(), point3);
   EXPECT_TRUE(AreEqualAnys(value.get(), back.get())) << writer->GetText();
}

TEST_F(DynamicTypesTest, AnUnusableDescriptionRegistersNothing) {
   struct Case {
      const char* what;
      std::function<void(DTM::AllTypeInfo*)> spoil;
   } cases[] = {
      {"unknown property type", [](DTM::AllTypeInfo* a) { AddData(a, "bad.D", "", {Prop("p", "bad.Nowhere")}); }},
      {"name described twice", [](DTM::AllTypeInfo* a) { AddData(a, "bad.Color", "", {}); }},
      {"name registered already", [](DTM::AllTypeInfo* a) { AddData(a, "ostra.KeyAnyValue", "", {}); }},
      {"base not dynamic", [](DTM::AllTypeInfo* a) { AddData(a, "bad.D", "ostra.KeyAnyValue", {}); }},
      {"base cycle", [](DTM::AllTypeInfo* a) {
          // Each names the other as its base.
          AddData(a, "bad.A", "bad.B", {});
          AddData(a, "bad.B", "bad.A", {});
       }},
      {"property twice", [](DTM::AllTypeInfo* a) { AddData(a, "bad.D", "", {Prop("p", "int"), Prop("p", "long")}); }},
      {"array of booleans", [](DTM::AllTypeInfo* a) { AddData(a, "bad.D", "", {Prop("p", "boolean[]")}); }},
      {"managed base is data", [](DTM::AllTypeInfo* a) {
          // A managed type may not take a data type as its base.
          auto* m = new DTM::ManagedTypeInfo();
          m->name = "bad.M";
          m->base.SetValue("ostra.KeyAnyValue");
          a->GetManagedTypeInfo()->Append(m);
       }},
      {"empty name", [](DTM::AllTypeInfo* a) { AddData(a, "", "", {}); }},
   };
   // A fresh description is built for each case. Each case starts from a usable enumeration, so
   // finding no bad.Color afterwards shows that nothing at all was registered.
   for (const Case& c : cases) {
      Ref<DTM::AllTypeInfo> all(new DTM::AllTypeInfo());
      AddEnum(all.get(), "bad.Color", {"a"});
      c.spoil(all.get());
      Ref<DynamicTypes> types;
      // Every refusal, whatever its cause, is an InvalidArgumentException, and types stays null.
      EXPECT_THROW(CreateDynamicTypes(nullptr, all.get(), types), Kelvo::InvalidArgumentException) << c.what;
      EXPECT_FALSE(types) << c.what;
      EXPECT_EQ(TypeMap::Get().GetTypeNoLock("bad.Color"), nullptr) << c.what;
      EXPECT_EQ(TypeMap::Get().GetTypeNoLock("bad.D"), nullptr) << c.what;
   }
}

TEST_F(DynamicTypesTest, EndWithdrawsTheTypesAndLeavesValuesUsable) {
   Ref<DynamicTypes> types = Create(Sample("t4.").get());
   Ref<DTM::AllTypeInfo> more(new DTM::AllTypeInfo());
   AddData(more.get(), "t4.Circle", "t4.Point", {Prop("radius", "int")});
   // A later description added to the same set can derive from a type of an earlier one.
   types->Add(more.get());
   auto* circle = dynamic_cast<DataObjectType*>(TypeMap::Get().GetTypeNoLock("t4.Circle"));
   ASSERT_TRUE(circle);
   Ref<Any> value(circle->CreateInstance());
   SetProperty<int32_t>(value.get(), "radius", 2);

   types->End();
   // End removes the types of both descriptions.
   for (const char* name : {"t4.Color", "t4.Point", "t4.Point3", "t4.Painter", "t4.Circle"})
      EXPECT_EQ(TypeMap::Get().GetTypeNoLock(name), nullptr) << name;
   // The value still prints after its type is withdrawn: unset optional scalars show <unset>, null
   // references show null, and x shows its zero.
   EXPECT_EQ(value->ToString(), "(t4.Circle) { x = 0, label = <unset>, color = <unset>, tags = null, next = null, radius = 2 }");
   // After End, Add throws, and a second End returns without effect.
   EXPECT_THROW(types->Add(more.get()), Kelvo::InvalidStateException);
   types->End();

   // the names are free again
   Create(Sample("t4.").get());
   EXPECT_NE(TypeMap::Get().GetTypeNoLock("t4.Point"), nullptr);
}

}  // namespace
