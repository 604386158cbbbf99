// The runtime's own types: basic types, the data-object and fault roots, the
// runtime faults, the key/any-value pair, the localizable message and the
// managed-object root, registered like a generated module of namespace
// "ostra".
#include "Ovrel/Faults.h"
#include "Ovrel/Gen/Members.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

// One zero-filled row each, used as an empty table by types with no properties, methods or faults;
// it matches the empty row that ends each property table below.
const PropertyTypeInfo gEmptyPropertyTable[1] = {};
const MethodTypeInfo gEmptyMethodTable[1] = {};
const OstraTypeInfo* const gEmptyFaultList[1] = {};

// Every runtime type below is introduced in version0 of namespace ostra.
#define OSTRA_V0 "ostra.version.version0"
// Each record gives the type kind, two names and the version that introduces the type.
const OstraTypeInfo gBoolTypeInfo = {kKindBool, "boolean", "boolean", OSTRA_V0};
const OstraTypeInfo gIntTypeInfo = {kKindInt, "int", "int", OSTRA_V0};
const OstraTypeInfo gLongTypeInfo = {kKindLong, "long", "long", OSTRA_V0};
const OstraTypeInfo gStringTypeInfo = {kKindString, "string", "string", OSTRA_V0};
const OstraTypeInfo gDateTimeTypeInfo = {kKindDateTime, "dateTime", "dateTime", OSTRA_V0};
const OstraTypeInfo gAnyTypeInfo = {kKindAny, "anyType", "anyType", OSTRA_V0};
const OstraTypeInfo gTypeNameTypeInfo = {kKindTypeName, "typeName", "TypeName", OSTRA_V0};
const OstraTypeInfo gMethodNameTypeInfo = {kKindMethodName, "methodName", "MethodName", OSTRA_V0};
const OstraTypeInfo gOstraManagedObjectTypeInfo = {kKindManaged, "ostra.ManagedObject", "ManagedObject", OSTRA_V0};
const OstraTypeInfo gOstraMethodFaultTypeInfo = {kKindFault, "ostra.MethodFault", "MethodFault", OSTRA_V0};
const OstraTypeInfo gOstraRuntimeFaultTypeInfo = {kKindFault, "ostra.RuntimeFault", "RuntimeFault", OSTRA_V0};

}  // namespace Ovrel

using namespace Ovrel;

// These records are declared at global scope, outside namespace Ovrel.
const OstraTypeInfo gOstraDynamicDataTypeInfo = {kKindData, "ostra.DynamicData", "DynamicData", OSTRA_V0};
const OstraTypeInfo gOstraKeyAnyValueTypeInfo = {kKindData, "ostra.KeyAnyValue", "KeyAnyValue", OSTRA_V0};
const OstraTypeInfo gOstraLocalizableMessageTypeInfo = {kKindData, "ostra.LocalizableMessage", "LocalizableMessage", OSTRA_V0};
const OstraTypeInfo gOstraFaultInvalidArgumentTypeInfo = {kKindFault, "ostra.fault.InvalidArgument", "InvalidArgument", OSTRA_V0};
const OstraTypeInfo gOstraFaultNotSupportedTypeInfo = {kKindFault, "ostra.fault.NotSupported", "NotSupported", OSTRA_V0};
const OstraTypeInfo gOstraFaultNotImplementedTypeInfo = {kKindFault, "ostra.fault.NotImplemented", "NotImplemented", OSTRA_V0};
const OstraTypeInfo gOstraFaultSecurityErrorTypeInfo = {kKindFault, "ostra.fault.SecurityError", "SecurityError", OSTRA_V0};
const OstraTypeInfo gOstraFaultSystemErrorTypeInfo = {kKindFault, "ostra.fault.SystemError", "SystemError", OSTRA_V0};
const OstraTypeInfo gOstraFaultManagedObjectNotFoundTypeInfo = {kKindFault, "ostra.fault.ManagedObjectNotFound", "ManagedObjectNotFound", OSTRA_V0};
const OstraTypeInfo gOstraFaultInvalidRequestTypeInfo = {kKindFault, "ostra.fault.InvalidRequest", "InvalidRequest", OSTRA_V0};

