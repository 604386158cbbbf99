/*
 * Defines the InvalidType fault and registers its type description. A static record links its type
 * info to the parent InvalidArgument, to its one optional string property "argument" and to
 * generated field accessors. A TypeInfoLoader built during static initialisation is given
 * CreateTypes, which builds the data-object type into sType. GetDoType<InvalidType> reads that
 * slot, so it gives null until CreateTypes has run.
 */
#include "Ovrel/InvalidTypeFault.h"

#include "Ovrel/Gen/Members.h"
#include "Ovrel/Type.h"

const Ovrel::OstraTypeInfo gOstraFaultInvalidTypeTypeInfo = {
   Ovrel::kKindFault, "ostra.fault.InvalidType", "InvalidType", "ostra.version.version0"};

namespace Ovrel {
namespace Fault {

Type* InvalidType::_GetType() const { return GetDoType<InvalidType>(); }
DataObjectType* InvalidType::_GetDataType() const { return GetDoType<InvalidType>(); }
void InvalidType::ThrowInternal() const { throw Exception(const_cast<InvalidType*>(this)); }
MethodFault::Exception* InvalidType::CreateException() const {
   return new Exception(const_cast<InvalidType*>(this));
}

// Extends InvalidArgument's equality by also comparing argument as an optional field.
bool InvalidType::_IsEqual(const Any* other, bool partialMatch) const {
   auto* o = Gen::SameClass(this, other);
   return o && InvalidArgument::_IsEqual(other, partialMatch) &&
          Gen::Equal(argument, o->argument, kPropOptional, partialMatch);
}

}  // namespace Fault

namespace {

// The empty entry ends the table, since table walkers stop at a null type.
const PropertyTypeInfo kProps[] = {{&gStringTypeInfo, kPropOptional, "argument", nullptr, "ostra.version.version0"},
                                   {}};
using InvalidTypeFields = Gen::Fields<Fault::InvalidType, &Fault::InvalidType::argument>;
const DataTypeInfo kRecord = {&gOstraFaultInvalidTypeTypeInfo, &gOstraFaultInvalidArgumentTypeInfo, kProps,
                              &InvalidTypeFields::Get, &InvalidTypeFields::Addr, &InvalidTypeFields::Set,
                              &InvalidTypeFields::Swap, &InvalidTypeFields::IsSet, &InvalidTypeFields::Reset,
                              &Gen::CreateInstance<Fault::InvalidType>, &Gen::CreateArray<Fault::InvalidType>,
                              nullptr};
// Zero-initialised static; filled only by CreateTypes.
Type* sType[1];

Type* const* CreateTypes(int& count) {
   sType[0] = CreateDataObjectType(&kRecord);
   // Reports that one type was created.
   count = 1;
   return sType;
}

const TypeInfoLoader sLoader(nullptr, &CreateTypes);

}  // namespace

template <> DataObjectType* GetDoType<Fault::InvalidType>() { return static_cast<DataObjectType*>(sType[0]); }

}  // namespace Ovrel
