// The dynamic type classes, their values, and the callbacks behind their
// descriptor records.
#include <mutex>

#include "DynamicAccess.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Gen/Boxing.h"
#include "Ovrel/Gen/Members.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"

namespace Ovrel {

using Kelvo::Ref;
using Kelvo::System::DateTime;

// Each text gets its own heap string, so the returned pointer stays valid when texts grows and
// reallocates.
const char* DynamicRecords::Keep(const std::string& text) {
   texts.emplace_back(new std::string(text));
   return texts.back()->c_str();
}

// The holder base builds records, and it must be constructed before the type base reads
// &records->info. That depends on the holder being listed first among the class's bases, because
// bases are constructed in the order of the base list, not in the order of this initializer list.
DynamicDataObjectType::DynamicDataObjectType(std::unique_ptr<DynamicDataRecords> r)
   : DynamicRecordsHolder<DynamicDataRecords>{std::move(r)}, DataObjectType(&records->info) {}

DynamicEnumType::DynamicEnumType(std::unique_ptr<DynamicEnumRecords> r)
   : DynamicRecordsHolder<DynamicEnumRecords>{std::move(r)}, EnumType(&records->info, records->funcs) {}

DynamicManagedObjectType::DynamicManagedObjectType(std::unique_ptr<DynamicManagedRecords> r)
   : DynamicRecordsHolder<DynamicManagedRecords>{std::move(r)}, ManagedObjectType(&records->info) {}

namespace {

enum class Storage { kText, kInt, kLong, kBool, kDateTime, kRef };

// Arrays are references whatever their element kind. Enumerations are stored as int32 values, and
// every kind without a case here (data, fault, managed, any) is a reference.
Storage StorageOf(const PropertyTypeInfo& p) {
   if (p.flags & kPropArray) return Storage::kRef;
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName: return Storage::kText;
      case kKindInt: case kKindEnum: return Storage::kInt;
      case kKindLong: return Storage::kLong;
      case kKindBool: return Storage::kBool;
      case kKindDateTime: return Storage::kDateTime;
      default: return Storage::kRef;
   }
}

// Optional references need no separate unset state, because a null reference stands for unset;
// only optional scalars use std::monostate.
bool IsOptionalScalar(const PropertyTypeInfo& p) {
   return (p.flags & kPropOptional) && StorageOf(p) != Storage::kRef;
}

// The value a property starts with: unset optionals, zeroed required scalars
// and null references.
DynamicObject::Value Initial(const PropertyTypeInfo& p) {
   // For example, an optional int starts as monostate, a required int as 0, and an optional
   // string[] as a null reference.
   if (IsOptionalScalar(p)) return std::monostate();
   switch (StorageOf(p)) {
      case Storage::kText: return std::string();
      case Storage::kInt: return int32_t(0);
      case Storage::kLong: return int64_t(0);
      case Storage::kBool: return int8_t(0);
      case Storage::kDateTime: return Gen::Epoch();
      case Storage::kRef: break;
   }
   return Ref<Any>();
}

Type* Registered(const OstraTypeInfo* identity) {
   Type* type = TypeMap::Get().GetByIdentity(identity);
   if (!type) throw Kelvo::NotFoundException(std::string("Type is not registered: ") + identity->name);
   return type;
}

// A new empty array for an array property.
Any* CreateArrayOf(const PropertyTypeInfo& p) {
   // Enumeration arrays come from the registered enum type's createArray, and data and fault
   // arrays come from the registered data type. Managed elements are held as MoRef. Kinds without
   // a case, such as bool, throw InvalidArgumentException.
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName: return new Array<std::string>();
      case kKindInt: return new Array<int>();
      case kKindLong: return new Array<int64_t>();
      case kKindEnum: return static_cast<EnumType*>(Registered(p.type))->GetFuncs().createArray();
      case kKindData: case kKindFault: return static_cast<DataObjectType*>(Registered(p.type))->CreateArray();
      case kKindManaged: return new DataArray<MoRef>();
      case kKindAny: return new DataArray<Any>();
      default: throw Kelvo::InvalidArgumentException(std::string("No array of ") + p.type->name);
   }
}

