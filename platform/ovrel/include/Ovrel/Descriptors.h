// Descriptor records that type libraries hand to the runtime, and the
// identities of the runtime's own types.
//
// Kinds: 15 enum, 16 data object, 17 fault, 18 managed object. The runtime's
// basic types use kinds of their own: 1 boolean, 2 int, 3 long, 4 string,
// 5 dateTime, 6 anyType, 7 typeName, 8 methodName; array types are kind 19.
// Every table ends with an entry whose first word is null.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Ovrel {

class Any;
class Type;
class DataObjectType;
class ManagedObjectType;
class EnumType;
class ManagedObject;
class ManagedMethod;
class MoRef;
class Stub;
class StubAdapter;
class RequestContext;
class Version;
template <class T> class Array;

// Fixed numbers stored in OstraTypeInfo::kind. IsHeldByReference treats kinds 6, 16, 17 and 18 as
// counted references; every other kind is a plain value unless the property's array flag is set.
enum TypeKind : uint32_t {
   kKindBool = 1,
   kKindInt = 2,
   kKindLong = 3,
   kKindString = 4,
   kKindDateTime = 5,
   kKindAny = 6,
   kKindTypeName = 7,
   kKindMethodName = 8,
   kKindEnum = 15,
   kKindData = 16,
   kKindFault = 17,
   kKindManaged = 18,
   kKindArray = 19,
};

// Bits that are OR-ed together in PropertyTypeInfo::flags. For example, flags 3 marks an optional
// array property.
enum PropertyFlags : uint32_t {
   kPropArray = 1,
   kPropOptional = 2,
   kPropManaged = 4,
   kPropSecret = 512,
};

// Bits in MethodTypeInfo::flags. That field is a uint16_t, so every flag value must fit in 16
// bits.
enum MethodFlags : uint16_t {
   kMethodTask = 1,
   kMethodRuntime = 256,
};

// The identity of one type. Other records point to it rather than copying it, and kind holds one
// of the TypeKind values.
struct OstraTypeInfo {
   uint32_t kind;
   const char* name;
   const char* wsdlName;
   const char* version;
};

// One entry of a property table. Its first word is type, so an entry with a null type ends the
// table; the single zeroed entry of gEmptyPropertyTable is therefore an empty table.
struct PropertyTypeInfo {
   const OstraTypeInfo* type;
   uint32_t flags;
   const char* name;
   const char* privilege;
   const char* version;
};

// True when the member holds a counted reference to a runtime value (an
// array, or an any, data, fault or managed-object value) rather than a plain
// value.
inline bool IsHeldByReference(const PropertyTypeInfo& p) {
   // The array flag is tested before the kind, so an array of ints is held by reference even
   // though int is a plain kind. p.type is dereferenced without a check, so the null entry that
   // ends a table must never be passed here.
   if (p.flags & kPropArray) return true;
   switch (p.type->kind) {
      case kKindAny: case kKindData: case kKindFault: case kKindManaged: return true;
      default: return false;
   }
}

// One entry of a method table. name is its first word, so a null name ends the table.
struct MethodTypeInfo {
   const char* name;
   const char* wsdlName;
   const char* privilege;
   const void* reserved;
   // Held inline rather than by pointer, so a method's result has no end marker of its own.
   PropertyTypeInfo result;
   // A property table that ends with a null-type entry, like the tables of DataTypeInfo and
   // ManagedTypeInfo.
   const PropertyTypeInfo* params;
   // A list of type pointers that ends with a null pointer; gEmptyFaultList is the shortest such
   // list.
   const OstraTypeInfo* const* faults;
   uint16_t flags;
   const char* version;
};

using GetPropertyFn = void (*)(Any* object, int index, void* out);
using GetPropertyAddressFn = void* (*)(Any* object, int index);
using SetPropertyFn = void (*)(Any* object, int index, const void* value);
using SwapPropertyFn = void (*)(Any* object, int index, void* value);
using IsPropertySetFn = bool (*)(const Any* object, int index);
using ResetPropertyFn = void (*)(Any* object, int index);
using CreateFn = Any* (*)();

