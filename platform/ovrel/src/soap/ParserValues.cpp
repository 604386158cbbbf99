// The envelope parser at an element's end: scalars read from their text,
// arrays filled, and each value handed to where its frame says it goes.
#include "EnvelopeParser.h"

#include "Ovrel/ArrayElementRules.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Text.h"

namespace Ovrel {
namespace Soap {

using namespace Reading;
using DateTime = Kelvo::System::DateTime;

// Pops the innermost frame, so during EndValue Top() is the parent of the value that ends.
void EnvelopeParser::End() {
   --_depth;
   Frame& f = _frames[--_top];
   switch (f.role) {
      // A call with no arguments never delivered _this and is refused here.
      case Role::Method:
         if (!_call.self) Refuse("The call has no _this", "_this");
         break;
      case Role::FaultText: _faultString = _text; break;
      case Role::Value: EndValue(f); break;
      default: break;
   }
   _text.clear();
}

// Hands a finished value to its slot. Nil values deliver null, except nil scalar properties, which
// keep their default. Objects, wrappers and arrays were filled by their children and only get
// their pending array properties set. Scalars are read from _text. Array items go straight into a
// typed sink when one fits, scalar properties are set without boxing, and the rest are boxed.
void EnvelopeParser::EndValue(Frame& f) {
   if (f.nil) {
      // a nil value property keeps its default
      if (f.slot == Slot::Property && f.propScalar) return;
      return Deliver(f, Kelvo::Ref<Any>());
   }
   if (f.wrapper || IsObjectKind(f.kind) || f.kind == kKindArray) {
      // Array properties are set only now, once all their items have arrived, each as a Ref to the
      // whole array.
      for (PendingArray& a : f.arrays) {
         Kelvo::Ref<Any> array = a.array;
         a.info->setProperty(f.value.get(), a.index, &array);
      }
      if (f.wrapper && !f.value) Refuse("A fault wrapper without fault", f.name);
      return Deliver(f, f.value);
   }
   if (f.hasChild) Refuse("Unexpected element content", f.name);
   if (f.kind == kKindManaged) {
      if (f.moType.empty()) Refuse("A reference without type", f.name);
      // A managed reference takes its type from the unprefixed type attribute, qualified by the
      // default namespace, and its id from the text.
      return Deliver(f, Kelvo::Ref<Any>(new MoRef(TypeDesignName(DefaultNamespace(), f.moType), _text, f.serverGuid)));
   }
   // scalars go straight into arrays and properties
   if (f.slot == Slot::PropertyItem || f.slot == Slot::ParamItem || f.slot == Slot::ArrayItem) {
      ArraySink sink = SinkOf(f);
      if (AppendScalar(sink, f)) return;
      return AppendAny(sink, BoxScalar(f), f.name);
   }
   if (f.slot == Slot::Property && f.propScalar && f.propInfo->setProperty) return SetScalar(f);
   Deliver(f, BoxScalar(f));
}

// Called after End popped the item's frame, so Top() is the object or array that holds the item.
ArraySink EnvelopeParser::SinkOf(const Frame& f) {
   switch (f.slot) {
      case Slot::PropertyItem: return Top().arrays[f.slotIndex].sink;
      case Slot::ParamItem: return ArraySink::Of(_call.args[f.slotIndex].get());
      default: return Top().sink;
   }
}

// Appends a scalar item straight into the array's typed storage. Ints and enums go in as int32,
// longs as int64, and string kinds as text, with type names qualified by the default namespace.
// Returns false when the sink has no storage for the kind, so the caller boxes the value instead.
bool EnvelopeParser::AppendScalar(const ArraySink& sink, const Frame& f) {
   switch (f.kind) {
      case kKindInt:
         if (!sink.ints) return false;
         sink.ints->Append(ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name));
         return true;
      case kKindEnum:
         if (!sink.ints) return false;
         sink.ints->Append(EnumValue(f.type, _text, f.name));
         return true;
      case kKindLong:
         if (!sink.longs) return false;
         sink.longs->Append(ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name));
         return true;
      case kKindString: case kKindTypeName: case kKindMethodName:
         if (!sink.strings) return false;
         sink.strings->Append(f.kind == kKindTypeName ? TypeDesignName(DefaultNamespace(), _text) : _text);
         return true;
      default: return false;
   }
}

// A boxed item needs an array of objects and must be non-null. Unless the item type is Any, the
// value's type must be that type or derive from it.
void EnvelopeParser::AppendAny(const ArraySink& sink, const Kelvo::Ref<Any>& value, const std::string& where) {
   DataArrayBase* a = sink.objects;
   if (!a) RefuseType("A value of another type in an array", where);
   if (!value) RefuseNullArrayElement(where);
   if (auto* item = dynamic_cast<ArrayType*>(a->_GetType()); item && !IsAny(item->GetItemType())) {
      Type* t = value->_GetType();
      if (!t || !(t == item->GetItemType() || t->IsA(item->GetItemType())))
         RefuseType("A value of another type in an array", where);
   }
   a->AppendAny(value.get());
}