// A reference value must fit the property: arrays are collections, data
// objects are of the property's type or a type derived from it, managed
// properties hold references.
void CheckReference(const PropertyTypeInfo& p, Any* value) {
   // A null reference fits any property.
   if (!value) return;
   bool fits = true;
   if (p.flags & kPropArray) {
      // For arrays only the container is checked, not its elements.
      fits = dynamic_cast<Collection*>(value) != nullptr;
   } else if (p.type->kind == kKindData || p.type->kind == kKindFault) {
      // actual stays null for any value that is not a DynamicData, so such a value is refused
      // without its type being compared.
      Type* actual = dynamic_cast<DynamicData*>(value) ? value->_GetType() : nullptr;
      fits = actual && actual->IsA(Registered(p.type));
   } else if (p.type->kind == kKindManaged) {
      // Other kinds, such as kKindAny, accept any reference.
      fits = dynamic_cast<MoRef*>(value) != nullptr;
   }
   if (!fits) {
      throw Kelvo::TypeMismatchException(std::string("Property ") + p.name + " of type " + p.type->name +
                                         " cannot hold " + DemangledName(typeid(*value)));
   }
}

// The object must be a DynamicObject whose type is level or derives from it. A null object throws
// InvalidArgumentException, and any other mismatch goes to ThrowMismatch. The const is dropped so
// the writing accessors can share this lookup.
DynamicObject* ObjectOf(const DynamicDataObjectType* level, const Any* object) {
   auto* d = dynamic_cast<const DynamicObject*>(object);
   if (!d || !d->GetDynamicType()->IsA(level)) {
      if (!object) throw Kelvo::InvalidArgumentException("No object");
      ThrowMismatch(typeid(DynamicObject), object);
   }
   return const_cast<DynamicObject*>(d);
}

// index counts only level's own properties; callers add level->GetOffset() to reach the slot in
// the object's flat value list.
const PropertyTypeInfo& PropertyOf(const DynamicDataObjectType* level, int index) {
   if (index < 0 || index >= level->GetOwnPropertyCount()) Gen::ThrowBadPropertyIndex(level, index);
   return level->GetOwnProperty(index);
}

// Falls back to otherwise when v holds another alternative, which for scalars means an unset
// optional.
template <class T>
T ValueOr(const DynamicObject::Value& v, T otherwise) {
   const T* p = std::get_if<T>(&v);
   return p ? *p : otherwise;
}

// io must point to a Kelvo::Optional<T>. The slot's old value is moved out first so that each side
// receives the other's previous value. An unset Optional makes the slot monostate, and an unset
// slot resets the Optional.
template <class T>
void SwapOptional(DynamicObject::Value& v, void* io) {
   auto* other = static_cast<Kelvo::Optional<T>*>(io);
   DynamicObject::Value mine = std::move(v);
   if (other->IsSet()) v = T(other->GetValue());
   else v = std::monostate();
   if (const T* p = std::get_if<T>(&mine)) other->SetValue(*p);
   else other->Reset();
}

// The slot must hold a T; std::get throws std::bad_variant_access otherwise.
template <class T>
void SwapRequired(DynamicObject::Value& v, void* io) {
   using std::swap;
   swap(std::get<T>(v), *static_cast<T*>(io));
}

// Serializes the lazy creation of array values in Get across all objects.
std::mutex gArrayMutex;

}  // namespace

namespace DynamicAccess {

// out must point to the C++ type of the property's storage: std::string, int32_t, int64_t, int8_t,
// DateTime or Ref<Any>. Unset optional scalars read as the zero value.
void Get(const DynamicDataObjectType* level, Any* object, int index, void* out) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   switch (StorageOf(p)) {
      case Storage::kText: *static_cast<std::string*>(out) = ValueOr(v, std::string()); return;
      case Storage::kInt: *static_cast<int32_t*>(out) = ValueOr(v, int32_t(0)); return;
      case Storage::kLong: *static_cast<int64_t*>(out) = ValueOr(v, int64_t(0)); return;
      case Storage::kBool: *static_cast<int8_t*>(out) = ValueOr(v, int8_t(0)); return;
      case Storage::kDateTime: *static_cast<DateTime*>(out) = ValueOr(v, Gen::Epoch()); return;
      case Storage::kRef: break;
   }
   Ref<Any> value;
   {
      std::lock_guard<std::mutex> g(gArrayMutex);
      auto& slot = std::get<Ref<Any>>(v);
      // A missing array is created and stored on first read, so callers always get an array.
      // Holding the lock means two readers cannot create two different arrays.
      if (!slot && (p.flags & kPropArray)) slot = CreateArrayOf(p);
      value = slot;
   }
   *static_cast<Ref<Any>*>(out) = value;
}

void* Address(const DynamicDataObjectType* level, Any* object, int index) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   // Points into the slot when it holds a scalar and returns null for an unset optional.
   if (StorageOf(p) != Storage::kRef) {
      return std::visit(
         [](auto& held) -> void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) return nullptr;
            else return &held;
         },
         v);
   }
   Any* value = std::get<Ref<Any>>(v).get();
   // An empty collection gives null, as an unset reference does, so empty arrays read as absent.
   if (auto* c = dynamic_cast<Collection*>(value); c && c->GetCollectionLength() == 0) return nullptr;
   return value;
}