namespace Ovrel {

// Filled through kOstraVersions during InitializeStaticTypes: the id comes from the registry
// counter, and each array gets one slot per enabled version.
int32_t ostraNamespaceId;
// Three slots each, matching the three release rows of kVersionRows.
Version* ostraNsPublicVersions[3];
Version* ostraNsInternalVersions[3];

namespace {

// Newest first. All three rows are release rows, so FillVersionArrays puts the versions named
// version2, version1 and version0 into slots 0 to 2 of both arrays.
const OstraVersionInfo kVersionRows[] = {
   {"ostra.version.version2", "ostra", "2.0", "", "ostra", kVersionRelease},
   {"ostra.version.version1", "ostra", "1.0", "", "ostra", kVersionRelease},
   {"ostra.version.version0", "ostra", "0.0", "", "ostra", kVersionRelease},
};
// Each pair links a version to its parent, giving the chain version2 to version1 to version0.
const OstraVersionParent kVersionParents[] = {
   {"ostra.version.version1", "ostra.version.version0"},
   {"ostra.version.version2", "ostra.version.version1"},
};
// Points at the id and both arrays so registration can fill them; sLoader below queues it.
const OstraVersions kOstraVersions = {
   "ostra", &ostraNamespaceId, nullptr, kVersionRows, kVersionParents,
   ostraNsPublicVersions, ostraNsInternalVersions, 0, 3, 2, 0, 0, 0, -1};

// Rows follow declaration order and end with an empty row. msg is required, faultCause is
// optional, and faultMessage is an optional array.
const PropertyTypeInfo kMethodFaultProps[] = {
   {&gStringTypeInfo, 0, "msg", nullptr, OSTRA_V0},
   {&gOstraMethodFaultTypeInfo, kPropOptional, "faultCause", nullptr, OSTRA_V0},
   {&gOstraLocalizableMessageTypeInfo, kPropOptional | kPropArray, "faultMessage", nullptr, OSTRA_V0},
   {}};
// invalidProperty is optional; SystemError.reason and ManagedObjectNotFound.obj below are
// required.
const PropertyTypeInfo kInvalidArgumentProps[] = {
   {&gStringTypeInfo, kPropOptional, "invalidProperty", nullptr, OSTRA_V0}, {}};
const PropertyTypeInfo kSystemErrorProps[] = {{&gStringTypeInfo, 0, "reason", nullptr, OSTRA_V0}, {}};
const PropertyTypeInfo kNotFoundProps[] = {{&gOstraManagedObjectTypeInfo, 0, "obj", nullptr, OSTRA_V0}, {}};
const PropertyTypeInfo kKeyAnyValueProps[] = {
   {&gStringTypeInfo, 0, "key", nullptr, OSTRA_V0}, {&gAnyTypeInfo, 0, "value", nullptr, OSTRA_V0}, {}};
// key is required, arg is an optional array of KeyAnyValue, and message is an optional string.
const PropertyTypeInfo kMessageProps[] = {
   {&gStringTypeInfo, 0, "key", nullptr, OSTRA_V0},
   {&gOstraKeyAnyValueTypeInfo, kPropOptional | kPropArray, "arg", nullptr, OSTRA_V0},
   {&gStringTypeInfo, kPropOptional, "message", nullptr, OSTRA_V0},
   {}};

using MethodFaultFields = Gen::Fields<MethodFault, &MethodFault::msg, &MethodFault::faultCause,
                                      &MethodFault::faultMessage>;
using InvalidArgumentFields = Gen::Fields<Fault::InvalidArgument, &Fault::InvalidArgument::invalidProperty>;
using SystemErrorFields = Gen::Fields<Fault::SystemError, &Fault::SystemError::reason>;
using NotFoundFields = Gen::Fields<Fault::ManagedObjectNotFound, &Fault::ManagedObjectNotFound::obj>;
using KeyAnyValueFields = Gen::Fields<KeyAnyValue, &KeyAnyValue::key, &KeyAnyValue::value>;
using MessageFields = Gen::Fields<LocalizableMessage, &LocalizableMessage::key, &LocalizableMessage::arg,
                                  &LocalizableMessage::message>;

// Supplies the field accessors from a Gen::Fields list, whose members follow the row order of the
// matching property table, plus a reset function that may be null.
#define OSTRA_FIELDS(F, reset) &F::Get, &F::Addr, &F::Set, &F::Swap, &F::IsSet, reset
// Used by types that declare no properties: no accessors and no reset, with Gen::AlwaysSet as the
// set test.
#define OSTRA_NO_FIELDS nullptr, nullptr, nullptr, nullptr, &Gen::AlwaysSet, nullptr

// Each record's position is its DataSlot index, which the GetDoType specializations below
// hard-code, so a record must not be reordered or inserted mid-table. Each record names its
// parent: DynamicData is the root, MethodFault sits under it, RuntimeFault under MethodFault, the
// named faults under RuntimeFault, and KeyAnyValue and LocalizableMessage under DynamicData.
const DataTypeInfo kDataRecords[] = {
   {&gOstraDynamicDataTypeInfo, nullptr, gEmptyPropertyTable, OSTRA_NO_FIELDS, nullptr, nullptr, nullptr},
   {&gOstraMethodFaultTypeInfo, &gOstraDynamicDataTypeInfo, kMethodFaultProps,
    OSTRA_FIELDS(MethodFaultFields, &MethodFaultFields::Reset), &Gen::CreateInstance<MethodFault>,
    &Gen::CreateArray<MethodFault>, nullptr},
   {&gOstraRuntimeFaultTypeInfo, &gOstraMethodFaultTypeInfo, gEmptyPropertyTable, OSTRA_NO_FIELDS,
    &Gen::CreateInstance<RuntimeFault>, &Gen::CreateArray<RuntimeFault>, nullptr},
   {&gOstraFaultInvalidArgumentTypeInfo, &gOstraRuntimeFaultTypeInfo, kInvalidArgumentProps,
    OSTRA_FIELDS(InvalidArgumentFields, &InvalidArgumentFields::Reset),
    &Gen::CreateInstance<Fault::InvalidArgument>, &Gen::CreateArray<Fault::InvalidArgument>, nullptr},
   {&gOstraFaultNotSupportedTypeInfo, &gOstraRuntimeFaultTypeInfo, gEmptyPropertyTable, OSTRA_NO_FIELDS,
    &Gen::CreateInstance<Fault::NotSupported>, &Gen::CreateArray<Fault::NotSupported>, nullptr},
   {&gOstraFaultNotImplementedTypeInfo, &gOstraRuntimeFaultTypeInfo, gEmptyPropertyTable, OSTRA_NO_FIELDS,
    &Gen::CreateInstance<Fault::NotImplemented>, &Gen::CreateArray<Fault::NotImplemented>, nullptr},
   {&gOstraFaultSecurityErrorTypeInfo, &gOstraRuntimeFaultTypeInfo, gEmptyPropertyTable, OSTRA_NO_FIELDS,
    &Gen::CreateInstance<Fault::SecurityError>, &Gen::CreateArray<Fault::SecurityError>, nullptr},
   {&gOstraFaultSystemErrorTypeInfo, &gOstraRuntimeFaultTypeInfo, kSystemErrorProps,
    OSTRA_FIELDS(SystemErrorFields, nullptr), &Gen::CreateInstance<Fault::SystemError>,
    &Gen::CreateArray<Fault::SystemError>, nullptr},
   {&gOstraFaultManagedObjectNotFoundTypeInfo, &gOstraRuntimeFaultTypeInfo, kNotFoundProps,
    OSTRA_FIELDS(NotFoundFields, nullptr), &Gen::CreateInstance<Fault::ManagedObjectNotFound>,
    &Gen::CreateArray<Fault::ManagedObjectNotFound>, nullptr},
   {&gOstraKeyAnyValueTypeInfo, &gOstraDynamicDataTypeInfo, kKeyAnyValueProps,
    OSTRA_FIELDS(KeyAnyValueFields, nullptr), &Gen::CreateInstance<KeyAnyValue>,
    &Gen::CreateArray<KeyAnyValue>, nullptr},
   {&gOstraLocalizableMessageTypeInfo, &gOstraDynamicDataTypeInfo, kMessageProps,
    OSTRA_FIELDS(MessageFields, &MessageFields::Reset), &Gen::CreateInstance<LocalizableMessage>,
    &Gen::CreateArray<LocalizableMessage>, nullptr},
   {&gOstraFaultInvalidRequestTypeInfo, &gOstraRuntimeFaultTypeInfo, gEmptyPropertyTable, OSTRA_NO_FIELDS,
    &Gen::CreateInstance<Fault::InvalidRequest>, &Gen::CreateArray<Fault::InvalidRequest>, nullptr},
};
// 12 records.
constexpr int kDataCount = sizeof(kDataRecords) / sizeof(kDataRecords[0]);

// Invoke function of the root managed type; it declares no methods, and any call through it
// answers with a null result.
void ClearResult(ManagedObject*, int, std::vector<Kelvo::Ref<Any>>*, Kelvo::Ref<Any>* result) {
   *result = nullptr;
}
// One slot for the root, which declares no methods.
ManagedMethod* gRootMethodObjects[1];
const ManagedTypeInfo kManagedRoot = {&gOstraManagedObjectTypeInfo, nullptr, gEmptyPropertyTable,
                                      gEmptyMethodTable, nullptr, &ClearResult, nullptr,
                                      gRootMethodObjects};

// This order fixes each basic type's sTypes index: boolean 0, int 1, long 2, string 3, dateTime 4,
// anyType 5, typeName 6, methodName 7.
const OstraTypeInfo* const kBasicTypes[] = {&gBoolTypeInfo, &gIntTypeInfo, &gLongTypeInfo,
                                            &gStringTypeInfo, &gDateTimeTypeInfo, &gAnyTypeInfo,
                                            &gTypeNameTypeInfo, &gMethodNameTypeInfo};
constexpr int kBasicCount = sizeof(kBasicTypes) / sizeof(kBasicTypes[0]);
// 8 basic + 12 data + 1 managed root = 21 slots, with the root last at index 20.
constexpr int kSlots = kBasicCount + kDataCount + 1;
// Zero-filled until CreateTypes runs, so the getters below return null before
// InitializeStaticTypes.
Type* sTypes[kSlots];

// Creates the basic types, then the data types, then the root, matching the fixed indexes the
// getters use; count ends at kSlots. Each call makes new types into the same slots.
Type* const* CreateTypes(int& count) {
   int n = 0;
   for (const OstraTypeInfo* id : kBasicTypes) sTypes[n++] = new NoType(id);
   for (const DataTypeInfo& rec : kDataRecords) sTypes[n++] = CreateDataObjectType(&rec);
   sTypes[n++] = CreateManagedObjectType(&kManagedRoot);
   count = n;
   return sTypes;
}

// Constructed during static initialisation, which queues this module for InitializeStaticTypes.
const TypeInfoLoader sLoader(&kOstraVersions, &CreateTypes);

// Data types follow the basic types, so DataSlot(1), MethodFault, is sTypes[9].
DataObjectType* DataSlot(int i) { return static_cast<DataObjectType*>(sTypes[kBasicCount + i]); }

}  // namespace

template <> Type* GetNoType<bool>() { return sTypes[0]; }
template <> Type* GetNoType<int32_t>() { return sTypes[1]; }
template <> Type* GetNoType<int64_t>() { return sTypes[2]; }
template <> Type* GetNoType<std::string>() { return sTypes[3]; }
template <> Type* GetNoType<Kelvo::System::DateTime>() { return sTypes[4]; }
template <> Type* GetNoType<Any>() { return sTypes[5]; }
// The managed-object root, the last slot, answers for MoRef.
template <> Type* GetNoType<MoRef>() { return sTypes[kSlots - 1]; }

// Each index here must equal the record's position in kDataRecords.
template <> DataObjectType* GetDoType<DynamicData>() { return DataSlot(0); }
template <> DataObjectType* GetDoType<MethodFault>() { return DataSlot(1); }
template <> DataObjectType* GetDoType<RuntimeFault>() { return DataSlot(2); }
template <> DataObjectType* GetDoType<Fault::InvalidArgument>() { return DataSlot(3); }
template <> DataObjectType* GetDoType<Fault::NotSupported>() { return DataSlot(4); }
template <> DataObjectType* GetDoType<Fault::NotImplemented>() { return DataSlot(5); }
template <> DataObjectType* GetDoType<Fault::SecurityError>() { return DataSlot(6); }
template <> DataObjectType* GetDoType<Fault::SystemError>() { return DataSlot(7); }
template <> DataObjectType* GetDoType<Fault::ManagedObjectNotFound>() { return DataSlot(8); }
template <> DataObjectType* GetDoType<KeyAnyValue>() { return DataSlot(9); }
template <> DataObjectType* GetDoType<LocalizableMessage>() { return DataSlot(10); }
template <> DataObjectType* GetDoType<Fault::InvalidRequest>() { return DataSlot(11); }

bool MethodFault::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   // A null from Gen::SameClass makes the objects unequal. Otherwise the fields are compared row
   // by row against the property table, passing partialMatch through.
   return o && MethodFaultFields::Equal(this, o, partialMatch, kMethodFaultProps);
}