Kelvo::Ref<Any> EnvelopeParser::BoxScalar(const Frame& f) {
   switch (f.kind) {
      // Booleans share the instance from Primitive<bool>::Get; other kinds box a new Primitive.
      case kKindBool: return Kelvo::Ref<Any>(Primitive<bool>::Get(ParseOrRefuse<bool>(_text, ParseBool, "boolean", f.name)));
      case kKindInt: return Kelvo::Ref<Any>(new Primitive<int32_t>(ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name)));
      case kKindLong: return Kelvo::Ref<Any>(new Primitive<int64_t>(ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name)));
      case kKindString: case kKindMethodName: return Kelvo::Ref<Any>(new Primitive<std::string>(_text));
      case kKindTypeName: return Kelvo::Ref<Any>(new Primitive<std::string>(TypeDesignName(DefaultNamespace(), _text)));
      case kKindDateTime:
         return Kelvo::Ref<Any>(new Primitive<DateTime>(ParseOrRefuse<DateTime>(_text, ParseDateTime, "dateTime", f.name)));
      case kKindEnum:
         return Kelvo::Ref<Any>(static_cast<EnumType*>(f.type)->GetFuncs().box(EnumValue(f.type, _text, f.name)));
      default: RefuseType("Values of " + f.type->GetName() + " cannot be read", f.name);
   }
}

void EnvelopeParser::SetScalar(const Frame& f) {
   Any* object = Top().value.get();
   switch (f.kind) {
      case kKindBool: {
         // A boolean property is written as an int8_t of 1 or 0.
         int8_t b = ParseOrRefuse<bool>(_text, ParseBool, "boolean", f.name) ? 1 : 0;
         return f.propInfo->setProperty(object, f.propIndex, &b);
      }
      case kKindInt: {
         int32_t v = ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name);
         return f.propInfo->setProperty(object, f.propIndex, &v);
      }
      case kKindEnum: {
         int32_t v = EnumValue(f.type, _text, f.name);
         return f.propInfo->setProperty(object, f.propIndex, &v);
      }
      case kKindLong: {
         int64_t v = ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name);
         return f.propInfo->setProperty(object, f.propIndex, &v);
      }
      // String text is passed as _text itself, with no copy made here.
      case kKindString: case kKindMethodName: return f.propInfo->setProperty(object, f.propIndex, &_text);
      case kKindTypeName: {
         std::string name = TypeDesignName(DefaultNamespace(), _text);
         return f.propInfo->setProperty(object, f.propIndex, &name);
      }
      case kKindDateTime: {
         DateTime v = ParseOrRefuse<DateTime>(_text, ParseDateTime, "dateTime", f.name);
         return f.propInfo->setProperty(object, f.propIndex, &v);
      }
      // Other kinds go through setProperty as a boxed Ref.
      default: {
         Kelvo::Ref<Any> v = BoxScalar(f);
         return f.propInfo->setProperty(object, f.propIndex, &v);
      }
   }
}

void EnvelopeParser::Deliver(const Frame& f, const Kelvo::Ref<Any>& value) {
   switch (f.slot) {
      case Slot::Header:
         // Only requests keep headers, and only non-null ones other than realUser; headers of
         // answers are dropped.
         if (_mode == Mode::Request && f.name != "realUser" && value) _call.context->Set(f.name, value.get());
         return;
      case Slot::This: return ResolveCall(value);
      case Slot::Param: _call.args[f.slotIndex] = value; return;
      case Slot::Result: _result = value; return;
      case Slot::Detail:
         _fault = dynamic_cast<MethodFault*>(value.get());
         if (!_fault) RefuseType("The fault detail is no fault", f.name);
         return;
      // A wrapper's fault becomes the wrapper frame's value, which EndValue then requires.
      case Slot::WrapperFault: Top().value = value; return;
      case Slot::Property: {
         Kelvo::Ref<Any> v = value;
         // A property without a setter is read and then dropped.
         if (f.propInfo->setProperty) f.propInfo->setProperty(Top().value.get(), f.propIndex, &v);
         return;
      }
      case Slot::PropertyItem: case Slot::ParamItem: case Slot::ArrayItem:
         return AppendAny(SinkOf(f), value, f.name);
   }
}

// Resolves the call from _this: its type name must name a registered managed type, and Top(), the
// Method frame, gives the wire name. A method of that name is looked up first, then a property
// exposed under it, and either must be visible in _version. _call.args then gets one null slot per
// parameter, which StartArgument fills by index.
void EnvelopeParser::ResolveCall(const Kelvo::Ref<Any>& value) {
   auto* self = dynamic_cast<MoRef*>(value.get());
   if (!self || self->GetId().empty()) Refuse("The call has no _this", "_this");
   auto* type = dynamic_cast<ManagedObjectType*>(TypeMap::Get().GetTypeNoLock(self->GetTypeName()));
   if (!type) Refuse("Unknown managed type '" + self->GetTypeName() + "'", "_this");
   const std::string& wire = Top().name;
   ManagedMethod* method = type->GetWsdlMethod(wire);
   if (!method) {
      // Properties are searched by walking indexes past the method count, taking only entries that
      // are properties.
      for (int i = 0; i < type->GetMethodCount() + type->GetPropertyCount() && !method; ++i) {
         ManagedMethod* m = type->GetMethodAt(i);
         if (m && m->IsProperty() && m->GetWsdlName() == wire) method = m;
      }
   }
   const char* since = method && method->GetMethodInfo() ? method->GetMethodInfo()->version
                       : method ? method->GetPropertyInfo()->version : nullptr;
   if (!method || !VersionSees(_version, since))
      Refuse("Unknown method '" + wire + "' of " + type->GetWsdlName(), wire);
   _call.self = self;
   _call.method = method;
   size_t count = 0;
   for (const PropertyTypeInfo* p = GetMethodParameters(method); p->type; ++p) ++count;
   _call.args.assign(count, Kelvo::Ref<Any>());
}

}  // namespace Soap
}  // namespace Ovrel
