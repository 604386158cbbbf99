// What the slot callbacks do, for the type found in the slot.
#pragma once

#include <vector>

#include "Ovrel/DynamicTypeClasses.h"

namespace Ovrel {
namespace DynamicAccess {

// The data-property callbacks of every slot end here, with level being the DynamicDataObjectType
// found in the caller's slot and object and index passed on as the descriptor callback received
// them.
void Get(const DynamicDataObjectType* level, Any* object, int index, void* out);
void* Address(const DynamicDataObjectType* level, Any* object, int index);
void Set(const DynamicDataObjectType* level, Any* object, int index, const void* in);
void Swap(const DynamicDataObjectType* level, Any* object, int index, void* io);
bool IsSet(const DynamicDataObjectType* level, const Any* object, int index);
void Reset(const DynamicDataObjectType* level, Any* object, int index);

// BoxEnum and the enum-array creation are reached through slot callbacks; EnumToInt, EnumToStrings
// and EnumFromStrings go straight into each enumeration's EnumFuncs, since they are given the
// value or the type.
Any* BoxEnum(const EnumType* type, int value);
int EnumToInt(const Any* value);
void EnumToStrings(const Any* array, const EnumType* type, Kelvo::Ref<Any>& result);
Any* EnumFromStrings(const Array<std::string>* strings, const EnumType* type);

// Invoke receives the managed type from the slot; CreateStub takes no type and serves as the
// createStub of every dynamic managed record.
void Invoke(const DynamicManagedObjectType* type, ManagedObject* object, int index,
            std::vector<Kelvo::Ref<Any>>* args, Kelvo::Ref<Any>* result);
Stub* CreateStub(MoRef* ref, StubAdapter* adapter, RequestContext* context);

}  // namespace DynamicAccess
}  // namespace Ovrel