// The callbacks take an object and an index into this type's own properties table. Gen::Fields
// supplies them and raises the invalid-argument fault for an index outside that table.
struct DataTypeInfo {
   const OstraTypeInfo* type;
   const OstraTypeInfo* base;
   const PropertyTypeInfo* properties;
   GetPropertyFn getProperty;
   GetPropertyAddressFn getPropertyAddress;
   SetPropertyFn setProperty;
   SwapPropertyFn swapProperty;
   IsPropertySetFn isPropertySet;
   ResetPropertyFn resetProperty;
   CreateFn createInstance;
   CreateFn createArray;
   const void* reserved;
};

using FindPropertyIndexFn = int (*)(const char* name, int length);
using InvokeMethodFn = void (*)(ManagedObject* object, int index,
                                std::vector<Kelvo::Ref<Any>>* args, Kelvo::Ref<Any>* result);
using CreateStubFn = Stub* (*)(MoRef* ref, StubAdapter* adapter, RequestContext* context);

struct ManagedTypeInfo {
   const OstraTypeInfo* type;
   const OstraTypeInfo* base;
   const PropertyTypeInfo* properties;
   const MethodTypeInfo* methods;
   FindPropertyIndexFn findPropertyIndex;
   InvokeMethodFn invokeMethod;
   CreateStubFn createStub;
   ManagedMethod** methodObjects;
};

// values lists the enumeration's tags, and like every table it ends with a null entry.
struct EnumTypeInfo {
   const OstraTypeInfo* type;
   const char* const* values;
};

// Gen::EnumFns<E>::kFuncs fills one of these records, in this field order, for each enumeration E.
struct EnumFuncs {
   int (*toInt)(const Any* value);
   Any* (*box)(int value);
   void (*toStrings)(const Any* array, const EnumType* type, Kelvo::Ref<Any>& result);
   Any* (*fromStrings)(const Array<std::string>* strings, const EnumType* type);
   Any* (*createArray)();
};

// Stored as a plain int32_t in OstraVersionInfo::kind instead of as this enum type.
enum VersionKind : int32_t {
   kVersionRelease = 0,
   kVersionUnstable = 1,
   kVersionFeature = 2,
   kVersionDisabled = 3,
};

struct OstraVersionInfo {
   const char* name;
   const char* ns;
   const char* wireId;
   const char* taskType;
   const char* ns2;
   int32_t kind;
};

struct OstraVersionParent {
   const char* version;
   const char* parent;
};

struct OstraVersions {
   const char* ns;
   int32_t* namespaceId;
   const char* const* dependencies;
   const OstraVersionInfo* versions;
   const OstraVersionParent* parents;
   Version** publicVersions;
   Version** internalVersions;
   int32_t dependencyCount;
   int32_t versionCount;
   int32_t parentCount;
   int32_t value4;
   int32_t value5;
   int32_t value6;
   int32_t value7;
};

using CreateTypesFn = Type* const* (*)(int& count);

// Shared all-zero tables for records that have nothing to list.
extern const PropertyTypeInfo gEmptyPropertyTable[1];
// Its single zeroed entry has a null name, so a walk over this table ends at once.
extern const MethodTypeInfo gEmptyMethodTable[1];
// Its single entry is a null pointer, so the list has no faults.
extern const OstraTypeInfo* const gEmptyFaultList[1];

// Identities of the runtime's types.
extern const OstraTypeInfo gStringTypeInfo;
extern const OstraTypeInfo gIntTypeInfo;
extern const OstraTypeInfo gLongTypeInfo;
extern const OstraTypeInfo gBoolTypeInfo;
extern const OstraTypeInfo gDateTimeTypeInfo;
extern const OstraTypeInfo gAnyTypeInfo;
extern const OstraTypeInfo gTypeNameTypeInfo;
extern const OstraTypeInfo gMethodNameTypeInfo;
extern const OstraTypeInfo gOstraManagedObjectTypeInfo;
extern const OstraTypeInfo gOstraMethodFaultTypeInfo;
extern const OstraTypeInfo gOstraRuntimeFaultTypeInfo;

}  // namespace Ovrel

// Declared outside namespace Ovrel, so code inside the namespace refers to these records
// unqualified or with a leading ::.
extern const Ovrel::OstraTypeInfo gOstraDynamicDataTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraKeyAnyValueTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraLocalizableMessageTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultInvalidArgumentTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultNotSupportedTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultNotImplementedTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultSecurityErrorTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultSystemErrorTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultManagedObjectNotFoundTypeInfo;
extern const Ovrel::OstraTypeInfo gOstraFaultInvalidRequestTypeInfo;