KeyAnyValue::KeyAnyValue(const KeyAnyValue& other)
   : DynamicData(other), key(other.key), value(Gen::Copy(other.value)) {}
Type* KeyAnyValue::_GetType() const { return GetDoType<KeyAnyValue>(); }
DataObjectType* KeyAnyValue::_GetDataType() const { return GetDoType<KeyAnyValue>(); }
bool KeyAnyValue::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   return o && KeyAnyValueFields::Equal(this, o, partialMatch, kKeyAnyValueProps);
}
void KeyAnyValue::_DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
   auto* o = Gen::SameClass(this, other);
   // When the other object fails the SameClass check, the whole prefix is recorded as one
   // difference.
   if (!o) return diffs.Add(prefix);
   KeyAnyValueFields::Diff(this, o, prefix, kKeyAnyValueProps, diffs);
}

LocalizableMessage::LocalizableMessage(const LocalizableMessage& other)
   : DynamicData(other), key(other.key), arg(Gen::Copy(other.arg)), message(other.message) {}
DataArray<KeyAnyValue>* LocalizableMessage::GetArg() { return GetOrCreateArray(arg); }
Type* LocalizableMessage::_GetType() const { return GetDoType<LocalizableMessage>(); }
DataObjectType* LocalizableMessage::_GetDataType() const { return GetDoType<LocalizableMessage>(); }
bool LocalizableMessage::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   return o && MessageFields::Equal(this, o, partialMatch, kMessageProps);
}
void LocalizableMessage::_DiffProperties(const Any* other, const std::string& prefix,
                                         PropertyDiffSet& diffs) const {
   auto* o = Gen::SameClass(this, other);
   if (!o) return diffs.Add(prefix);
   MessageFields::Diff(this, o, prefix, kMessageProps, diffs);
}

}  // namespace Ovrel