// in must point to the storage's C++ type, as for Get. Setting an optional scalar makes it set.
void Set(const DynamicDataObjectType* level, Any* object, int index, const void* in) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   switch (StorageOf(p)) {
      case Storage::kText: v = *static_cast<const std::string*>(in); return;
      case Storage::kInt: {
         int32_t value = *static_cast<const int32_t*>(in);
         // GetTag is called only to check the value. It throws for a number outside the
         // enumeration, before the slot changes.
         if (p.type->kind == kKindEnum) static_cast<EnumType*>(Registered(p.type))->GetTag(value);
         v = value;
         return;
      }
      case Storage::kLong: v = *static_cast<const int64_t*>(in); return;
      // Any nonzero byte is stored as 1.
      case Storage::kBool: v = int8_t(*static_cast<const int8_t*>(in) != 0 ? 1 : 0); return;
      case Storage::kDateTime: v = *static_cast<const DateTime*>(in); return;
      case Storage::kRef: break;
   }
   Any* value = static_cast<const Ref<Any>*>(in)->get();
   // The check comes before the store, so a refused value leaves the old one in place.
   CheckReference(p, value);
   v = Ref<Any>(value);
}

void Swap(const DynamicDataObjectType* level, Any* object, int index, void* io) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   // For optional scalars io points to a Kelvo::Optional of the storage type, and otherwise to the
   // plain type. Booleans use bool rather than int8_t on the caller's side.
   bool optional = IsOptionalScalar(p);
   switch (StorageOf(p)) {
      case Storage::kText: optional ? SwapOptional<std::string>(v, io) : SwapRequired<std::string>(v, io); return;
      case Storage::kInt: optional ? SwapOptional<int32_t>(v, io) : SwapRequired<int32_t>(v, io); return;
      case Storage::kLong: optional ? SwapOptional<int64_t>(v, io) : SwapRequired<int64_t>(v, io); return;
      case Storage::kDateTime: optional ? SwapOptional<DateTime>(v, io) : SwapRequired<DateTime>(v, io); return;
      case Storage::kBool: {
         if (!optional) {
            bool& other = *static_cast<bool*>(io);
            int8_t mine = std::get<int8_t>(v);
            v = int8_t(other ? 1 : 0);
            other = mine != 0;
            return;
         }
         auto* other = static_cast<Kelvo::Optional<bool>*>(io);
         DynamicObject::Value mine = v;
         if (other->IsSet()) v = int8_t(other->GetValue() ? 1 : 0);
         else v = std::monostate();
         if (const int8_t* b = std::get_if<int8_t>(&mine)) other->SetValue(*b != 0);
         else other->Reset();
         return;
      }
      case Storage::kRef: break;
   }
   auto* other = static_cast<Ref<Any>*>(io);
   // The incoming reference is checked first, so a refusal leaves both sides unchanged.
   CheckReference(p, other->get());
   std::swap(std::get<Ref<Any>>(v), *other);
}

// Required scalars always count as set. A reference counts as set when it is non-null, except that
// a collection needs at least one element; for example, an empty tags array reads as unset.
bool IsSet(const DynamicDataObjectType* level, const Any* object, int index) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   const DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   if (StorageOf(p) != Storage::kRef) return !std::holds_alternative<std::monostate>(v);
   Any* value = std::get<Ref<Any>>(v).get();
   if (auto* c = dynamic_cast<Collection*>(value)) return c->GetCollectionLength() > 0;
   return value != nullptr;
}

void Reset(const DynamicDataObjectType* level, Any* object, int index) {
   const PropertyTypeInfo& p = PropertyOf(level, index);
   DynamicObject::Value& v = ObjectOf(level, object)->At(level->GetOffset() + index);
   // Required scalars keep their value, references become null, and optional scalars become
   // monostate.
   if (StorageOf(p) == Storage::kRef) v = Ref<Any>();
   else if (IsOptionalScalar(p)) v = std::monostate();
}

Any* BoxEnum(const EnumType* type, int value) {
   // GetTag rejects a value outside the enumeration before anything is allocated.
   type->GetTag(value);
   return new DynamicEnumValue(type, value);
}

int EnumToInt(const Any* value) {
   auto* e = dynamic_cast<const DynamicEnumValue*>(value);
   if (!e) ThrowMismatch(typeid(DynamicEnumValue), value);
   return e->GetValue();
}

