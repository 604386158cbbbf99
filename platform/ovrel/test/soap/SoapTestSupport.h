// Test helpers of the SOAP codec: a filler that sets every property a
// version sees, and an answer envelope around one top-level value.
#pragma once

#include <string>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Wire.h"

namespace SoapTest {

// Values for every kind; objects nest up to kMaxDepth levels through
// optional members (required ones are always set).
class ValueFiller {
public:
   // Depth limit for nesting: MakeObject skips optional properties once depth reaches 2, and
   // MakeArray returns nothing for object-like items at that depth. Example: MakeValue(type, 0, v)
   // on a data type calls MakeObject at depth 1, which sets optional members; a nested data member
   // goes through MakeValue at depth 1 into MakeObject at depth 2, which sets only required
   // members.
   static constexpr int kMaxDepth = 2;
   // Only the pointer is kept, so the version must stay valid for as long as MakeObject is called.
   explicit ValueFiller(Ovrel::Version* version) : _version(version) {}

   // Creates an instance and assigns each property the version sees through the property's setter.
   // It returns an empty Ref when the type creates no instance.
   Kelvo::Ref<Ovrel::Any> MakeObject(Ovrel::DataObjectType* type, int depth) {
      Ovrel::Any* created = type->CreateInstance();
      if (!created) return Kelvo::Ref<Ovrel::Any>();
      Kelvo::Ref<Ovrel::Any> object(created);
      for (const auto& vp : Ovrel::Soap::GetVisibleProperties(type, _version)) {
         // A property without a setter cannot be assigned, so it stays at its default.
         if (!vp.info->setProperty) continue;
         bool optional = vp.flags & Ovrel::kPropOptional;
         // At depth 2 optional members stay unset and required ones are still filled, which bounds
         // the recursion through optional members only.
         if (optional && depth >= kMaxDepth) continue;
         SetProperty(object.get(), vp, depth);
      }
      return object;
   }

   // variant shifts each value so that the two items MakeArray builds differ. Example: Int with
   // variant 1 gives -1234566; Bool gives true for variant 0 and false for 1.
   Kelvo::Ref<Ovrel::Any> MakeValue(Ovrel::Type* type, int depth, int variant) {
      using namespace Ovrel;
      switch (type->GetKind()) {
         case kKindBool: return Kelvo::Ref<Any>(Primitive<bool>::Get(variant % 2 == 0));
         case kKindInt: return Kelvo::Ref<Any>(new Primitive<int32_t>(-1234567 + variant));
         case kKindLong: return Kelvo::Ref<Any>(new Primitive<int64_t>((int64_t(1) << 40) + variant));
         case kKindString: return Kelvo::Ref<Any>(new Primitive<std::string>(Text(variant)));
         case kKindDateTime: return Kelvo::Ref<Any>(new Primitive<Kelvo::System::DateTime>(When(variant)));
         case kKindEnum: {
            auto* e = static_cast<EnumType*>(type);
            // Enum index (count - 1 + variant) % count: with 3 values, variant 0 gives index 2
            // (the last) and variant 1 gives index 0.
            return Kelvo::Ref<Any>(e->GetFuncs().box((e->GetValueCount() - 1 + variant) % e->GetValueCount()));
         }
         case kKindManaged:
            // A managed reference is named by the type's own name, with the id "obj-" followed by
            // variant.
            return Kelvo::Ref<Any>(new MoRef(type->GetName(), "obj-" + std::to_string(variant)));
         case kKindAny:
            // An odd variant gives an int and an even one a string holding markup characters, so
            // both a typed value and escaping are exercised.
            if (variant % 2) return Kelvo::Ref<Any>(new Primitive<int32_t>(42));
            return Kelvo::Ref<Any>(new Primitive<std::string>("any <text>"));
         case kKindData:
         // Data and fault values go one level deeper; this increment is what brings MakeObject to
         // kMaxDepth.
         case kKindFault: return MakeObject(static_cast<DataObjectType*>(type), depth + 1);
         // Any other kind yields an empty Ref, and the callers then leave the property unset.
         default: return Kelvo::Ref<Any>();
      }
   }

private:
   // The text mixes markup characters, both quote kinds, a two-byte UTF-8 sequence, CR, LF and
   // tab, so every written string tests escaping.
   static std::string Text(int variant) { return "s<&>\"' \xC3\xA9\r\n\t" + std::to_string(variant); }
   // A fixed date-time whose microsecond field is 123456 plus variant.
   static Kelvo::System::DateTime When(int variant) { return {2026, 12, 14, 13, 53, 22, 123456 + variant}; }

