// The serialization driver: walks a value through a visitor.
#include "Kelvo/System/Time.h"
#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {

namespace {

using DateTime = Kelvo::System::DateTime;

// Enums travel as their tag text, which the type's GetTag looks up from the int value.
void VisitEnumValue(SerializationVisitor& v, const SerializationContext* c, EnumType* type, int32_t value) {
   v.VisitEnum(c, type->GetTag(value));
}

// Walks the properties visible in version and reads each one from its raw address according to its
// kind. An object with no data type writes no properties.
void VisitProperties(SerializationVisitor& visitor, Version* version, DynamicData* object) {
   DataObjectType* type = object->_GetDataType();
   if (!type) return;
   for (const VisibleProperty& vp : GetVisibleProperties(type, version)) {
      // A property with no address accessor, or whose address is null, is skipped without error.
      if (!vp.info->getPropertyAddress) continue;
      void* address = vp.info->getPropertyAddress(object, vp.index);
      if (!address) continue;
      // Index -1 marks a property's own value rather than an element of an array.
      SerializationContext c{&vp.property, -1};
      // Array properties are stored as Any objects, so SerializeValue dispatches them to
      // VisitArray.
      if (vp.flags & kPropArray) {
         SerializeValue(visitor, version, static_cast<Any*>(address), &c);
         continue;
      }
      switch (vp.kind) {
         // A bool is stored as an int8_t, and only a positive value reads as true, so -1 reads as
         // false.
         case kKindBool: visitor.VisitBool(&c, *static_cast<const int8_t*>(address) > 0); break;
         case kKindInt: visitor.VisitInt(&c, *static_cast<const int32_t*>(address)); break;
         case kKindLong: visitor.VisitLong(&c, *static_cast<const int64_t*>(address)); break;
         case kKindString: visitor.VisitString(&c, *static_cast<const std::string*>(address)); break;
         case kKindTypeName: visitor.VisitTypeName(&c, *static_cast<const std::string*>(address)); break;
         case kKindMethodName: visitor.VisitMethodName(&c, *static_cast<const std::string*>(address)); break;
         case kKindDateTime: visitor.VisitDateTime(&c, *static_cast<const DateTime*>(address)); break;
         case kKindEnum:
            VisitEnumValue(visitor, &c, static_cast<EnumType*>(vp.property.type),
                           *static_cast<const int32_t*>(address));
            break;
         // Other kinds, such as objects and references, are stored as Any and dispatched by their
         // runtime type.
         default: SerializeValue(visitor, version, static_cast<Any*>(address), &c); break;
      }
   }
}

// Calls element once for each index with a single shared context. Its index is set to the
// element's position, and it keeps the enclosing property so items can be named after it.
template <class Element>
void VisitElements(const SerializationContext* context, size_t count, Element element) {
   SerializationContext c{context ? context->property : nullptr, 0};
   for (size_t i = 0; i < count; ++i) {
      c.index = static_cast<int>(i);
      element(&c, i);
   }
}

// Picks the element storage by runtime class, trying string, int64, int and then object arrays. An
// array of any other class gets BeginArray and EndArray with no elements between them.
void VisitArray(SerializationVisitor& visitor, Version* version, Any* value, Type* type,
                const SerializationContext* context) {
   Type* item = static_cast<ArrayType*>(type)->GetItemType();
   visitor.BeginArray(context, value);
   if (auto* strings = dynamic_cast<Array<std::string>*>(value)) {
      const auto& values = strings->GetValues();
      VisitElements(context, values.size(),
                    [&](const SerializationContext* c, size_t i) { visitor.VisitString(c, values[i]); });
   } else if (auto* longs = dynamic_cast<Array<int64_t>*>(value)) {
      const auto& values = longs->GetValues();
      VisitElements(context, values.size(),
                    [&](const SerializationContext* c, size_t i) { visitor.VisitLong(c, values[i]); });
   } else if (auto* ints = dynamic_cast<Array<int>*>(value)) {
      const auto& values = ints->GetValues();
      // item may be null, so it is checked before its kind. Int arrays whose item type is an enum
      // are written as tags.
      if (item && item->GetKind() == kKindEnum) {
         auto* e = static_cast<EnumType*>(item);
         VisitElements(context, values.size(),
                       [&](const SerializationContext* c, size_t i) { VisitEnumValue(visitor, c, e, values[i]); });
      } else {
         VisitElements(context, values.size(),
                       [&](const SerializationContext* c, size_t i) { visitor.VisitInt(c, values[i]); });
      }
   } else if (auto* objects = dynamic_cast<DataArrayBase*>(value)) {
      const auto& elements = objects->GetElements();
      VisitElements(context, elements.size(), [&](const SerializationContext* c, size_t i) {
         // Each element goes through SerializeValue, so a null element writes nothing.
         SerializeValue(visitor, version, elements[i].get(), c);
      });
   }
   visitor.EndArray(context);
}

}  // namespace

SerializationVisitor::~SerializationVisitor() = default;

// Dispatches on the value's type kind. A null value, a value with no type, or a kind not listed
// here writes nothing at all.
void SerializeValue(SerializationVisitor& visitor, Version* version, Any* value,
                    const SerializationContext* context) {
   if (!value) return;
   Type* type = value->_GetType();
   switch (type ? type->GetKind() : 0) {
      case kKindBool: visitor.VisitBool(context, static_cast<Primitive<bool>*>(value)->GetValue()); return;
      case kKindInt: visitor.VisitInt(context, static_cast<Primitive<int32_t>*>(value)->GetValue()); return;
      case kKindLong: visitor.VisitLong(context, static_cast<Primitive<int64_t>*>(value)->GetValue()); return;
      case kKindString:
         visitor.VisitString(context, static_cast<Primitive<std::string>*>(value)->GetValue());
         return;
      case kKindDateTime:
         visitor.VisitDateTime(context, static_cast<Primitive<DateTime>*>(value)->GetValue());
         return;
      case kKindEnum: {
         auto* e = static_cast<EnumType*>(type);
         // Enum values are boxed, so the type's toInt converts them before the tag lookup.
         VisitEnumValue(visitor, context, e, e->GetFuncs().toInt(value));
         return;
      }
      case kKindManaged: visitor.VisitMoRef(context, static_cast<MoRef*>(value)); return;
      case kKindArray: VisitArray(visitor, version, value, type, context); return;
      case kKindData:
      case kKindFault: {
         // Faults are tested before plain data objects, so a MethodFault, which is also
         // DynamicData, is always written as a localized fault.
         if (auto* fault = dynamic_cast<MethodFault*>(value)) {
            visitor.BeginLocalizedFault(context, fault);
            VisitProperties(visitor, version, fault);
            visitor.EndLocalizedFault(context);
         } else if (auto* data = dynamic_cast<DynamicData*>(value)) {
            visitor.BeginDataObject(context, data);
            VisitProperties(visitor, version, data);
            visitor.EndDataObject(context);
         }
         return;
      }
      default: return;
   }
}

// The returned body holds its own reference to value, so the value lives as long as the body. Each
// run writes the value between BeginResponse and EndResponse with a null context, which makes it
// the root.
SerializationBody MakeValueBody(Any* value) {
   Kelvo::Ref<Any> held(value);
   return [held](SerializationVisitor& visitor) {
      Version* version = visitor.BeginResponse();
      SerializeValue(visitor, version, held.get(), nullptr);
      visitor.EndResponse();
   };
}

}  // namespace Soap
}  // namespace Ovrel