// The array must be an Array<int>. Each element becomes its tag, and an unlisted value throws
// through GetTag.
void EnumToStrings(const Any* array, const EnumType* type, Ref<Any>& result) {
   auto* a = dynamic_cast<const Array<int>*>(array);
   if (!a) ThrowMismatch(typeid(Array<int>), array);
   Ref<Array<std::string>> strings(new Array<std::string>());
   for (int32_t v : a->GetValues()) strings->Append(type->GetTag(v));
   result = strings.get();
}

Any* EnumFromStrings(const Array<std::string>* strings, const EnumType* type) {
   // The unique_ptr frees the partly filled array when GetValue throws on an unknown tag.
   std::unique_ptr<DynamicEnumArray> a(new DynamicEnumArray(type));
   for (const auto& tag : strings->GetValues()) a->Append(type->GetValue(tag));
   return a.release();
}

void Invoke(const DynamicManagedObjectType* type, ManagedObject* object, int index,
            std::vector<Ref<Any>>* args, Ref<Any>* result) {
   const ManagedTypeInfo* info = type->GetInfo();
   // The index and arguments are checked against the type's methods before the object is looked
   // at.
   Gen::CheckInvoke(info->methods, type->GetMethodCount(), type->GetPropertyCount(), index, *args);
   auto* dynamic = dynamic_cast<DynamicInvocation*>(object);
   // Only objects that also implement DynamicInvocation can answer; any other object gets a
   // NotImplemented fault.
   if (!dynamic) {
      Ref<Fault::NotImplemented> fault(new Fault::NotImplemented());
      fault->msg = "Objects of " + type->GetName() + " are answered by dynamic objects only";
      fault->Throw();
   }
   dynamic->_InvokeDynamic(type->GetMethodAt(index), *args, *result);
}

Stub* CreateStub(MoRef* ref, StubAdapter* adapter, RequestContext* context) {
   return new DynamicStub(ref, adapter, context);
}

}  // namespace DynamicAccess

DynamicObject::DynamicObject(const DynamicDataObjectType* type) : _type(type) {
   // There is one slot per property of each level in lineage order, so a level's own property i
   // sits at that level's GetOffset() + i.
   _values.reserve(static_cast<size_t>(type->GetValueCount()));
   for (const DataObjectType* level : type->GetLineage()) {
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) _values.push_back(Initial(level->GetOwnProperty(i)));
   }
}

DynamicObject::DynamicObject(const DynamicObject& other) : DynamicData(other), _type(other._type) {
   _values.reserve(other._values.size());
   for (const Value& v : other._values) {
      // Reference values go through Gen::Copy, while scalars and monostate are copied as they are.
      if (auto* r = std::get_if<Ref<Any>>(&v)) _values.emplace_back(Gen::Copy(*r));
      else _values.push_back(v);
   }
}

Type* DynamicObject::_GetType() const { return const_cast<DynamicDataObjectType*>(_type); }
DataObjectType* DynamicObject::_GetDataType() const { return const_cast<DynamicDataObjectType*>(_type); }

bool DynamicObject::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = dynamic_cast<const DynamicObject*>(other);
   // Only objects of the same dynamic type can compare equal, so a base object and a derived
   // object differ even when their shared properties match.
   if (!o || o->_type != _type) return false;
   return DynamicData::_IsEqual(other, partialMatch);
}

void DynamicObject::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
   auto* o = dynamic_cast<const DynamicObject*>(other);
   // A value of another type counts as one difference at prefix itself.
   if (!o || o->_type != _type) {
      diffs.Add(prefix);
      return;
   }
   DynamicData::_DiffProperties(other, prefix, diffs);
}

bool DynamicEnumValue::_IsEqual(const Any* other, bool) const {
   auto* o = dynamic_cast<const DynamicEnumValue*>(other);
   // Comparing with anything that is not a dynamic enum value throws instead of returning false.
   if (!o) ThrowMismatch(typeid(DynamicEnumValue), other);
   return o->_type == _type && o->_value == _value;
}

void DynamicEnumValue::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
   if (!_IsEqual(other, false)) diffs.Add(prefix);
}

namespace {
Type* StubType(MoRef* ref) {
   // A null reference, or one without a managed type, throws NotFoundException, so no stub is
   // built without a type.
   Type* type = ref ? ref->GetMoType() : nullptr;
   if (!type) throw Kelvo::NotFoundException("No managed type for the stub's reference");
   return type;
}
}  // namespace

DynamicStub::DynamicStub(MoRef* ref, StubAdapter* adapter, RequestContext* context)
   : StubImpl(ref, adapter, context), _type(StubType(ref)) {}

}  // namespace Ovrel