   // The setter receives a pointer to storage of the property's raw type: int8_t for bool, int32_t
   // for int and enum, int64_t, std::string, DateTime. Every other kind receives a Ref<Any>. A
   // property without a declared type is skipped.
   void SetProperty(Ovrel::Any* object, const Ovrel::Soap::VisibleProperty& vp, int depth) {
      using namespace Ovrel;
      Type* declared = vp.property.type;
      if (!declared) return;
      // The array flag is checked before the kind, so an array property gets a whole array built
      // from its item type. An empty result leaves the property unset.
      if (vp.flags & kPropArray) {
         Type* item = static_cast<ArrayType*>(declared)->GetItemType();
         Kelvo::Ref<Any> array = MakeArray(item, depth);
         if (array) vp.info->setProperty(object, vp.index, &array);
         return;
      }
      switch (vp.kind) {
         case kKindBool: {
            int8_t b = 1;
            return vp.info->setProperty(object, vp.index, &b);
         }
         case kKindInt: case kKindEnum: {
            // An enum property takes the index of its last value, e.g. 2 when the enum has 3
            // values.
            int32_t v = vp.kind == kKindEnum ? static_cast<EnumType*>(declared)->GetValueCount() - 1 : -1234567;
            return vp.info->setProperty(object, vp.index, &v);
         }
         case kKindLong: {
            int64_t v = (int64_t(1) << 40) + 5;
            return vp.info->setProperty(object, vp.index, &v);
         }
         case kKindString: case kKindMethodName: {
            // A method-name property gets a fixed name, and a string property gets Text(0).
            std::string s = vp.kind == kKindString ? Text(0) : "someMethod";
            return vp.info->setProperty(object, vp.index, &s);
         }
         case kKindTypeName: {
            std::string s = "ovt.Leaf";
            return vp.info->setProperty(object, vp.index, &s);
         }
         case kKindDateTime: {
            auto d = When(0);
            return vp.info->setProperty(object, vp.index, &d);
         }
         default: {
            // Object-like and Any kinds go through MakeValue with variant 1 at the same depth, and
            // MakeValue adds the level for data.
            Kelvo::Ref<Any> v = MakeValue(declared, depth, 1);
            if (v) vp.info->setProperty(object, vp.index, &v);
         }
      }
   }

   // Builds two items per item kind, picked as edge cases: int -1 and INT32_MAX, long INT64_MIN
   // and 7, and a string next to an empty one.
   Kelvo::Ref<Ovrel::Any> MakeArray(Ovrel::Type* item, int depth) {
      using namespace Ovrel;
      switch (item->GetKind()) {
         case kKindInt: return Kelvo::Ref<Any>(new Array<int>({-1, 2147483647}));
         case kKindLong: {
            auto* a = new Array<int64_t>();
            a->Append(INT64_MIN);
            a->Append(7);
            return Kelvo::Ref<Any>(a);
         }
         case kKindString: {
            auto* a = new Array<std::string>();
            a->Append(Text(1));
            a->Append("");
            return Kelvo::Ref<Any>(a);
         }
         case kKindEnum: {
            auto* e = static_cast<EnumType*>(item);
            Kelvo::Ref<Any> a(e->GetFuncs().createArray());
            // An enum array holds indices: the last value, then the first.
            static_cast<Array<int>*>(a.get())->Append(e->GetValueCount() - 1);
            static_cast<Array<int>*>(a.get())->Append(0);
            return a;
         }
         case kKindData: case kKindFault: case kKindManaged: case kKindAny: {
            // Returning nothing at the limit leaves the array property unset, so object arrays
            // stop the nesting.
            if (depth >= kMaxDepth) return Kelvo::Ref<Any>();
            Kelvo::Ref<Any> a;
            // A managed item goes into DataArray<MoRef> and an Any item into DataArray<Any>; data
            // and fault items use the array their type creates.
            if (item->GetKind() == kKindManaged) a = new DataArray<MoRef>();
            else if (item->GetKind() == kKindAny) a = new DataArray<Any>();
            else a = static_cast<DataObjectType*>(item)->CreateArray();
            // Variants 0 and 1 make the two items differ; an item MakeValue cannot build is left
            // out.
            for (int i = 0; i < 2; ++i) {
               Kelvo::Ref<Any> v = MakeValue(item, depth, i);
               if (v) static_cast<DataArrayBase*>(a.get())->AppendAny(v.get());
            }
            return a;
         }
         default: return Kelvo::Ref<Any>();
      }
   }

   Ovrel::Version* _version;
};

// An answer envelope holding value as the result.
inline std::string ResultEnvelope(Ovrel::Version* version, Ovrel::Any* value) {
   using namespace Ovrel::Soap;
   // Builds the envelope by hand around one call through gSerializeSoapResponseFn, with root
   // "returnval", no guid and no fault wrapper. A test that swaps that hook therefore sees this
   // call too.
   Kelvo::Ref<StringWriter> writer(new StringWriter());
   writer->GetText().append("<soapenv:Envelope xmlns:soapenv=\"").append(kEnvelopeNamespace);
   writer->GetText().append("\" xmlns:xsd=\"").append(kXsdNamespace).append("\" xmlns:xsi=\"").append(kXsiNamespace);
   writer->GetText().append("\"><soapenv:Body><TestResponse xmlns=\"urn:");
   // The answer element's default namespace is "urn:" followed by the version's namespace.
   writer->GetText().append(version->GetNamespace()).append("\">");
   gSerializeSoapResponseFn(writer.get(), version, nullptr, "returnval", false, MakeValueBody(value));
   writer->GetText().append("</TestResponse></soapenv:Body></soapenv:Envelope>");
   return writer->GetText();
}

}  // namespace SoapTest
